// sorvel upgrade IP FILE [--image]: send firmware with a progress bar.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "command_plan.h"
#include "commands.h"
#include "device_api.h"
#include "ds_text.h"
#include "firmware.h"
#include "fleet.h"
#include "input_file.h"
#include "output.h"
#include "one_device.h"
#include "session.h"
#include "value_text.h"
#include "vuve_defs.h"

namespace sorvel {

namespace {


// Either flag alone overrides the form the model table gives. With neither set, the model decides.
// ip is filled only on the single-device path and stays empty in a fleet run.
struct UpgradeOptions {
    std::string ip, file;
    bool image = false, plain = false;
};

// The progress of the one device's transfer as its record shows it: JSON
// events, a bar on a terminal, else a line per tenth.
struct ProgressView {
    bool tty = false;
    bool json = false;
    // -1 means nothing has been shown yet. The line breaks in show() and end() depend on it, so
    // that a run without a transfer prints no stray newline.
    int32_t last_phase = -1, last_percent = -1;

    void show(const DeviceRun &d)
    {
        // Outside a transfer settle_step sets percent to -1 and phase to 0, so such a record
        // leaves the last bar as it stands.
        if (d.state != DevState::running || d.percent < 0 ||
            (d.phase != VUVE_PHASE_SENDING && d.phase != VUVE_PHASE_PROCESSING))
            return;
        const int32_t phase = d.phase, percent = d.percent;
        // The record is polled many times a second, mostly without a change. Skipping repeats
        // keeps equal JSON events and redraws out of the output.
        if (phase == last_phase && percent == last_percent)
            return;
        // Must be worked out before last_phase and last_percent are overwritten below. Going from
        // 39 to 41 compares 3 with 4 and counts as a new tenth; 41 to 48 does not.
        const bool new_tenth = phase != last_phase || percent / 10 != last_percent / 10;
        // A phase that ended below 100% left its bar without a newline, so the next phase's bar
        // would overwrite it. At 100% the newline was already printed.
        if (tty && !json && last_phase >= 0 && phase != last_phase && last_percent < 100)
            std::fputc('\n', stderr);
        last_phase = phase;
        last_percent = percent;
        note_progress_percent(percent);
        const char *what = phase == VUVE_PHASE_SENDING ? "Transmit" : "Write Flash";
        if (json) {
            print_event({{"type", "progress"},
                         {"phase", phase == VUVE_PHASE_SENDING ? "transmit" : "write_flash"},
                         {"percent", percent}});
        } else if (tty) {
            // The bar has 25 cells of 4% each: 50% gives 12 marks and 13 blanks, and only 100%
            // fills all 25. The mark string below must stay as long as that width.
            int filled = percent / 4;
            std::fprintf(stderr, "\r%-11s [%.*s%*s] %3d%%", what, filled,
                         "#########################", 25 - filled, "", percent);
            if (percent >= 100)
                std::fputc('\n', stderr);
        } else if (new_tenth) {
            // Rounded down to the tenth, so a first report of 37% prints as 30%.
            std::fprintf(stderr, "%s - %d%%\n", what, percent / 10 * 10);
        }
    }

    // Ends a bar that stopped short of 100%.
    void end() const
    {
        if (tty && !json && last_percent >= 0 && last_percent < 100)
            std::fputc('\n', stderr);
    }
};

// Returns null for a good image, else words that complete a sentence starting with the quoted file
// name. run_upgrade prints them; the fleet path only tests for null.
const char *image_problem(vuve::FrmCheck c)
{
    switch (c) {
    case vuve::FrmCheck::ok: return nullptr;
    case vuve::FrmCheck::short_file: return "is too short for a two-part image header";
    case vuve::FrmCheck::bad_magic: return "is not a two-part image (no *FRM mark; --plain sends it unchanged)";
    case vuve::FrmCheck::bad_type: return "names a part type that no device takes";
    case vuve::FrmCheck::empty: return "holds two empty parts";
    case vuve::FrmCheck::beyond_end: return "is cut off: a part reaches past the end of the file";
    }
    return "is not a valid two-part image";
}

// The name and version of a firmware identification block (null for a
// block that was not read).
nlohmann::json firmware_json(const uint8_t *fw)
{
    // The first byte alone decides whether the block counts as read. The name takes bytes 4 to 35
    // and the version bytes 36 to 47, which ends exactly at the 48-byte block.
    const auto part = [fw](size_t at, size_t n) -> nlohmann::json {
        if (fw[0] == 0)
            return nullptr;
        return text_or_null(safe_text(reinterpret_cast<const char *>(fw + at), n));
    };
    return {{"firmware_name", part(4, 32)}, {"firmware_version", part(36, 12)}};
}

// Both keys must be present in j, though they may be null, because a const JSON lookup does not
// create a missing one. The text begins with two characters, "; ", that run_upgrade_fleet cuts off
// again, so change both together. A version without a name is not shown.
std::string firmware_words(const nlohmann::json &j)
{
    if (!j["firmware_name"].is_string())
        return "";
    std::string t = "; the device runs " + j["firmware_name"].get<std::string>();
    if (j["firmware_version"].is_string())
        t += " " + j["firmware_version"].get<std::string>();
    return t;
}

// The device's identification block (its firmware information), read
// through the device core. Returns 0 with have=false when it did not
// answer it, else the exit code of an interrupt.
int read_firmware_info(const _DSDEVICE &dev, const SearchTiming &timing, uint8_t info[48],
                       bool &have)
{
    FleetPlan read;
    read.command = "upgrade";
    read.plan = [](const std::vector<PlanDevice> &devs, const std::vector<uint32_t> &) {
        Plan p;
        for (size_t i = 0; i < devs.size(); ++i) {
            DevicePlan d;
            d.steps.push_back({DS_STEP_FIRMWARE_INFO});
            p.devices.push_back(d);
        }
        return p;
    };
    read.result = [](const DsView &v, const std::vector<FleetStep> &, const std::vector<int32_t> &) {
        // The bytes are copied out because the record belongs to the device list, which
        // execute_runs destroys when it returns.
        return nlohmann::json::binary(std::vector<uint8_t>(v.fw_info, v.fw_info + 48));
    };
    have = false;
    OneDeviceForm form;
    form.done = [&](const DeviceRun &d) {
        const auto &bytes = d.result.get_binary();
        if (bytes.size() == 48) {
            std::copy(bytes.begin(), bytes.end(), info);
            have = true;
        }
        return kExitOk;
    };
    // A failed read is not passed on: the caller gets kExitOk with have still false and skips the
    // name comparison. Only an interrupt stops the upgrade here.
    const int rc = run_one(dev, timing, read, form);
    // A device that does not give it is upgraded without it, as before.
    return interrupted() ? rc : kExitOk;
}

FleetPlan upgrade_plan(const UpgradeRequest &req, const std::string &file)
{
    FleetPlan p;
    p.command = "upgrade";
    p.file = job_file(file);
    // req is captured by value because the plan is returned and used after this call has ended.
    p.plan = [req](const std::vector<PlanDevice> &devs, const std::vector<uint32_t> &) {
        return plan_upgrade(devs, req);
    };
    p.result = [](const DsView &v, const std::vector<FleetStep> &steps, const std::vector<int32_t> &) {
        // The planned steps tell which form was sent. The request cannot, since Form::model leaves
        // that choice to plan_upgrade.
        const bool image = std::any_of(steps.begin(), steps.end(), [](const FleetStep &s) {
            return s.code == DS_STEP_UPGRADE_IMAGE;
        });
        // What the device runs after its restart (read by the worker's check).
        const uint8_t none[48] = {};
        nlohmann::json j = {{"image", image}};
        // For an image the zeroed block turns both firmware members into null, so no version is
        // claimed. The keys still exist, as firmware_words needs.
        j.update(firmware_json(image ? none : v.fw_info));
        return j;
    };
    return p;
}

int run_upgrade(const FleetOptions &fo, const UpgradeOptions &o, bool json)
{
    // Everything that can be told about the file and the device without a
    // login is checked first: a refusal here leaves the device untouched.
    InputFile file;
    // open returns the reason for a failure, or an empty string. The file stays open in this
    // function because the header and name checks below read through its descriptor.
    if (std::string why = file.open(o.file, "the firmware file", kFirmwareMax); !why.empty())
        return report_invalid(json, "file", why);
    const uint64_t size = file.size();

    _DSDEVICE found{};
    if (int rc = find_one(fo.selection.addresses.front(), fo.timing, found); rc != kExitOk)
        return rc;

    // The command layer's rules: a model that takes no configuration or that
    // the model table does not know is refused; the model table says whether
    // the device takes the plain file or the two-part image, and --image /
    // --plain override it.
    UpgradeRequest req;
    req.form = o.image   ? UpgradeRequest::Form::image
               : o.plain ? UpgradeRequest::Form::plain
                         : UpgradeRequest::Form::model;
    const PlanDevice dev = plan_device(vuve_api(), found);
    {
        // A trial plan, used only to refuse early; the plan that is carried out is built again
        // inside upgrade_plan from the same request.
        const Plan plan = plan_upgrade({dev}, req);
        if (!plan.left_out.empty() || plan.devices.empty())
            return report_refusal({Refusal::unknown_model, "the device at " + o.ip});
        // not_an_image is let through here because image_problem below reads the header and can
        // say exactly what is wrong with it.
        if (const Refused &r = plan.devices.front().refused; r && r.reason != Refusal::not_an_image)
            return report_refusal(r);
    }
    // A plain file skips the whole block below: it has no part header to check and no name to
    // compare with the device's.
    const bool as_image = !upgrade_sends_plain(dev, req.form);
    if (as_image) {
        vuve::FrmImage img;
        if (const char *why = image_problem(vuve::frm_read(file.fd(), size, img)))
            return report_invalid(json, "file", "'" + o.file + "' " + why);
        uint8_t info[48] = {};
        bool have_info = false;
        if (int rc = read_firmware_info(found, fo.timing, info, have_info); rc != kExitOk)
            return rc;
        // Only a definite wrong name refuses the file. When the device gave no identification
        // block, the upgrade goes on without this comparison.
        if (have_info && vuve::frm_fit_file(file.fd(), img, info) == vuve::FrmFit::wrong_name) {
            uint8_t head[vuve::kFrmPartHeaderSize] = {};
            // The header of part a is read again just for the message. If the part is smaller than
            // a header or the read comes up short, the name is shown as '?'.
            const bool named = img.a.size >= sizeof head &&
                               pread(file.fd(), head, sizeof head, img.a.offset) ==
                                   static_cast<ssize_t>(sizeof head);
            // Names come from the file and the device: made safe like every
            // device text.
            const auto name_text = [](const uint8_t *p) {
                return safe_text(reinterpret_cast<const char *>(p), vuve::kFrmNameSize);
            };
            return report_invalid(
                json, "file",
                "'" + o.file + "' does not fit the device: the image is for firmware '" +
                    (named ? name_text(head) : std::string("?")) + "', the device runs '" +
                    name_text(info + vuve::kIdNameOffset) + "'");
        }
    }

    // Filled by position: tty, then json. The last_ members keep their -1, so the order of the
    // fields in ProgressView matters here.
    ProgressView view{isatty(STDERR_FILENO) != 0, json};
    OneDeviceForm form;
    form.progress = [&view](const DeviceRun &d) { view.show(d); };
    form.what = [](int32_t code) {
        return is_transfer(code) ? std::string("firmware upgrade") : std::string();
    };
    const uint32_t flash_wait = model_flash_wait(found.id, found.model);
    form.done = [&view, flash_wait](const DeviceRun &d) -> int {
        view.end();
        // execute_runs builds a result only for a device that ended ok, so this may be null;
        // update turns a null into an object before adding members.
        nlohmann::json doc = d.result;
        doc.update(outcome_members(d));
        // The transfer itself succeeded and only the restarted device stayed silent, so this gets
        // its own exit code, kFirmwareNotBack.
        if (d.state == DevState::not_answering) {
            doc["note"] = d.note;
            return fail("not_answering", "firmware upgrade: firmware written; not answering yet (no "
                                         "answer within " + std::to_string(flash_wait) +
                                         " ms of the transfer)",
                        kFirmwareNotBack, doc, " [" + outcome_words(d) + "]");
        }
        // An ok device carries a note when an interrupt cut only the steps around the finished
        // write, such as "firmware written; logout cut short". The firmware is in, so the exit
        // code is still success.
        if (!d.note.empty()) {
            doc["note"] = d.note;
            print_result(true, doc, "Firmware upgrade finished: OK (" + d.note + ")\n");
            return kExitOk;
        }
        print_result(true, doc, "Firmware upgrade finished: OK" + firmware_words(doc) + "\n");
        return kExitOk;
    };
    const int rc = run_one(found, fo.timing, upgrade_plan(req, o.file), form);
    view.end();
    return rc;
}

// The same upgrade on many devices: the file is checked once, then every
// device gets the window's steps (log in, the identification where an image
// needs it, the transfer, log out).
int run_upgrade_fleet(const FleetOptions &fo, const UpgradeOptions &o)
{
    InputFile file;
    if (std::string why = file.open(o.file, "the firmware file", kFirmwareMax); !why.empty())
        return report_invalid(true, "file", why);
    const uint64_t size = file.size();
    vuve::FrmImage img;
    // A bad header is not yet an error, since some of the devices may take the plain file. The
    // answer goes into the request for plan_upgrade to weigh.
    const bool image_ok = image_problem(vuve::frm_read(file.fd(), size, img)) == nullptr;
    const bool force_image = o.image, force_plain = o.plain;
    UpgradeRequest req;
    req.form = force_image   ? UpgradeRequest::Form::image
               : force_plain ? UpgradeRequest::Form::plain
                             : UpgradeRequest::Form::model;
    req.file_is_image = image_ok;
    FleetPlan p = upgrade_plan(req, o.file);
    // Only a forced --image makes a bad header wrong for the whole run. o is held by reference, so
    // it must outlive run_fleet.
    p.on_selected = [force_image, image_ok, &o](size_t, std::string &error) {
        if (force_image && !image_ok) {
            error = "'" + o.file + "' is not a valid two-part image";
            return false;
        }
        return true;
    };
    p.result_text = [](const nlohmann::json &r) {
        if (r.value("image", false))
            return std::string("(image)");
        const std::string runs = firmware_words(r);
        // substr(2) drops the leading "; ", giving for example "(the device runs NAME VERSION)".
        return runs.empty() ? std::string("(firmware not read after the restart)")
                            : "(" + runs.substr(2) + ")";
    };
    return run_fleet(fo, p);
}

} // namespace

Command add_upgrade_command(CLI::App &app, const GlobalOptions &global)
{
    // Shared ownership keeps both option sets alive after this function returns: the parser writes
    // into them later, and the returned action reads them after that.
    auto o = std::make_shared<UpgradeOptions>();
    auto fo = std::make_shared<FleetOptions>();
    CLI::App *c = app.add_subcommand("upgrade", "Upgrade the firmware of one device or many: "
                                                "upgrade ADDRESS... FILE (password from "
                                                "--password-fd, --password-file, "
                                                "SORVEL_PASSWORD or a prompt)");
    add_fleet_options(c, *fo, "Device addresses, then the firmware file (*.rom) or two-part image");
    auto *img = c->add_flag("--image", o->image, "Send the file as a two-part image");
    c->add_flag("--plain", o->plain, "Send the file unchanged")->excludes(img);
    return {c, [o, fo, &global] {
                std::vector<std::string> own;
                std::string why;
                // One trailing argument is split off as the file: "upgrade A B fw.rom" leaves A
                // and B as addresses and fw.rom in own[0].
                if (!split_fleet_args(*fo, 1, own, why, "the firmware file"))
                    return report_split_error(*fo, why);
                o->file = own[0];
                // A dry run of a single device also takes the fleet path, because run_upgrade does
                // not look at dry_run and would send the file.
                if (fo->selection.single() && !fo->dry_run) {
                    o->ip = fo->selection.addresses.front();
                    return run_upgrade(*fo, *o, global.json);
                }
                return run_upgrade_fleet(*fo, *o);
            }};
}

} // namespace sorvel

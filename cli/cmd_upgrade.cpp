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
#include "restart_check.h"
#include "session.h"
#include "value_text.h"
#include "vuve_defs.h"

namespace sorvel {

namespace {


struct UpgradeOptions {
    std::string ip, file;
    SearchTiming timing;
    bool image = false, plain = false;
};

struct ProgressView {
    bool tty = false;
    bool json = false;
    int32_t last_phase = -1, last_percent = -1;
};

// Shows the progress; after an interrupt it answers 0, which stops the
// transfer at this call.
int32_t on_progress(int32_t code, int32_t phase, int32_t percent, void *context)
{
    auto *v = static_cast<ProgressView *>(context);
    if (interrupted())
        return keep_going(code, phase, percent, nullptr);
    if (phase != VUVE_PHASE_SENDING && phase != VUVE_PHASE_PROCESSING)
        return 1;
    if (phase == v->last_phase && percent == v->last_percent)
        return 1;
    v->last_phase = phase;
    v->last_percent = percent;
    note_progress_percent(percent);
    const char *what = phase == VUVE_PHASE_SENDING ? "Transmit" : "Write Flash";
    if (v->json) {
        print_event({{"type", "progress"},
                     {"phase", phase == VUVE_PHASE_SENDING ? "transmit" : "write_flash"},
                     {"percent", percent}});
    } else if (v->tty) {
        int filled = percent / 4;
        std::fprintf(stderr, "\r%-11s [%.*s%*s] %3d%%", what, filled,
                     "#########################", 25 - filled, "", percent);
        if (percent >= 100)
            std::fputc('\n', stderr);
    } else if (percent % 10 == 0) {
        std::fprintf(stderr, "%s - %d%%\n", what, percent);
    }
    return 1;
}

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
    const auto part = [fw](size_t at, size_t n) -> nlohmann::json {
        if (fw[0] == 0)
            return nullptr;
        return text_or_null(safe_text(reinterpret_cast<const char *>(fw + at), n));
    };
    return {{"firmware_name", part(4, 32)}, {"firmware_version", part(36, 12)}};
}

std::string firmware_words(const nlohmann::json &j)
{
    if (!j["firmware_name"].is_string())
        return "";
    std::string t = "; the device runs " + j["firmware_name"].get<std::string>();
    if (j["firmware_version"].is_string())
        t += " " + j["firmware_version"].get<std::string>();
    return t;
}

int run_upgrade(const UpgradeOptions &o, bool json)
{
    // Everything that can be told about the file and the device without a
    // login is checked first: a refusal here leaves the device untouched.
    InputFile file;
    if (std::string why = file.open(o.file, "the firmware file", kFirmwareMax); !why.empty())
        return report_invalid(json, "file", why);
    const uint64_t size = file.size();

    Session s;
    if (int32_t r = s.open(o.ip, o.timing); r != VUVE_OK)
        return report_failure(json, "find the device at " + o.ip, r);

    // The command layer's rules: a model that takes no configuration or that
    // the model table does not know is refused; the model table says whether
    // the device takes the plain file or the two-part image, and --image /
    // --plain override it.
    UpgradeRequest req;
    req.form = o.image   ? UpgradeRequest::Form::image
               : o.plain ? UpgradeRequest::Form::plain
                         : UpgradeRequest::Form::model;
    const PlanDevice dev = plan_device(vuve_api(), s.device());
    {
        const Plan plan = plan_upgrade({dev}, req);
        if (!plan.left_out.empty() || plan.devices.empty())
            return report_refusal({Refusal::unknown_model, "the device at " + o.ip});
        if (const Refused &r = plan.devices.front().refused; r && r.reason != Refusal::not_an_image)
            return report_refusal(r);
    }
    const bool as_image = !upgrade_sends_plain(dev, req.form);
    uint8_t info[48] = {};
    bool have_info = false;
    if (as_image) {
        vuve::FrmImage img;
        if (const char *why = image_problem(vuve::frm_read(file.fd(), size, img)))
            return report_invalid(json, "file", "'" + o.file + "' " + why);
        have_info = vuve_get_firmware_info(s.handle(), info) == VUVE_OK;
        if (have_info && vuve::frm_fit_file(file.fd(), img, info) == vuve::FrmFit::wrong_name) {
            uint8_t head[vuve::kFrmPartHeaderSize] = {};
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

    if (int rc = read_password_and_login(s, json); rc != kExitOk)
        return rc;
    int32_t r = VUVE_OK;

    const _DSDEVICE &d = s.device();
    vuve_set_processing_wait(s.handle(), model_transmit_wait(d.id, d.model) + model_flash_wait(d.id, d.model));
    ProgressView view{isatty(STDERR_FILENO) != 0, json};
    vuve_set_callback(s.handle(), on_progress, &view);

    if (as_image)
        r = vuve_upgrade_image(s.handle(), o.file.c_str(), have_info ? info : nullptr);
    else
        r = vuve_upgrade_firmware(s.handle(), o.file.c_str());
    vuve_set_callback(s.handle(), keep_going, nullptr);
    if (view.tty && !json && view.last_percent >= 0 && view.last_percent < 100)
        std::fputc('\n', stderr);
    if (r != VUVE_OK)
        return report_failure(json, "firmware upgrade", r);
    // The firmware the device runs afterwards is known only where the
    // restart is checked (not after a two-part image).
    uint8_t none[48] = {};
    nlohmann::json doc = {{"ok", true}, {"image", as_image}};
    doc.update(firmware_json(none));
    if (as_image) {
        print_result(json, doc, "Firmware upgrade finished: OK\n");
        return kExitOk;
    }
    // The device restarts with the new firmware: it is asked again until it
    // answers, as the window and the fleet do.
    RestartCheck how;
    how.limit_ms = model_flash_wait(d.id, d.model);
    how.stop = [] { return interrupted(); };
    const RestartCheckResult back = check_restart(vuve_api(), s.handle(), how);
    if (back.outcome == RestartOutcome::not_back) {
        doc.erase("ok");
        return fail("not_answering", "firmware upgrade: firmware written; not answering yet (no "
                                     "answer within " + std::to_string(how.limit_ms) +
                                     " ms of the transfer)",
                    kFirmwareNotBack, doc);
    }
    if (back.outcome == RestartOutcome::cut_short) {
        doc["note"] = "firmware written; restart wait cut short";
        print_result(json, doc, "Firmware upgrade finished: OK (firmware written; restart wait cut short)\n");
        return kExitOk;
    }
    doc.update(firmware_json(back.have_firmware ? back.firmware : none));
    print_result(json, doc, "Firmware upgrade finished: OK" + firmware_words(doc) + "\n");
    return kExitOk;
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
    const bool image_ok = image_problem(vuve::frm_read(file.fd(), size, img)) == nullptr;
    FleetPlan p;
    p.command = "upgrade";
    p.file = job_file(o.file);
    const bool force_image = o.image, force_plain = o.plain;
    p.on_selected = [force_image, image_ok, &o](size_t, std::string &error) {
        if (force_image && !image_ok) {
            error = "'" + o.file + "' is not a valid two-part image";
            return false;
        }
        return true;
    };
    UpgradeRequest req;
    req.form = force_image   ? UpgradeRequest::Form::image
               : force_plain ? UpgradeRequest::Form::plain
                             : UpgradeRequest::Form::model;
    req.file_is_image = image_ok;
    p.plan = [req](const std::vector<PlanDevice> &devs, const std::vector<uint32_t> &) {
        return plan_upgrade(devs, req);
    };
    p.result = [](const DsView &v, const std::vector<FleetStep> &steps, const std::vector<int32_t> &) {
        const bool image = std::any_of(steps.begin(), steps.end(), [](const FleetStep &s) {
            return s.code == DS_STEP_UPGRADE_IMAGE;
        });
        // What the device runs after its restart (read by the worker's check).
        const uint8_t none[48] = {};
        nlohmann::json j = {{"image", image}};
        j.update(firmware_json(image ? none : v.fw_info));
        return j;
    };
    p.result_text = [](const nlohmann::json &r) {
        if (r.value("image", false))
            return std::string("(image)");
        const std::string runs = firmware_words(r);
        return runs.empty() ? std::string("(firmware not read after the restart)")
                            : "(" + runs.substr(2) + ")";
    };
    return run_fleet(fo, p);
}

} // namespace

Command add_upgrade_command(CLI::App &app, const GlobalOptions &global)
{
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
                if (!split_fleet_args(*fo, 1, own, why, "the firmware file"))
                    return usage_error(why);
                o->file = own[0];
                if (fo->selection.single() && !fo->dry_run) {
                    o->ip = fo->selection.addresses.front();
                    set_single_device_address(o->ip);
                    o->timing = fo->timing;
                    return run_upgrade(*o, global.json);
                }
                return run_upgrade_fleet(*fo, *o);
            }};
}

} // namespace sorvel

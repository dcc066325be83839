// sorvel upgrade IP FILE [--image]: send firmware with a progress bar.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "commands.h"
#include "output.h"
#include "session.h"

namespace sorvel {

namespace {

constexpr uint32_t kFeaturePlainFirmware = 0x100000;
constexpr int32_t kPhaseTransmit = 20;
constexpr int32_t kPhaseWriteFlash = 40;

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
    if (phase != kPhaseTransmit && phase != kPhaseWriteFlash)
        return 1;
    if (phase == v->last_phase && percent == v->last_percent)
        return 1;
    v->last_phase = phase;
    v->last_percent = percent;
    note_progress_percent(percent);
    const char *what = phase == kPhaseTransmit ? "Transmit" : "Write Flash";
    if (v->json) {
        print_event({{"type", "progress"},
                     {"phase", phase == kPhaseTransmit ? "transmit" : "write_flash"},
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

int run_upgrade(const UpgradeOptions &o, bool json)
{
    if (access(o.file.c_str(), R_OK) != 0)
        return fail(err::file, "cannot read '" + o.file + "': " + std::strerror(errno));
    Session s;
    if (int rc = open_and_login(s, o.ip, o.timing, json, LoginRule::always); rc != kExitOk)
        return rc;
    int32_t r = VUVE_OK;

    const _DSDEVICE &d = s.device();
    vuve_set_processing_wait(s.handle(), model_transmit_wait(d.id, d.model) + model_flash_wait(d.id, d.model));
    ProgressView view{isatty(STDERR_FILENO) != 0, json};
    vuve_set_callback(s.handle(), on_progress, &view);

    // The model table says whether the device takes the plain file or the
    // two-part image; --image / --plain override it.
    bool as_image = o.image || (!o.plain && (s.features() & kFeaturePlainFirmware) == 0 && !s.legacy());
    if (as_image) {
        uint8_t info[48] = {};
        bool have_info = vuve_get_firmware_info(s.handle(), info) == VUVE_OK;
        r = vuve_upgrade_image(s.handle(), o.file.c_str(), have_info ? info : nullptr);
    } else {
        r = vuve_upgrade_firmware(s.handle(), o.file.c_str());
    }
    vuve_set_callback(s.handle(), keep_going, nullptr);
    if (view.tty && !json && view.last_percent >= 0 && view.last_percent < 100)
        std::fputc('\n', stderr);
    if (r != VUVE_OK)
        return report_failure(json, "firmware upgrade", r);
    print_result(json, {{"ok", true}, {"image", as_image}}, "Firmware upgrade finished: OK\n");
    return kExitOk;
}

} // namespace

Command add_upgrade_command(CLI::App &app, const GlobalOptions &global)
{
    auto o = std::make_shared<UpgradeOptions>();
    CLI::App *c = app.add_subcommand("upgrade", "Upgrade a device's firmware (password from "
                                                "--password-fd, --password-file, "
                                                "SORVEL_PASSWORD or a prompt)");
    c->add_option("ip", o->ip, "The device's IPv4 address")->required();
    c->add_option("file", o->file, "Firmware file (*.rom) or two-part image")->required();
    auto *img = c->add_flag("--image", o->image, "Send the file as a two-part image");
    c->add_flag("--plain", o->plain, "Send the file unchanged")->excludes(img);
    add_timing_options(c, o->timing);
    return {c, [o, &global] { return run_upgrade(*o, global.json); }};
}

} // namespace sorvel

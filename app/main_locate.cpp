// Locate: switches the device's signal on, shows TFLocate until the user
// presses Stop, and switches the signal off. Each switch runs as one step in
// a progress dialog that gets 300 ms; the window's event loop keeps running
// meanwhile, and a step that has not finished by then is cancelled.
#include <QTimer>

#include "device_api.h"
#include "ds_strings.h"
#include "ds_text.h"
#include "dslist.h"
#include "load_stat_dialog.h"
#include "locate_dialog.h"
#include "main_window.h"
#include "message_box.h"
#include "vuve_defs.h"

namespace sorvel {

namespace {

constexpr int kSignalGraceMs = 300;

// Queues the locate step with value (1 on, 0 off), gives it the grace period
// and then deletes the progress dialog, which cancels what has not finished.
void switch_signal(TFMain &win, int32_t index, uint32_t value, std::function<void()> next)
{
    auto *progress = new TFLoadStat(win.devices(), kLoadConcurrent, &win);
    progress->add_device(index);
    progress->add_step(index, DS_STEP_LOCATE, true, value, 0);
    progress->show();
    QTimer::singleShot(kSignalGraceMs, &win, [progress, next = std::move(next)] {
        delete progress;
        next();
    });
}

} // namespace

void TFMain::m_locate_actionExecute()
{
    SelectionRule rule;
    rule.one_only = true;
    std::vector<int> positions;
    if (!command_selection(rule, positions))
        return;
    _DSONEINFO *device = m_list.ds_device_at(positions.front());
    const int32_t index = m_list.ds_index_at(positions.front());
    const _DSDEVICE info = ds_info(*device);
    const uint32_t features = m_api.model_features(info.id, info.model);
    if ((features & VUVE_FEATURE_DEVICE_SERVER) != 0 && (features & VUVE_FEATURE_LOCATE) == 0) {
        show_message(this, MsgType::error, sid::unsupported);
        return;
    }
    begin_command();
    switch_signal(*this, index, 1, [this, device, index] {
        auto *dlg = new TFLocate(*device, m_api, this);
        connect(dlg, &QDialog::finished, this, [this, dlg, index](int) {
            dlg->deleteLater();
            switch_signal(*this, index, 0, [this] { end_command(); });
        });
        dlg->open();
    });
}

} // namespace sorvel

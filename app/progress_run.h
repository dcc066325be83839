// One run of the progress dialog: a command adds devices and steps, opens
// the run, and gets its outcome when the dialog closes: 2 every step
// succeeded (or was cancelled), 1 at least one failed, 3 the user aborted.
// The run owns the steps (LoadStatLogic, with their batch) and drives
// TFLoadStat, which only shows the text and percentage and reports the
// user's clicks. However the dialog ends, the run cancels the unfinished
// steps before the dialog's finished signal, so no step runs on while the
// command shows its outcome.
#pragma once
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>

#include "load_stat.h"

class QWidget;

namespace sorvel {

class TDsList;
class TFLoadStat;

class ProgressRun : public QObject {
public:
    // mode: kLoadConcurrent or kLoadSequential. The run creates its dialog
    // (a child of parent) and lives as the dialog's child: deleting the
    // dialog deletes the run, which releases its unfinished jobs and
    // cancels their devices.
    ProgressRun(TDsList &list, int32_t mode, QWidget *parent = nullptr);
    ~ProgressRun() override;

    TFLoadStat *view() const { return m_view; }

    void add_device(int32_t index) { m_logic.add_device(index); }
    bool add_step(int32_t index, int32_t code, bool skip_on_failure, uint32_t step_data = 0,
                  uint32_t step_param = 0, JobArgs args = {})
    {
        return m_logic.add_step(index, code, skip_on_failure, step_data, step_param,
                                std::move(args));
    }
    int32_t device_result(int32_t index) const { return m_logic.device_result(index); }
    // Every device's steps and results, for device_outcome.
    std::vector<DeviceSteps> device_steps() const { return m_logic.device_steps(); }

    // Opens the dialog; when it ends and the steps that were running have
    // come back from their cancel (their results count for the outcomes),
    // `then` gets the run (for device_steps) and the outcome, after which
    // the run is deleted. The dialog is deleted when it ends.
    void open(std::function<void(ProgressRun &, int)> then);

private:
    LoadStatLogic m_logic;
    TFLoadStat *m_view;
};

} // namespace sorvel

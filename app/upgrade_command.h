// Firmware upgrade: sends one firmware file (or two-part image) to every
// selected device of one model. TFUpgrade asks for the file; then each
// device gets its steps queued (log in with the stored password, the
// identification read where the image needs it, the transfer, log out) in
// the upgrade's batch, and Tm_status_form shows them until the user closes
// it.
#pragma once
#include <QObject>
#include <cstdint>

#include "batch.h"
#include "window_context.h"

namespace sorvel {

class TFUpgrade;
class Tm_status_form;

// One upgrade: the batch of its jobs and the status dialog that shows them.
// The run creates the dialog (a child of parent) and lives as its child.
// When the dialog closes, or is deleted while open, the run ends the batch:
// the jobs go back to the dispatcher, the devices with unfinished steps are
// cancelled and get a log-out queued.
class UpgradeRun : public QObject {
public:
    UpgradeRun(TDsList &list, DeviceApi &api, QWidget *parent = nullptr);
    ~UpgradeRun() override;

    Tm_status_form *view() const { return m_view; }
    JobBatch &batch() { return m_batch; }
    // Adds a device (its shown-list position) with its count jobs, queued
    // in step order; the batch follows every one of them.
    void add_device(int32_t pos, _CMDOBJ *const *jobs, int32_t count);

private:
    void finish();

    TDsList &m_list;
    JobBatch m_batch;
    Tm_status_form *m_view;
};

class UpgradeCommand : public WindowCommand {
public:
    using WindowCommand::WindowCommand;

    void run();

private:
    void set_file_needs(TFUpgrade &ask, const std::vector<int> &positions);
};

} // namespace sorvel

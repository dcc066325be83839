/*
 * Shows one row per device and refreshes its status from the device's jobs and progress fields.
 * Devices must be added before the first show, because that is when FormShow builds the rows and
 * starts the timer; after that each tick, and each batch_changed while the timer runs, goes
 * through m_status_timerTimer. Row d, m_device_pos[d], m_device_steps[d] and m_step_jobs[i][d]
 * belong to the same device, so the vectors are filled and cleared together. Closing stops the
 * timer and forgets the job pointers without deleting the jobs.
 */
#include "upgrade_status_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "device_api.h"
#include "ds_strings.h"
#include "ds_text.h"
#include "ds_types.h"
#include "dslist.h"
#include "list_view.h"

namespace sorvel {

namespace {

constexpr int kStatusIntervalMs = 200;

} // namespace

Tm_status_form::Tm_status_form(TDsList &list, DeviceApi &api, const JobBatch &batch,
                               QWidget *parent)
    : QDialog(parent), m_dslist(new ReportListView(this)),
      m_cancel(new QPushButton(tr("Cancel"), this)), m_status_timer(new QTimer(this)),
      m_list(list), m_batch(batch), m_api(api)
{
    setObjectName(QStringLiteral("m_status_form"));
    setWindowTitle(tr("Upgrade Process"));
    setAccessibleDescription(tr("Follows the firmware upgrade of each selected device"));
    m_dslist->setAccessibleName(tr("Devices"));
    m_dslist->setAccessibleDescription(tr("The upgrade state of each selected device"));
    m_dslist->setObjectName(QStringLiteral("m_dslist"));
    m_cancel->setObjectName(QStringLiteral("m_cancel"));
    m_cancel->setAutoDefault(false);
    m_status_timer->setObjectName(QStringLiteral("m_status_timer"));
    m_status_timer->setInterval(kStatusIntervalMs);

    connect(m_status_timer, &QTimer::timeout, this, &Tm_status_form::m_status_timerTimer);
    connect(m_cancel, &QPushButton::clicked, this, &Tm_status_form::m_cancelClick);

    auto *layout = new QVBoxLayout(this);
    auto *wait = new QLabel(tr("Processing, please wait."), this);
    wait->setObjectName(QStringLiteral("m_wait_text"));
    layout->addWidget(wait);
    layout->addWidget(m_dslist, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);
    resize(620, 300);
    FormCreate();
}

Tm_status_form::~Tm_status_form()
{
    // Covers a dialog destroyed without passing through done; after done it finds the vectors
    // already empty. The timer is a child object and still exists at this point.
    FormClose();
}

void Tm_status_form::FormCreate()
{
    // This order fixes the column numbers used in FormShow; status comes last, at
    // kUpgradeStatusColumn.
    const int ids[] = {sid::no, sid::model, sid::mac_address, sid::ip_address, sid::status};
    add_columns(m_dslist, columns_by_id(ids, 5));
    fit_columns(m_dslist, {QStringLiteral("DDDD"), QLatin1String(kWidestModel),
                           QLatin1String(kWidestMac), QLatin1String(kWidestIp), QString()});
}

void Tm_status_form::add_upgrade_device(int32_t pos, _CMDOBJ *const *jobs, int32_t count)
{
    // The timer handler uses the stored count as its bound into m_step_jobs, so it must stay
    // within 0 to 4: -1 becomes 0 and 6 becomes 4.
    if (count < 0)
        count = 0;
    if (count > kUpgradeMaxSteps)
        count = kUpgradeMaxSteps;
    m_step_count = count;
    m_device_pos.push_back(pos);
    m_device_steps.push_back(count);
    // Every step vector keeps one entry per device, so that [step][device]
    // stays aligned when devices have different step counts.
    for (int i = 0; i < kUpgradeMaxSteps; ++i)
        m_step_jobs[i].push_back(i < count && jobs != nullptr ? jobs[i] : nullptr);
}

void Tm_status_form::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A dialog can get several show events; only the first may build the rows and start the timer.
    if (!m_started) {
        m_started = true;
        FormShow();
    }
}

void Tm_status_form::FormShow()
{
    m_dslist->clear();
    for (size_t d = 0; d < m_device_pos.size(); ++d) {
        auto *row = new ListRow;
        row->setText(0, QString::number(static_cast<int>(d) + 1));
        row->setData(0, kRowDataRole, m_device_pos[d]);
        // A position without a record still gets a row, with blank device columns, so that row d
        // stays the row of device d.
        if (const _DSONEINFO *rec = m_list.ds_device_at(m_device_pos[d])) {
            const _DSDEVICE info = ds_info(*rec);
            row->setText(1, QString::fromStdString(model_text(m_api, info.id, info.model)));
            row->setText(2, QString::fromStdString(mac_text(info.mac1)));
            row->setText(3, QString::fromStdString(ip_text(info.ip1, true)));
        }
        row->setText(kUpgradeStatusColumn, QString());
        m_dslist->addTopLevelItem(row);
    }
    m_status_timer->start();
}

void Tm_status_form::batch_changed()
{
    // The timer is idle before the first show and after closing. With the vectors emptied, a
    // refresh would count 0 of 0 devices as all finished.
    if (m_status_timer->isActive())
        m_status_timerTimer();
}

void Tm_status_form::m_status_timerTimer()
{
    // The job pointers belong to the batch, so they are not followed once it reports its jobs
    // gone.
    if (!m_batch.jobs_alive()) {
        m_status_timer->stop();
        return;
    }
    size_t finished = 0;
    for (size_t d = 0; d < m_device_pos.size(); ++d) {
        std::vector<UpgradeStepState> steps;
        for (int i = 0; i < m_device_steps[d]; ++i) {
            const _CMDOBJ *job = m_step_jobs[i][d];
            // A null job is entered as done with an error, and the batch is not asked about it.
            if (job == nullptr) {
                steps.push_back({true, VUVE_ERR_FAIL});
                continue;
            }
            const bool done = m_batch.is_done(job);
            // The result is read only from a job that is done; until then 0 stands in its place.
            steps.push_back({done, done ? m_batch.result(job) : 0});
        }
        UpgradeProgress p;
        if (const _DSONEINFO *rec = m_list.ds_device_at(m_device_pos[d])) {
            // The three values are loaded one after another while a job may be updating them, so
            // they can stem from slightly different moments.
            p.code = rec->progress_code.load(std::memory_order_acquire);
            p.phase = rec->progress_phase.load(std::memory_order_acquire);
            p.percent = rec->progress_percent.load(std::memory_order_acquire);
        }
        const UpgradeRowStatus s = upgrade_row_status(steps, p);
        if (s.finished)
            ++finished;
        if (QTreeWidgetItem *row = m_dslist->topLevelItem(static_cast<int>(d)))
            row->setText(kUpgradeStatusColumn, QString::fromStdString(s.text));
    }
    // With three devices, two finished ones keep the timer running; the third ends it, and the
    // last statuses stay on view.
    if (finished == m_device_pos.size()) {
        m_all_finished = true;
        if (auto *wait = findChild<QLabel *>(QStringLiteral("m_wait_text")))
            wait->hide();   // every device is done
        // Only the label changes: the button still rejects the dialog.
        m_cancel->setText(tr("Close"));
        m_status_timer->stop();
    }
}

void Tm_status_form::m_cancelClick()
{
    m_status_timer->stop();
    reject();
}

void Tm_status_form::done(int r)
{
    // accept and reject both end in done, so Escape and the window's close button come through
    // here too. The pointers are dropped before the caller gets control back and can end the
    // batch.
    FormClose();
    QDialog::done(r);
}

void Tm_status_form::FormClose()
{
    m_status_timer->stop();
    m_device_pos.clear();
    m_device_steps.clear();
    for (auto &jobs : m_step_jobs)
        jobs.clear();
}

} // namespace sorvel

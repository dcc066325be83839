/*
 * Connects the progress dialog to the step logic and turns the results into messages. The dialog's
 * signals drive the logic, whose return values go back as text, progress or the closing code. That
 * code reaches the command through the continuation given to open, and tell_outcome can then
 * choose the message for it.
 */
#include "progress_run.h"

#include <QCoreApplication>
#include <QStringList>

#include "app_strings.h"
#include "ds_strings.h"
#include "ds_text.h"
#include "dslist.h"
#include "load_stat_dialog.h"
#include "message_box.h"

namespace sorvel {

ProgressRun::ProgressRun(TDsList &list, int32_t mode, QWidget *parent)
    : m_list(list), m_logic(list, mode), m_view(new TFLoadStat(parent))
{
    // The dialog is created in the initialisers, after the QObject base, so the parent can only be
    // set here.
    setParent(m_view);
    connect(m_view, &TFLoadStat::shown, this,
            [this] { m_view->show_text(QString::fromStdString(m_logic.show())); });
    connect(m_view, &TFLoadStat::ticked, this, [this] { m_view->show_tick(m_logic.tick()); });
    // The logic's return value becomes the dialog's result, and so the outcome passed to the
    // continuation.
    connect(m_view, &TFLoadStat::cancel_clicked, this,
            [this] { m_view->done(m_logic.cancel_clicked()); });
    // Before finished is emitted: the command's continuation may open a
    // modal box, and nothing of this run may go on behind it.
    connect(m_view, &TFLoadStat::ending, this, [this] { m_logic.end(); });
}

ProgressRun::~ProgressRun() = default;

void ProgressRun::open(std::function<void(ProgressRun &, int)> then)
{
    connect(m_view, &QDialog::finished, this, [this, then = std::move(then)](int outcome) {
        // Deletion waits for the event loop, so the run is still valid while the continuation
        // reads its results.
        m_view->deleteLater();
        if (then)
            then(*this, outcome);
    });
    m_view->open();
}

QString ProgressRun::failure_text() const
{
    QStringList lines;
    for (const LoadFailure &f : m_logic.failures()) {
        QString who;
        // An index without a record still gets its line, with nothing before the colon.
        if (const _DSONEINFO *d = m_list.ds_table_at(f.index)) {
            const _DSDEVICE info = ds_info(*d);
            who = QStringLiteral("%1 (%2)")
                      .arg(QString::fromStdString(ip_text(info.ip1, false)),
                           QString::fromStdString(mac_text(info.mac1)));
        }
        // The two-argument arg fills both places in one pass, so a percent sign in the first text
        // is not taken for a place marker.
        lines << QStringLiteral("%1: %2").arg(
                     who, QCoreApplication::translate("results", ds_result_text(f.result).c_str()));
    }
    return lines.join(QLatin1Char('\n'));
}

QString with_failures(int string_id, const ProgressRun &run)
{
    const QString details = run.failure_text();
    if (details.isEmpty())
        return app_text(string_id);
    return app_text(string_id) + QStringLiteral("\n\n") + details;
}

void tell_outcome(QWidget *parent, const ProgressRun &run, int outcome, int ok_id, int fail_id)
{
    // Only a failed run lists details. Any code other than these two, such as 3, is reported as an
    // abort.
    if (outcome == kOutcomeAllDone)
        show_message(parent, MsgType::information, ok_id);
    else if (outcome == kOutcomeFailed)
        show_message(parent, MsgType::error, with_failures(fail_id, run));
    else
        show_message(parent, MsgType::information, sid::process_abort);
}

} // namespace sorvel

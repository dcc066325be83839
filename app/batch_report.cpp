/*
 * Turns the step results of a batch into one outcome per device and passes each to the log, the
 * window's outcome display and an optional summary box. report_batch does this in a single pass
 * over the devices, then picks the headline and message type from the whole result.
 * outcome_status_text supplies the wording for both the display and the box, so the two agree.
 * when_settled is separate: it delays a callback until cancelled steps have come back or a time
 * limit is reached.
 */
#include "batch_report.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include "app_strings.h"
#include "device_api.h"
#include "ds_text.h"
#include "dslist.h"
#include "message_box.h"
#include "op_log.h"
#include "window_context.h"

namespace sorvel {

namespace {

QString outcome_tr(const char *text)
{
    return QCoreApplication::translate("Outcome", text);
}

// A done device with nothing to add needs no line in the summary.
bool plainly_done(const DeviceOutcome &o)
{
    if (o.kind != Outcome::done)
        return false;
    const OutcomeNote n = outcome_note(o);
    return n.phrase == nullptr && n.detail.empty();
}

} // namespace

// Builds "words: phrase (detail)", leaving out the parts that are missing. A local refusal with a
// message of its own returns early with that message in place of the note.
QString outcome_status_text(const DeviceOutcome &o)
{
    QString text = outcome_tr(outcome_words(o.kind));
    if (o.kind == Outcome::refused_here && o.refused.message() != 0)
        return text + QStringLiteral(": ") + app_text(o.refused.message());
    const OutcomeNote n = outcome_note(o);
    const QString detail = QString::fromStdString(n.detail);
    if (n.phrase != nullptr) {
        text += QStringLiteral(": ") + outcome_tr(n.phrase);
        if (!detail.isEmpty())
            text += QStringLiteral(" (") + detail + QLatin1Char(')');
    } else if (!detail.isEmpty()) {
        text += QStringLiteral(": ") + detail;
    }
    return text;
}

namespace {

// Each round passes both callbacks on to the next timer, so no state is kept outside the pending
// call. With a limit of 10000 and a step of 20 there are at most 500 waits. The count adds the
// nominal step rather than measured time, so a busy event loop can make the real wait longer.
void poll_settled(QObject *context, std::function<bool()> settled, std::function<void()> then,
                  int waited_ms)
{
    if (!settled() && waited_ms < kSettleLimitMs) {
        // The timer is tied to context: if that object is destroyed while waiting, the chain stops
        // and then is not called.
        QTimer::singleShot(kSettlePollMs, context,
                           [context, settled = std::move(settled), then = std::move(then),
                            waited_ms]() mutable {
                               poll_settled(context, std::move(settled), std::move(then),
                                            waited_ms + kSettlePollMs);
                           });
        return;
    }
    then();
}

} // namespace

// If settled() is already true, then runs inside this call, before it returns; callers must be
// ready for that.
void when_settled(QObject *context, std::function<bool()> settled, std::function<void()> then)
{
    poll_settled(context, std::move(settled), std::move(then), 0);
}

QString select_failed_caption()
{
    return QCoreApplication::translate("Outcome", "Select Failed Devices");
}

BatchReport report_batch(WindowContext &win, const std::vector<DeviceSteps> &steps,
                         bool cancelled, const SummaryTexts &texts, Summary when)
{
    BatchReport report;
    std::vector<std::pair<std::string, QString>> shown;
    std::vector<std::string> failed;
    QStringList lines;
    bool something_to_say = false;
    for (const DeviceSteps &s : steps) {
        const DeviceOutcome o = device_outcome(s);
        // Stored before the record lookup, so outcomes stays parallel to steps even for an index
        // the table does not know.
        report.outcomes.push_back(o);
        const _DSONEINFO *rec = win.devices().ds_table_at(s.index);
        if (rec == nullptr)
            continue;
        const _DSDEVICE info = ds_info(*rec);
        const std::string mac = mac_text(info.mac1);
        op_log().add_outcome(op_device(win.api(), info), o);
        const QString text = outcome_status_text(o);
        shown.emplace_back(mac, text);
        if (o.kind != Outcome::done) {
            report.all_done = false;
            failed.push_back(mac);
        }
        // Cancelled before anything was sent: the abort says it all.
        if (!plainly_done(o) && !(cancelled && o.kind == Outcome::not_sent))
            something_to_say = true;
        // The three-argument arg() fills all places in one pass, so a percent sign and digit
        // inside the outcome text is not taken for a placeholder.
        lines << QStringLiteral("%1 (%2): %3")
                     .arg(QString::fromStdString(ip_text(info.ip1, false)),
                          QString::fromStdString(mac), text);
    }
    // Once one device has something to say, every device is named, so that
    // the box tells what became of each.
    if (!something_to_say)
        lines.clear();
    win.show_device_outcomes(std::move(shown));

    // unless_done looks at the lines, not at all_done: a batch cancelled before anything was sent
    // has no lines and shows no box, while a done device with a note does bring one up.
    if (when == Summary::never || (when == Summary::unless_done && lines.isEmpty()))
        return report;
    // A batch whose devices all ended done gets the success headline even if the user cancelled
    // it.
    const int head_id = report.all_done ? texts.ok_id
                        : cancelled     ? texts.abort_id
                                        : texts.fail_id;
    QString text = app_text(head_id);
    if (!lines.isEmpty())
        text += (text.isEmpty() ? QString() : QStringLiteral("\n\n")) + lines.join(QLatin1Char('\n'));
    // With neither a headline nor device lines there is nothing to show, whatever the value of
    // when.
    if (text.isEmpty())
        return report;
    const MsgType type = report.all_done || cancelled ? MsgType::information : MsgType::error;
    if (failed.empty()) {
        show_message(win.dialog_parent(), type, text);
        return report;
    }
    if (offer_message(win.dialog_parent(), type, text, select_failed_caption()))
        win.select_devices(failed);
    return report;
}

} // namespace sorvel

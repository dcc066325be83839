/*
 * Follows one running search and shows the devices found so far. The first show event emits
 * search_wanted and starts a 100 ms timer; its ticks read the count from the device list, append
 * the new rows and close the dialog once the list reports the end. Closing earlier emits
 * stop_wanted and reads the count a last time. The flags for started, finished and ended are not
 * reset, so an object serves a single search.
 */
#include "search_dialog.h"

#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app_strings.h"
#include "device_text.h"
#include "ds_text.h"
#include "dslist.h"
#include "list_view.h"
#include "ui_clock.h"

namespace sorvel {

// Multiplies in 64 bits so that large settings cannot overflow before the division, which drops
// part seconds: 5 retries of 1000 ms give 5 s, 3 of 500 ms give 1 s.
void SearchCountdown::restart(int32_t retries, int32_t wait_ms, uint32_t now)
{
    total_s = static_cast<int32_t>((static_cast<int64_t>(retries) * wait_ms) / 1000);
    mark_tick = now;
}

int32_t SearchCountdown::remaining(uint32_t now) const
{
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to 0x2E8 is
    // 1000 ms, so 1 s. A search that outlasts the estimate shows 0, not a negative number.
    const uint32_t elapsed_s = (now - mark_tick) / 1000u;
    const int64_t left = static_cast<int64_t>(total_s) - static_cast<int64_t>(elapsed_s);
    return left < 0 ? 0 : static_cast<int32_t>(left);
}

TFSearch::TFSearch(TDsList &list, DeviceApi &api, QWidget *parent)
    : QDialog(parent), m_msg(new QLabel(tr("Searching for Sorvel..."), this)),
      m_enum_msg(new QLabel(this)), m_enum_list(new QTreeWidget(this)),
      m_stop_enum(new QPushButton(tr("&Stop"), this)), m_enum_timer(new QTimer(this)),
      m_list(list), m_api(api)
{
    setObjectName(QStringLiteral("FSearch"));
    setWindowTitle(tr("Searching"));
    setAccessibleDescription(tr("Counts the devices that answer the search; Stop ends it"));
    m_enum_list->setAccessibleName(tr("Devices found"));
    m_enum_list->setAccessibleDescription(tr("The devices that answered so far"));
    m_msg->setObjectName(QStringLiteral("m_msg"));
    m_enum_msg->setObjectName(QStringLiteral("m_enum_msg"));
    QFont bold = m_enum_msg->font();
    bold.setBold(true);
    m_enum_msg->setFont(bold);
    m_enum_list->setObjectName(QStringLiteral("m_enum_list"));
    m_enum_list->setRootIsDecorated(false);
    m_enum_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_enum_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_stop_enum->setObjectName(QStringLiteral("m_stop_enum"));
    m_enum_timer->setObjectName(QStringLiteral("m_enum_timer"));
    m_enum_timer->setInterval(100);

    // FormCreate: the five columns.
    static const int ids[] = {sid::no, sid::model, sid::lan_mac, sid::lan_ip, sid::wan_ip};
    // The ids, the width samples below and the texts of a row in show_found follow the same order
    // of five columns; change them together.
    add_columns(m_enum_list, columns_by_id(ids, 5));
    fit_columns(m_enum_list, {QStringLiteral("DDDD"), QLatin1String(kWidestModel),
                              QLatin1String(kWidestMac), QLatin1String(kWidestIp),
                              QLatin1String(kWidestIp)});

    connect(m_enum_timer, &QTimer::timeout, this, &TFSearch::m_enum_timerTimer);
    connect(m_stop_enum, &QPushButton::clicked, this, &TFSearch::m_stop_enumClick);

    auto *group = new QGroupBox(this);
    auto *inner = new QVBoxLayout(group);
    inner->addWidget(m_msg);
    inner->addWidget(m_enum_msg);
    inner->addWidget(m_enum_list);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_stop_enum);
    buttons->addStretch(1);
    inner->addLayout(buttons);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(group);
    resize(600, 320);
}

TFSearch::~TFSearch() = default;

void TFSearch::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A dialog that is hidden and shown again gets another show event, which must not start a
    // second search.
    if (!m_started) {
        m_started = true;
        FormShow();
    }
}

void TFSearch::FormShow()
{
    m_rows_shown = 0;
    m_enum_list->clear();
    // Emitted before the timer starts, so that no tick asks for the end of a search that has not
    // been requested yet.
    emit search_wanted();
    m_countdown.restart(m_retries, m_wait_ms, ui_tick_ms());
    m_enum_msg->setText(QString::asprintf(app_text(sid::search_countdown).toUtf8().constData(), 0,
                                          m_countdown.remaining(ui_tick_ms())));
    m_enum_timer->start();
}

void TFSearch::m_enum_timerTimer()
{
    // Whether it has ended first: a count read after the end is the last,
    // so the dialog never closes on a count the list does not get.
    const bool ended = m_list.ds_search_done();
    show_found(ui_tick_ms());
    if (ended) {
        // Set before accept(), which runs done(): there it keeps a search that has ended by itself
        // from being stopped.
        m_finished = true;
        accept();
    }
}

void TFSearch::show_found(uint32_t now)
{
    const int32_t found = m_list.ds_found_count();
    // The table text serves as a printf format and must take two ints, the count and then the
    // seconds left.
    m_enum_msg->setText(
        QString::asprintf(app_text(sid::search_countdown).toUtf8().constData(), found, m_countdown.remaining(now)));
    if (found != m_rows_shown) {
        m_countdown.restart(m_retries, m_wait_ms, now);
        QList<QTreeWidgetItem *> rows;
        // Only the new devices get a row: with 3 shown and 5 found, i runs over 3 and 4 and the
        // rows are numbered 4 and 5.
        for (int32_t i = m_rows_shown; i < found; ++i) {
            const _DSONEINFO *rec = m_list.ds_found_device(i);
            if (rec == nullptr)
                break;
            const DeviceRowTexts t = device_row_texts(m_api, ds_info(*rec));
            rows.append(new QTreeWidgetItem(
                QStringList{QString::number(i + 1), t.model, t.mac, t.lan_ip, t.wan_ip}));
        }
        m_enum_list->addTopLevelItems(rows);
    }
    const bool changed = found != m_rows_shown;
    // Updated before the signal, so that a slot reading m_rows_shown sees the new count; the
    // comparison above needs the old one.
    m_rows_shown = found;
    m_enum_msg->repaint();
    if (changed)
        emit found_changed(found);
}

void TFSearch::m_stop_enumClick()
{
    done(QDialog::Rejected);
}

void TFSearch::done(int r)
{
    // The dialog ends once: a late timer tick or a second close after Stop
    // must not finish it (and run the command's continuation) again.
    if (m_ended)
        return;
    // Set before stop_wanted is emitted, so that a slot which closes the dialog again returns at
    // the check above.
    m_ended = true;
    // Stop, or closing the window while the search runs, stops the search;
    // once stopped it takes no more devices, and the count shown last is
    // what the list gets.
    if (!m_finished) {
        // The stop comes before the last read; the other way round, a device found in between
        // would be missing from the count shown.
        emit stop_wanted();
        show_found(ui_tick_ms());
    }
    // The timer belongs to the dialog object and would go on ticking after the window is closed.
    m_enum_timer->stop();
    QDialog::done(r);
}

} // namespace sorvel

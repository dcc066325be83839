// The device list views of the main window: rebuilding the device rows from
// the shown list, the model summary, the status bar text, and sorting.
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <arpa/inet.h>
#include <algorithm>
#include <mutex>

#include "app_strings.h"
#include "device_api.h"
#include "device_text.h"
#include "ds_text.h"
#include "dslist.h"
#include "list_view.h"
#include "main_window.h"
#include "remembered_devices.h"
#include "row_filter.h"

namespace sorvel {

namespace {

// A device whose configuration could not be read: its lock state and
// addresses may be out of date, so the row says so and why.
void mark_not_loaded(QTreeWidgetItem &row, int32_t result)
{
    const QString status = row.text(kColStatus);
    const QString mark = TFMain::tr("Not loaded");
    row.setText(kColStatus, status.isEmpty() ? mark : status + QStringLiteral(", ") + mark);
    const QString why = TFMain::tr("The configuration could not be read: %1")
                            .arg(QCoreApplication::translate("results",
                                                             ds_result_text(result).c_str()));
    for (int c = 0; c < row.columnCount(); ++c)
        row.setToolTip(c, why);
}

} // namespace

int TFMain::lock_state(uint16_t flags)
{
    if ((flags & DSF_PROTECTED) == 0)
        return 0;
    return (flags & DSF_PW_ACCEPTED) == 0 ? 1 : 2;
}

void TFMain::rebuild_device_rows()
{
    const int32_t n = m_list.ds_show_count();
    // The selected devices stay selected across the rebuild.
    std::vector<std::string> selected;
    for (int pos : selected_positions()) {
        if (const _DSONEINFO *r = m_list.ds_device_at(pos))
            selected.push_back(mac_text(ds_info(*r).mac1));
    }
    m_ListView_search->clear();
    m_hidden_count = 0;

    QList<QTreeWidgetItem *> rows;
    rows.reserve(n);
    for (int32_t q = 0; q < n; ++q) {
        const _DSONEINFO *r = m_list.ds_device_at(q);
        if (r == nullptr)
            break;
        const _DSDEVICE info = ds_info(*r);
        bool hidden = false;
        for (int i = 0; i < m_filtered_count && i < static_cast<int>(m_filtered_models.size());
             ++i) {
            if (m_filtered_models[static_cast<size_t>(i)].id == info.id &&
                m_filtered_models[static_cast<size_t>(i)].model == info.model) {
                hidden = true;
                break;
            }
        }
        if (hidden) {
            ++m_hidden_count;
            continue;
        }
        auto *row = new ListRow;
        row->setText(kColNo, QString::number(q + 1));
        row->setData(kColNo, kRowDataRole, q);
        const int state = lock_state(r->flags.load(std::memory_order_acquire));
        row->setData(kColNo, kStateImageRole, state);
        row->setIcon(kColNo, m_lock_img[state]);
        const DeviceRowTexts t = device_row_texts(m_api, info);
        row->setText(kColModel, t.model);
        row->setText(kColMac, t.mac);
        row->setText(kColLanIp, t.lan_ip);
        row->setText(kColWanIp, t.wan_ip);
        QString status = is_remembered_row(*this, *r) ? tr("Fixed") : QString();
        const std::string mac = mac_text(info.mac1);
        for (const auto &[outcome_mac, text] : m_outcome_texts) {
            if (outcome_mac == mac)
                status = status.isEmpty() ? text : status + QStringLiteral(", ") + text;
        }
        row->setText(kColStatus, status);
        // Model has the spare width first; a long outcome cut in Status
        // reads whole in its tooltip.
        row->setToolTip(kColStatus, status);
        if (ds_has_flags(*r, DSF_LOAD_FAILED))
            mark_not_loaded(*row, r->load_result.load(std::memory_order_acquire));
        {
            std::lock_guard<std::mutex> g(r->lock);
            row->setText(kColFirmware,
                         QString::fromStdString(firmware_text(r->fw_info, sizeof r->fw_info)));
        }
        rows.append(row);
    }
    add_remembered_rows(*this, rows);
    m_ListView_search->addTopLevelItems(rows);
    apply_row_filter();
    fit_model_column();
    // The direction of the sort column survives the rebuild.
    apply_sort(m_ListView_search, m_sort_column, m_ListView_search->sort_tag(m_sort_column));
    if (!selected.empty())
        select_devices(selected);
    else
        update_actions();
}

void TFMain::apply_row_filter()
{
    const RowFilter filter(m_filter_box->text().toStdString());
    m_text_hidden_count = 0;
    for (int i = 0; i < m_ListView_search->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = m_ListView_search->topLevelItem(i);
        std::vector<std::string> cells;
        for (int c = kColModel; c <= kColFirmware; ++c)
            cells.push_back(row->text(c).toStdString());
        const bool hide = !filter.keeps(cells);
        row->setHidden(hide);
        if (hide) {
            row->setSelected(false);
            if (!row->data(kColNo, kRememberedRole).isValid())
                ++m_text_hidden_count;
        }
    }
}

void TFMain::fit_model_column()
{
    ReportListView *list = m_ListView_search;
    // The room a column's cells ask for (public through the base class).
    const QAbstractItemView *cells = list;
    QHeaderView *h = list->header();
    if (m_model_base_width <= 0 || h->isSectionHidden(kColModel))
        return;
    int last = -1;
    for (int v = h->count() - 1; v >= 0 && last < 0; --v) {
        if (!h->isSectionHidden(h->logicalIndex(v)))
            last = h->logicalIndex(v);
    }
    if (last < 0)
        return;
    // No column narrower than its caption: the fonts' widths of the
    // patterns can fall short of the header's (Status beside a shown
    // Firmware column, which then stretches as the last one).
    for (int c = 0; c < h->count(); ++c) {
        if (c != last && !h->isSectionHidden(c) && h->sectionSize(c) < h->sectionSizeHint(c))
            h->resizeSection(c, h->sectionSizeHint(c));
    }
    if (last == kColModel)
        return;   // the Model column stretches itself
    // Model takes what the other columns leave, up to its longest name and
    // never below its own width; the last column keeps its caption and
    // stretches over the rest. A long text in the last column (an outcome
    // in Status) is what gets cut then, not the model's name.
    int others = 0;
    for (int c = 0; c < h->count(); ++c) {
        if (c != last && c != kColModel && !h->isSectionHidden(c))
            others += h->sectionSize(c);
    }
    const int want = list->topLevelItemCount() > 0 ? cells->sizeHintForColumn(kColModel) + 6 : 0;
    const int last_needs = h->sectionSizeHint(last);
    const int room = list->viewport()->width() - others - last_needs;
    const int target = std::max(m_model_base_width, std::min(want, room));
    if (target != h->sectionSize(kColModel))
        h->resizeSection(kColModel, target);
}

void TFMain::rebuild_model_summary()
{
    m_models.clear();
    m_filtered_models.clear();
    m_filtered_count = 0;
    m_model_count = 0;
    // Every model the list holds, the devices kept from earlier searches by
    // address included, so that the filter can hide any listed row.
    const int32_t k = m_list.ds_show_count();
    if (k <= 0)
        return;
    m_models.reserve(static_cast<size_t>(k));
    for (int32_t i = 0; i < k; ++i) {
        const _DSONEINFO *r = m_list.ds_device_at(i);
        if (r == nullptr)
            continue;
        const _DSDEVICE info = ds_info(*r);
        const bool known = std::any_of(m_models.begin(), m_models.end(), [&](const _MODELINFO &m) {
            return m.id == info.id && m.model == info.model;
        });
        if (!known)
            m_models.push_back(_MODELINFO{info.id, info.model,
                                          q_model_text(m_api, info.id, info.model).toStdString()});
    }
    m_model_count = static_cast<int>(m_models.size());
}

void TFMain::update_status_text()
{
    // The report list counts its own rows.
    if (m_mode == DisplayMode::ip_report) {
        m_stat_bar->setText(tr("IP Address Report - %1 %2")
                                .arg(m_ListView_ip->topLevelItemCount())
                                .arg(app_text(sid::sorvels)));
        return;
    }
    // "Last search" is the last one whose result the list took; a running
    // search's count is its own, the one its dialog shows.
    QString text = status_bar_text(m_ListView_search->topLevelItemCount() - silent_row_count(*this),
                                   m_last_search.found, m_hidden_count, m_last_search.unknown);
    if (m_search_running_found >= 0)
        text += tr(", searching: %1 found so far").arg(m_search_running_found);
    if (m_text_hidden_count > 0)
        text += tr(", %1 not matching \"%2\"").arg(m_text_hidden_count).arg(m_filter_box->text());
    m_stat_bar->setText(text);
}

void TFMain::show_search_running(int found)
{
    m_search_running_found = found < 0 ? -1 : found;
    update_status_text();
}

void TFMain::show_search_ended(const SearchCounts &counts)
{
    m_last_search = counts;
    update_status_text();
}

void TFMain::apply_sort(ReportListView *list, int column, int tag)
{
    if (tag != kSortAscending && tag != kSortDescending)
        tag = kSortAscending;
    list->apply_sort(column, tag);
}

void TFMain::m_ListView_searchColumnClick(ReportListView *list, int column)
{
    const int tag = (list->sort_tag(column) + 1) % 2;
    if (list == m_ListView_search)
        m_sort_column = column;
    else
        m_ip_sort_column = column;
    apply_sort(list, column, tag);
}

namespace {

int sign(int64_t v)
{
    return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

int numeric_ip_compare(uint32_t a, uint32_t b)
{
    const uint32_t ha = ntohl(a);
    const uint32_t hb = ntohl(b);
    return ha > hb ? 1 : (ha < hb ? -1 : 0);
}

} // namespace

int TFMain::m_ListView_searchCompare(const QTreeWidgetItem &a, const QTreeWidgetItem &b,
                                     int column) const
{
    const int da = a.data(kColNo, kRowDataRole).toInt();
    const int db = b.data(kColNo, kRowDataRole).toInt();
    if (column == kColNo)
        return sign(static_cast<int64_t>(da) - db);
    if (column == kColLanIp || column == kColWanIp) {
        const _DSONEINFO *ra = m_list.ds_device_at(da);
        const _DSONEINFO *rb = m_list.ds_device_at(db);
        if (ra != nullptr && rb != nullptr) {
            const _DSDEVICE ia = ds_info(*ra);
            const _DSDEVICE ib = ds_info(*rb);
            return column == kColLanIp ? numeric_ip_compare(ia.ip1, ib.ip1)
                                       : numeric_ip_compare(ia.ip2, ib.ip2);
        }
    }
    return sign(a.text(column).localeAwareCompare(b.text(column)));
}

// The report list sorts on its row order, on its address columns as
// addresses, on signal, RSSI and count as numbers, and on the rest as text.
int TFMain::m_ListView_ipCompare(const QTreeWidgetItem &a, const QTreeWidgetItem &b,
                                 int column) const
{
    switch (column) {
    case 0:
        return sign(static_cast<int64_t>(a.data(0, kRowDataRole).toInt()) -
                    b.data(0, kRowDataRole).toInt());
    case 3:
    case 4:
        return numeric_ip_compare(parse_ip(a.text(column).toStdString(), false),
                                  parse_ip(b.text(column).toStdString(), false));
    case 6:
    case 7:
    case 8:
        return sign(static_cast<int64_t>(a.text(column).toLongLong()) -
                    b.text(column).toLongLong());
    default:
        return sign(a.text(column).localeAwareCompare(b.text(column)));
    }
}

} // namespace sorvel

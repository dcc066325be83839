/*
 * Provides the report list, its self-sorting rows and the helpers that set up and size columns. A
 * sort starts in apply_sort, which records the tag on the header item and calls sortItems; Qt then
 * compares rows through ListRow::operator<, which asks the list's compare. Rows must be ListRow
 * objects for a custom compare to take part. The column sizing helpers work on other item views
 * too, given the view and its header.
 */
#include "list_view.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <algorithm>

namespace sorvel {

namespace {

// Draws the grid lines of a report view around the standard cell.
class GridDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Draws the bottom and right edge of each cell; the neighbours above and to the left supply
    // the other two. The lines come after the standard painting, which would otherwise cover them
    // with the selection background.
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        painter->save();
        // A fifth of the way from the background to the text: light grey on
        // a light palette, dark grey on a dark one.
        const QColor base = option.palette.color(QPalette::Base);
        const QColor text = option.palette.color(QPalette::Text);
        // Black text on white gives 1.0 * 0.8 + 0.0 * 0.2 = 0.8 per channel; white on black gives
        // 0.2.
        painter->setPen(QColor::fromRgbF(base.redF() * 0.8f + text.redF() * 0.2f,
                                         base.greenF() * 0.8f + text.greenF() * 0.2f,
                                         base.blueF() * 0.8f + text.blueF() * 0.2f));
        const QRect r = option.rect;
        painter->drawLine(r.bottomLeft(), r.bottomRight());
        painter->drawLine(r.topRight(), r.bottomRight());
        // The painter is shared with the cells drawn next, so the pen must not leak out.
        painter->restore();
    }
};

} // namespace

ReportListView::ReportListView(QWidget *parent) : QTreeWidget(parent)
{
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);   // sorting follows the window's column-click rule
    setItemDelegate(new GridDelegate(this));
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(true);
    header()->setStretchLastSection(false);
}

// Without a custom compare the cells are compared as text, which puts "10" before "9"; numeric
// columns need set_compare. The result must ignore the sort direction, since Qt applies that
// itself.
int ReportListView::compare(const QTreeWidgetItem &a, const QTreeWidgetItem &b, int column) const
{
    if (compare_)
        return compare_(a, b, column);
    return a.text(column).localeAwareCompare(b.text(column));
}

int ReportListView::row_data(const QTreeWidgetItem &row) const
{
    return row.data(0, kRowDataRole).toInt();
}

// A column whose header carries no tag counts as kSortNone, not as 0, which would mean descending.
int ReportListView::sort_tag(int column) const
{
    const QVariant v = headerItem()->data(column, kSortTagRole);
    return v.isValid() ? v.toInt() : kSortNone;
}

void ReportListView::apply_sort(int column, int tag)
{
    QTreeWidgetItem *head = headerItem();
    for (int c = 0; c < columnCount(); ++c)
        head->setData(c, kSortTagRole, kSortNone);
    // An out-of-range column, such as -1, clears the tags and leaves the rows in their present
    // order.
    if (column < 0 || column >= columnCount())
        return;
    // Any tag but kSortAscending sorts descending, kSortNone included.
    head->setData(column, kSortTagRole, tag);
    // sortItems also moves the header's sort indicator to the column.
    sortItems(column, tag == kSortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

std::vector<int> ReportListView::selected_data() const
{
    std::vector<int> out;
    const int n = topLevelItemCount();
    for (int i = 0; i < n; ++i) {
        const QTreeWidgetItem *row = topLevelItem(i);
        // Hiding a row does not deselect it, so a selected row may be out of sight and has to be
        // skipped here.
        if (row->isSelected() && !row->isHidden())
            out.push_back(row_data(*row));
    }
    return out;
}

void ReportListView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_A && (event->modifiers() & Qt::ControlModifier)) {
        selectAll();
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void ReportListView::resizeEvent(QResizeEvent *event)
{
    QTreeWidget::resizeEvent(event);
    // Sent after the base class has laid out the view, so that receivers measure the new size.
    emit resized();
}

// Turns the three-way compare into "less than"; equal rows answer false both ways, as a sort
// requires. A row outside a ReportListView, or in no list at all, falls back to Qt's own
// comparison.
bool ListRow::operator<(const QTreeWidgetItem &other) const
{
    const auto *list = qobject_cast<const ReportListView *>(treeWidget());
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    if (list == nullptr)
        return QTreeWidgetItem::operator<(other);
    return list->compare(*this, other, column) < 0;
}

void add_columns(QTreeWidget *list, const std::vector<ColumnSpec> &columns)
{
    // The count is set first so that the sections exist when their widths are set below.
    list->setColumnCount(static_cast<int>(columns.size()));
    QTreeWidgetItem *head = list->headerItem();
    for (size_t i = 0; i < columns.size(); ++i) {
        const int c = static_cast<int>(i);
        // The captions are the string table's texts (app_strings.h).
        head->setText(c, QCoreApplication::translate("strings", columns[i].caption.c_str()));
        head->setData(c, kSortTagRole, columns[i].sort_tag);
        list->setColumnWidth(c, columns[i].width);
    }
}

namespace {

// Needs a non-empty string, as the first character is the starting candidate. A tie keeps the
// earlier one: with digits of equal width the result is '0'.
QChar widest_of(const QFontMetrics &metrics, const char *chars)
{
    QChar best = QLatin1Char(chars[0]);
    for (const char *c = chars; *c != 0; ++c) {
        if (metrics.horizontalAdvance(QLatin1Char(*c)) > metrics.horizontalAdvance(best))
            best = QLatin1Char(*c);
    }
    return best;
}

} // namespace

QString widest_text(const QFontMetrics &metrics, const QString &pattern)
{
    const QChar hex = widest_of(metrics, "0123456789ABCDEF");
    const QChar dec = widest_of(metrics, "0123456789");
    QString out = pattern;
    // Each character is replaced once, in place, so a 'D' put in for an 'H' is not taken for a
    // decimal placeholder afterwards. If 'D' is the widest hexadecimal digit, "HH:HH" becomes
    // "DD:DD".
    for (QChar &c : out) {
        if (c == QLatin1Char('H'))
            c = hex;
        else if (c == QLatin1Char('D'))
            c = dec;
        else if (c == QLatin1Char('n'))
            c = QLatin1Char('x');
    }
    return out;
}

// Takes for each visible column the largest of three widths: caption, pattern and the rows already
// present. The view must have its model by now, because the captions are read from it.
void fit_columns(QAbstractItemView *view, QHeaderView *header, const QStringList &patterns,
                 bool icon_first)
{
    const QStyle *st = view->style();
    const QFontMetrics cell(view->font());
    const QFontMetrics head(header->font());
    // A cell: the text between the item's margins and the grid line.
    const int cell_pad = 2 * (st->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1) + 6;
    // A caption: the header's margins and the sort arrow beside it.
    const int head_pad = 3 * st->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) +
                         st->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header) + 6;
    QAbstractItemModel *model = view->model();
    const int count = header->count();
    for (int c = 0; c < count; ++c) {
        if (header->isSectionHidden(c))
            continue;
        const QString caption = model->headerData(c, Qt::Horizontal).toString();
        int width = head.horizontalAdvance(caption) + head_pad;
        // A list of patterns shorter than the columns is allowed; the remaining columns are sized
        // without one.
        const QString pattern = c < patterns.size() ? patterns[c] : QString();
        if (!pattern.isEmpty()) {
            int text = cell.horizontalAdvance(widest_text(cell, pattern)) + cell_pad;
            if (c == 0 && icon_first) {
                // A view with no icon size of its own uses the style's small icon; the 4 pixels
                // are the gap before the text.
                const QSize icon = view->iconSize().isValid()
                                       ? view->iconSize()
                                       : QSize(st->pixelMetric(QStyle::PM_SmallIconSize),
                                               st->pixelMetric(QStyle::PM_SmallIconSize));
                text += icon.width() + 4;
            }
            width = std::max(width, text);
        }
        // Rows already there (the grid of a dialog) count too.
        width = std::max(width, view->sizeHintForColumn(c) + 6);
        header->resizeSection(c, width);
    }
    header->setStretchLastSection(true);
}

// Adds the sections at their current sizes, so a last column that is already stretched counts at
// its stretched width. The scroll bar's width is included even while none is shown.
int columns_width(const QAbstractItemView *view, const QHeaderView *header)
{
    int width = 0;
    for (int c = 0; c < header->count(); ++c) {
        if (!header->isSectionHidden(c))
            width += header->sectionSize(c);
    }
    return width + 2 * view->frameWidth() +
           view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
}

void fit_columns(QTreeWidget *list, const QStringList &patterns, bool icon_first)
{
    fit_columns(list, list->header(), patterns, icon_first);
}

} // namespace sorvel

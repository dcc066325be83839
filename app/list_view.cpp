/*
 * Shows rows in a flat tree widget with grid lines and sorts them through a comparison that can be
 * replaced. A sort starts in apply_sort, which tags one header column and calls sortItems; Qt then
 * compares rows with ListRow::operator<, which asks the owning list's compare for the current sort
 * column. The tags live in the header item, written by add_columns at set-up and by apply_sort
 * later. The integer stored in a row's column 0 ties it to its data, and selected_data returns
 * these integers for the selected rows.
 */
#include "list_view.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QStyledItemDelegate>

namespace sorvel {

namespace {

// Draws the grid lines of a report view around the standard cell.
class GridDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        // The standard cell goes first: a selection background painted after the lines would cover
        // them.
        QStyledItemDelegate::paint(painter, option, index);
        painter->save();
        painter->setPen(QColor(0xd4, 0xd0, 0xc8));
        const QRect r = option.rect;
        // A cell draws just its bottom and right edges, so neighbours do not double the line
        // between them.
        painter->drawLine(r.bottomLeft(), r.bottomRight());
        painter->drawLine(r.topRight(), r.bottomRight());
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
    // A column out of range, such as -1, leaves every tag cleared and the rows in their present
    // order.
    if (column < 0 || column >= columnCount())
        return;
    head->setData(column, kSortTagRole, tag);
    // sortItems also moves the header's sort indicator to the column.
    sortItems(column, tag == kSortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// Walks the rows from top to bottom, so the result is in display order, not click order: picking
// row 5 and then row 2 gives row 2's number first.
std::vector<int> ReportListView::selected_data() const
{
    std::vector<int> out;
    const int n = topLevelItemCount();
    for (int i = 0; i < n; ++i) {
        const QTreeWidgetItem *row = topLevelItem(i);
        if (row->isSelected())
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

bool ListRow::operator<(const QTreeWidgetItem &other) const
{
    const auto *list = qobject_cast<const ReportListView *>(treeWidget());
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    if (list == nullptr)
        return QTreeWidgetItem::operator<(other);
    // Strictly less: equal rows must compare false both ways, as sorting requires.
    return list->compare(*this, other, column) < 0;
}

void add_columns(QTreeWidget *list, const std::vector<ColumnSpec> &columns)
{
    list->setColumnCount(static_cast<int>(columns.size()));
    QTreeWidgetItem *head = list->headerItem();
    for (size_t i = 0; i < columns.size(); ++i) {
        const int c = static_cast<int>(i);
        head->setText(c, QString::fromStdString(columns[i].caption));
        head->setData(c, kSortTagRole, columns[i].sort_tag);
        list->setColumnWidth(c, columns[i].width);
    }
}

} // namespace sorvel

// The report-style list views of the program: whole-row multi-selection,
// grid lines, a custom compare for sorting, Ctrl+A, and the sort tags of the
// columns (kept on the header item).
#pragma once
#include <QFontMetrics>
#include <QStringList>
#include <QTreeWidget>
#include <functional>
#include <vector>

#include "ds_text.h"

namespace sorvel {

constexpr int kRowDataRole = Qt::UserRole;         // column 0: the row's data (an index)
constexpr int kStateImageRole = Qt::UserRole + 1;  // column 0: the state image index
constexpr int kSortTagRole = Qt::UserRole + 2;     // header item: the column's sort tag

// Sort tags of a column.
constexpr int kSortDescending = 0;
constexpr int kSortAscending = 1;
constexpr int kSortNone = 2;

class ReportListView : public QTreeWidget {
    Q_OBJECT
public:
    // Returns < 0, 0 or > 0 for rows a and b on a column, before the
    // direction is applied.
    using Compare = std::function<int(const QTreeWidgetItem &a, const QTreeWidgetItem &b, int column)>;

    explicit ReportListView(QWidget *parent = nullptr);

    void set_compare(Compare compare) { compare_ = std::move(compare); }
    int compare(const QTreeWidgetItem &a, const QTreeWidgetItem &b, int column) const;

    int sort_tag(int column) const;
    // Sets every column's tag to none, then column's tag to tag; shows the
    // sort indicator on that column and sorts the rows.
    void apply_sort(int column, int tag);

    // The row data values of the selected rows the list shows (a row hidden
    // by a filter is never a target), in the list's current order.
    std::vector<int> selected_data() const;
    int row_data(const QTreeWidgetItem &row) const;

signals:
    // The list changed its size (the window's columns follow it).
    void resized();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    Compare compare_;
};

// A row that sorts through its list's compare.
class ListRow : public QTreeWidgetItem {
public:
    ListRow() : QTreeWidgetItem(QTreeWidgetItem::UserType) {}
    bool operator<(const QTreeWidgetItem &other) const override;
};

// The widest value a column holds, as a pattern: 'H' stands for the widest
// hexadecimal digit of the view's font, 'D' for its widest decimal digit, 'n'
// for an average letter; other characters stand for themselves.
inline constexpr char kWidestMac[] = "HH:HH:HH:HH:HH:HH";
inline constexpr char kWidestIp[] = "DDD.DDD.DDD.DDD";
inline constexpr char kWidestModel[] = "HHHHHHHH,HHHH";   // an unknown model: its two ids
QString widest_text(const QFontMetrics &metrics, const QString &pattern);

// Sizes the columns of a list or grid from its font: each column as wide as
// the widest value of its pattern (an empty pattern: the caption only) and
// never narrower than its caption with room for the sort arrow; icon_first:
// column 0 also shows a state image. The last column stretches over the
// rest of the view.
void fit_columns(QAbstractItemView *view, QHeaderView *header, const QStringList &patterns,
                 bool icon_first = false);
void fit_columns(QTreeWidget *list, const QStringList &patterns, bool icon_first = false);
// The width a view needs to show every visible column without scrolling:
// the columns, its frame and its vertical scroll bar.
int columns_width(const QAbstractItemView *view, const QHeaderView *header);

// Gives a list these columns (caption, width, sort tag), replacing any others.
void add_columns(QTreeWidget *list, const std::vector<ColumnSpec> &columns);

} // namespace sorvel

/*
 * Keeps a checkable menu on a list's header for showing and hiding columns. install_column_menu
 * builds the menu once as a named child of the header; column_menu finds it by that name and
 * brings its texts, checks and enabled states up to date before each popup. The header's hidden
 * sections are the real state, and the actions only mirror it.
 */
#include "column_menu.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QTreeWidget>

namespace sorvel {

namespace {

int visible_columns(const QHeaderView *header)
{
    int n = 0;
    for (int c = 0; c < header->count(); ++c)
        n += header->isSectionHidden(c) ? 0 : 1;
    return n;
}

} // namespace

QMenu *column_menu(QTreeWidget *list)
{
    auto *menu = list->header()->findChild<QMenu *>(QStringLiteral("column_menu"),
                                                    Qt::FindDirectChildrenOnly);
    // Null means that install_column_menu was not run for this list.
    if (menu == nullptr)
        return nullptr;
    QHeaderView *header = list->header();
    const QList<QAction *> items = menu->actions();
    for (int c = 0; c < items.size() && c < header->count(); ++c) {
        QAction *a = items[c];
        a->setText(list->headerItem()->text(c));
        // When this changes the check it emits toggled, but the handler then finds the column
        // already in that state and returns, so a refresh neither hides a column nor calls
        // changed.
        a->setChecked(!header->isSectionHidden(c));
        // The last visible column stays.
        a->setEnabled(header->isSectionHidden(c) || visible_columns(header) > 1);
    }
    return menu;
}

void install_column_menu(QTreeWidget *list, std::function<void()> changed)
{
    QHeaderView *header = list->header();
    auto *menu = new QMenu(header);
    menu->setObjectName(QStringLiteral("column_menu"));
    for (int c = 0; c < list->columnCount(); ++c) {
        auto *a = menu->addAction(list->headerItem()->text(c));
        a->setObjectName(QStringLiteral("column_%1").arg(c));
        a->setCheckable(true);
        QObject::connect(a, &QAction::toggled, list, [list, c, changed](bool on) {
            QHeaderView *h = list->header();
            // Hidden and on being different means the header already agrees with the action, for
            // example hidden false and on true.
            if (h->isSectionHidden(c) != on)
                return;
            // Checked again here because the enabled states are only as recent as the last
            // column_menu call.
            if (!on && visible_columns(h) <= 1)
                return;
            h->setSectionHidden(c, !on);
            if (changed)
                changed();
        });
    }
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(header, &QWidget::customContextMenuRequested, list,
                     [list, header](const QPoint &pos) {
                         if (QMenu *m = column_menu(list))
                             m->popup(header->mapToGlobal(pos));
                     });
}

} // namespace sorvel

// Access without a mouse and with assistive technology: every widget of the
// main window and of each dialog that takes the keyboard focus has an
// accessible name; lists, fields, tool buttons and dialogs have a description
// as well; in each dialog every control is reached with Tab, Enter presses a
// default button and Escape closes it.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>
#include <functional>
#include <memory>

#include "about_box.h"
#include "acl_dialog.h"
#include "acl_rule_dialog.h"
#include "addip_dialog.h"
#include "assignip_dialog.h"
#include "batch.h"
#include "fake_api.h"
#include "filter_dialog.h"
#include "every_dialog.h"
#include "gui_harness.h"
#include "help_window.h"
#include "iploc_form.h"
#include "load_stat_dialog.h"
#include "locate_dialog.h"
#include "log_window.h"
#include "op_log.h"
#include "option_dialog.h"
#include "pass_dialog.h"
#include "search_dialog.h"
#include "upgrade_file_dialog.h"
#include "upgrade_status_dialog.h"

using namespace sorvel;
using namespace sorvel::test;

namespace {

constexpr uint32_t kModelId = 0x80005100;
constexpr uint16_t kModel = 0x0001;

QString accessible_text(QWidget *w, QAccessible::Text what)
{
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
    return a != nullptr ? a->text(what).trimmed() : QString();
}

QString describe(QWidget *w)
{
    return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(w->metaObject()->className()),
                                          w->objectName());
}

// The widgets a user works with: those that take the focus, less the parts
// that belong to a compound widget (the line edit of a combo box, the
// viewport of a list) or to a popup of their own (a combo box's list).
std::vector<QWidget *> controls(QWidget *root)
{
    std::vector<QWidget *> out;
    for (QWidget *w : root->findChildren<QWidget *>()) {
        if (w->focusPolicy() == Qt::NoFocus || w->window() != root->window())
            continue;
        if (qobject_cast<QComboBox *>(w->parentWidget()) != nullptr)
            continue;
        out.push_back(w);
    }
    return out;
}

bool wants_description(QWidget *w)
{
    return qobject_cast<QAbstractItemView *>(w) != nullptr || qobject_cast<QLineEdit *>(w) != nullptr ||
           qobject_cast<QToolButton *>(w) != nullptr;
}

QStringList unnamed(QWidget *root)
{
    QStringList faults;
    if (accessible_text(root, QAccessible::Name).isEmpty())
        faults << describe(root) + QStringLiteral(": no name");
    if (qobject_cast<QDialog *>(root) != nullptr &&
        accessible_text(root, QAccessible::Description).isEmpty())
        faults << describe(root) + QStringLiteral(": no description");
    for (QWidget *w : controls(root)) {
        if (accessible_text(w, QAccessible::Name).isEmpty())
            faults << describe(w) + QStringLiteral(": no name");
        else if (wants_description(w) && accessible_text(w, QAccessible::Description).isEmpty())
            faults << describe(w) + QStringLiteral(" (") + accessible_text(w, QAccessible::Name) +
                          QStringLiteral("): no description");
    }
    return faults;
}

} // namespace

class TestGuiAccess : public QObject {
    Q_OBJECT
private slots:
    void init();
    void mainWindowControlsAreNamed();
    void dialogsAreNamed_data();
    void dialogsAreNamed();
    void dialogsWorkFromTheKeyboard_data();
    void dialogsWorkFromTheKeyboard();

private:
    void dialog_rows();
    DialogNeeds needs_;
};

void TestGuiAccess::init()
{
    needs_.api = std::make_unique<FakeApi>();
    ModelInfo plain;
    plain.name = "Sorvel 5101";
    needs_.api->add_model(kModel, plain, kModelId);
    needs_.api->answers = {make_dev("192.0.2.10", 1, kModel, kModelId)};
}

void TestGuiAccess::mainWindowControlsAreNamed()
{
    WindowHarness h(*needs_.api);
    QVERIFY(h.broadcast());
    const QStringList faults = unnamed(h.win.get());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

void TestGuiAccess::dialog_rows()
{
    QTest::addColumn<DialogMaker>("make");
    add_dialog_rows(needs_);
}

void TestGuiAccess::dialogsAreNamed_data()
{
    dialog_rows();
}

void TestGuiAccess::dialogsAreNamed()
{
    QFETCH(DialogMaker, make);
    WindowHarness h(*needs_.api);
    QVERIFY(h.broadcast());
    QVERIFY(h.list->ds_device_at(0) != nullptr);
    std::unique_ptr<QDialog> dlg(make(h));
    dlg->show();
    const QStringList faults = unnamed(dlg.get());
    dlg->hide();
    dlg.reset();
    needs_.batch.reset();
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

void TestGuiAccess::dialogsWorkFromTheKeyboard_data()
{
    dialog_rows();
}

void TestGuiAccess::dialogsWorkFromTheKeyboard()
{
    QFETCH(DialogMaker, make);
    WindowHarness h(*needs_.api);
    QVERIFY(h.broadcast());
    std::unique_ptr<QDialog> dlg(make(h));
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));

    // Every control that is shown and enabled takes the focus from Tab; of a
    // group of exclusive radio buttons, the checked one does (the arrow keys
    // move within the group).
    QStringList faults;
    for (QWidget *w : controls(dlg.get())) {
        auto *button = qobject_cast<QAbstractButton *>(w);
        if (button != nullptr && button->autoExclusive() && !button->isChecked())
            continue;
        // A label whose text the mouse may select is no control.
        if (qobject_cast<QLabel *>(w) != nullptr)
            continue;
        if (w->isVisibleTo(dlg.get()) && w->isEnabled() && !(w->focusPolicy() & Qt::TabFocus))
            faults << describe(w) + QStringLiteral(": not reached with Tab");
    }
    // Enter presses a default button where the dialog offers a choice (a
    // progress dialog's lone Cancel is left to Escape, so that Enter never
    // stops a run).
    const QList<QPushButton *> buttons = dlg->findChildren<QPushButton *>();
    if (buttons.size() > 1 &&
        std::none_of(buttons.begin(), buttons.end(), [](QPushButton *b) { return b->isDefault(); }))
        faults << describe(dlg.get()) + QStringLiteral(": no default button");

    // Escape closes it.
    QTest::keyClick(dlg.get(), Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!dlg->isVisible(), 2000);
    dlg.reset();
    needs_.batch.reset();
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

QTEST_MAIN(TestGuiAccess)
#include "test_gui_access.moc"

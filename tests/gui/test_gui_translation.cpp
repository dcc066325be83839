// The window in German: started with LANGUAGE=de and LANG=de_DE.UTF-8 (see
// CMakeLists.txt), it loads the German translation the build made, and its
// menus, tool bar, status bar and dialogs speak German, with the accelerators
// of each menu still unique.
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolBar>
#include <QtTest>
#include <map>

#include "ds_text.h"
#include "fake_api.h"
#include "gui_harness.h"
#include "option_dialog.h"
#include "search_dialog.h"
#include "translation.h"
#include "vuve.h"

using namespace sorvel;
using namespace sorvel::test;

class TestGuiTranslation : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void menusAndToolBarInGerman_data();
    void menusAndToolBarInGerman();
    void stringTableTextsInGerman();
    void acceleratorsStayUniqueInEachMenu();
    void dialogInGerman();
    void countdownKeepsItsNumbers();

private:
    FakeApi api_;
    QString loaded_;
};

void TestGuiTranslation::initTestCase()
{
    QCOMPARE(qgetenv("LANGUAGE"), QByteArray("de"));
    loaded_ = install_translation(*QCoreApplication::instance());
    QVERIFY2(loaded_.endsWith(QStringLiteral("sorvel-search_de.qm")), qPrintable(loaded_));
}

void TestGuiTranslation::menusAndToolBarInGerman_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("german");
    QTest::newRow("File > Exit") << "m_menu_exit" << "&Beenden";
    QTest::newRow("Function > Search") << "m_menu_brdc" << "&Suchen";
    QTest::newRow("Function > Search IP") << "m_menu_byip" << "&IP suchen";
    QTest::newRow("Function > Assign IP") << "massignipaction1" << "IP &zuweisen";
    QTest::newRow("Function > Un-Lock") << "UnLock1" << "E&ntsperren";
    QTest::newRow("Function > Upgrade") << "FirmwareUpgrade1" << "&Firmware aktualisieren";
    QTest::newRow("Function > Options") << "m_menu_options" << "O&ptionen";
    QTest::newRow("context menu > Locate") << "Locate1" << "&Orten";
    QTest::newRow("Help > About") << "m_about_menu" << "Über";
    QTest::newRow("tool bar Search") << "m_tool_bar_brdc" << "Suchen";
    QTest::newRow("tool bar Assign IP") << "m_tool_bar_assign" << "IP zuweisen";
}

void TestGuiTranslation::menusAndToolBarInGerman()
{
    QFETCH(QString, item);
    QFETCH(QString, german);
    WindowHarness h(api_);
    QAction *a = h.win->item(item);
    QVERIFY2(a != nullptr, qPrintable(item));
    QCOMPARE(a->text().section(QLatin1Char('\t'), 0, 0), german);
}

void TestGuiTranslation::stringTableTextsInGerman()
{
    WindowHarness h(api_);
    QStringList menus;
    for (QAction *a : h.win->menuBar()->actions())
        menus << a->text();
    QCOMPARE(menus.mid(0, 2), (QStringList{QStringLiteral("&Datei"), QStringLiteral("F&unktion")}));
    QVERIFY2(menus.contains(QStringLiteral("&Hilfe")), qPrintable(menus.join(u' ')));
    // The list's column captions and the status bar are the string table's.
    QStringList captions;
    for (int c = 0; c < h.rows()->columnCount(); ++c)
        captions << h.rows()->headerItem()->text(c);
    QCOMPARE(captions.mid(0, 3), (QStringList{QStringLiteral("Nr."), QStringLiteral("Modell"),
                                              QStringLiteral("LAN-MAC-Adresse")}));
    QCOMPARE(h.win->m_stat_bar->text(), QStringLiteral("Suchergebnis - 0 Sorvel"));
    QCOMPARE(QApplication::translate("strings", "Invalid IP Address."),
             QStringLiteral("Ungültige IP-Adresse."));
    // The words of a device step's result, in failure messages and tool tips.
    QCOMPARE(QApplication::translate("results", ds_result_text(VUVE_ERR_TIMEOUT).c_str()),
             QStringLiteral("keine Antwort (Zeitüberschreitung)"));
}

void TestGuiTranslation::acceleratorsStayUniqueInEachMenu()
{
    WindowHarness h(api_);
    std::vector<QMenu *> menus = {h.win->m_pop_menu};
    for (QAction *a : h.win->menuBar()->actions())
        if (a->menu() != nullptr)
            menus.push_back(a->menu());
    // The menu bar's own titles share one set of accelerators too.
    std::vector<std::pair<QString, QList<QAction *>>> sets = {
        {QStringLiteral("menu bar"), h.win->menuBar()->actions()}};
    for (QMenu *m : menus)
        sets.emplace_back(m->title().isEmpty() ? m->objectName() : m->title(), m->actions());
    for (const auto &[where, actions] : sets) {
        std::map<QChar, QString> taken;
        for (QAction *a : actions) {
            const QString text = a->text().section(QLatin1Char('\t'), 0, 0);
            const qsizetype at = QString(text).replace(QStringLiteral("&&"), QStringLiteral("__"))
                                     .indexOf(QLatin1Char('&'));
            if (a->isSeparator() || at < 0 || at + 1 >= text.size())
                continue;
            const QChar key = text.at(at + 1).toLower();
            const auto [it, fresh] = taken.emplace(key, text);
            QVERIFY2(fresh, qPrintable(QStringLiteral("%1: \"%2\" and \"%3\" share &%4")
                                           .arg(where, it->second, text, key)));
        }
    }
}

void TestGuiTranslation::dialogInGerman()
{
    WindowHarness h(api_);
    h.win->item(QStringLiteral("m_menu_options"))->trigger();
    TFOption *dlg = h.win->findChild<TFOption *>();
    QVERIFY(dlg != nullptr && dlg->isVisible());
    QCOMPARE(dlg->windowTitle(), QStringLiteral("Suchoptionen"));
    QStringList buttons;
    for (QPushButton *b : dlg->findChildren<QPushButton *>())
        buttons << b->text();
    QVERIFY2(buttons.contains(QStringLiteral("Abbrechen")), qPrintable(buttons.join(u',')));
    QVERIFY2(!buttons.contains(QStringLiteral("Cancel")), qPrintable(buttons.join(u',')));
    dlg->reject();
}

// The search dialog's countdown is a printf format of the string table: the
// German one must take the same numbers in the same order.
void TestGuiTranslation::countdownKeepsItsNumbers()
{
    WindowHarness h(api_);
    TFSearch search(*h.list, api_, h.win.get());
    search.show();
    const QString text = search.m_enum_msg->text();
    static const QRegularExpression german(
        QStringLiteral("^0 Sorvel gefunden, noch \\d+ Sekunde\\(n\\)\\.$"));
    QVERIFY2(german.match(text).hasMatch(), qPrintable(text));
    search.hide();
}

QTEST_MAIN(TestGuiTranslation)
#include "test_gui_translation.moc"

// The window in German: started with LANGUAGE=de and LANG=de_DE.UTF-8 (see
// CMakeLists.txt), it loads the German translation the build made, and its
// menus, tool bar, status bar and dialogs speak German, with the accelerators
// of each menu still unique.
#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTranslator>
#include <QTreeWidget>
#include <QRegularExpression>
#include <QToolBar>
#include <QtTest>
#include <functional>
#include <map>
#include <memory>

#include "batch_report.h"
#include "ds_text.h"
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
#include "iploc_form.h"
#include "load_stat_dialog.h"
#include "locate_dialog.h"
#include "log_window.h"
#include "op_log.h"
#include "option_dialog.h"
#include "pass_dialog.h"
#include "outcome.h"
#include "search_dialog.h"
#include "translation.h"
#include "upgrade_file_dialog.h"
#include "upgrade_status_dialog.h"
#include "vuve.h"
#include "vuve_defs.h"

using namespace sorvel;
using namespace sorvel::test;

namespace {

// Puts a mark before every text that goes through the translation, so that
// a text the window shows without it stands out.
const QString kMark = QStringLiteral("\u00bb");

class MarkingTranslator : public QTranslator {
public:
    QString translate(const char *, const char *source, const char *, int) const override
    {
        return kMark + QString::fromUtf8(source);
    }
    bool isEmpty() const override { return false; }
};

// The texts a user reads or hears on a widget and everything in it: titles,
// captions, tool tips, accessible names and descriptions, column captions,
// placeholders and the items of its actions and menus.
QStringList shown_texts(QWidget *top)
{
    QStringList texts;
    QList<QWidget *> widgets = top->findChildren<QWidget *>();
    widgets.prepend(top);
    for (QWidget *w : widgets) {
        texts << w->windowTitle() << w->toolTip() << w->statusTip() << w->accessibleName()
              << w->accessibleDescription();
        if (auto *l = qobject_cast<QLabel *>(w))
            texts << l->text();
        if (auto *b = qobject_cast<QAbstractButton *>(w))
            texts << b->text();
        if (auto *e = qobject_cast<QLineEdit *>(w))
            texts << e->placeholderText();
        if (auto *g = qobject_cast<QGroupBox *>(w))
            texts << g->title();
        if (auto *m = qobject_cast<QMenu *>(w))
            texts << m->title();
        if (auto *t = qobject_cast<QTreeWidget *>(w))
            for (int c = 0; c < t->columnCount(); ++c)
                texts << t->headerItem()->text(c) << t->headerItem()->toolTip(c);
    }
    for (QAction *a : top->findChildren<QAction *>())
        texts << a->text() << a->toolTip() << a->statusTip() << a->iconText();
    return texts;
}

// The texts among them that have words but did not pass the translation.
QStringList untranslated(const QStringList &texts)
{
    static const QRegularExpression words(QStringLiteral("[A-Za-z]{2,}"));
    QStringList out;
    for (const QString &t : texts)
        if (!t.contains(kMark) && words.match(t).hasMatch() && !out.contains(t))
            out << t;
    return out;
}

} // namespace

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
    void everyShownTextIsTranslated_data();
    void everyShownTextIsTranslated();

private:
    FakeApi api_;
    QString loaded_;
    DialogNeeds needs_;   // the scan's interface and what its dialogs hold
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
    QTest::newRow("Help > About") << "m_about_menu" << "Ü&ber";
    QTest::newRow("File > Export List") << "m_menu_export" << "Liste &exportieren …";
    QTest::newRow("File > Back Up Settings") << "m_menu_backup_settings"
                                             << "Einstellungen &sichern …";
    QTest::newRow("File > Restore Settings") << "m_menu_restore_settings"
                                             << "Einstellungen &wiederherstellen …";
    QTest::newRow("Function > Configure ACL") << "m_menu_setaccess" << "&ACL konfigurieren";
    QTest::newRow("context menu > Forget Device") << "m_pop_menu_forget" << "Gerät &vergessen";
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
    // A device's outcome after a batch, as the Status column shows it: the
    // device core's marked words and phrase, each in German.
    DeviceOutcome sent;
    sent.kind = Outcome::interrupted;
    sent.last_acknowledged = DS_STEP_SET_ACL;
    QCOMPARE(outcome_status_text(sent),
             QStringLiteral("Unterbrochen: Liste gesendet; nicht gespeichert"));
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

void TestGuiTranslation::everyShownTextIsTranslated_data()
{
    QTest::addColumn<DialogMaker>("make");
    QTest::newRow("main window") << DialogMaker{};
    add_dialog_rows(needs_);
}

// With every translated text marked, no widget, action or column caption of
// the window (one device listed) and its dialogs shows an English text that
// skipped the translation. The device's own data (its model name) is no
// window text.
void TestGuiTranslation::everyShownTextIsTranslated()
{
    QFETCH(DialogMaker, make);
    needs_.api = std::make_unique<FakeApi>();
    ModelInfo plain;
    plain.name = "Sorvel 5101";
    needs_.api->add_model(0x0001, plain, 0x80005100);
    needs_.api->answers = {make_dev("192.0.2.10", 1, 0x0001, 0x80005100)};
    MarkingTranslator marking;
    QVERIFY(QCoreApplication::installTranslator(&marking));
    QStringList texts;
    {
        WindowHarness h(*needs_.api);
        QVERIFY(h.broadcast());
        QVERIFY(h.list->ds_device_at(0) != nullptr);
        std::unique_ptr<QDialog> dlg(make ? make(h) : nullptr);
        if (dlg)
            dlg->show();
        texts = shown_texts(dlg ? static_cast<QWidget *>(dlg.get()) : h.win.get());
        if (dlg)
            dlg->hide();
        dlg.reset();
        needs_.batch.reset();   // before the device list it works on
    }
    QCoreApplication::removeTranslator(&marking);
    QVERIFY2(texts.join(QString()).contains(kMark), "the marking translator took no text");
    QStringList left = untranslated(texts);
    left.removeAll(QStringLiteral("Sorvel 5101"));
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QStringLiteral(" | "))));
}

QTEST_MAIN(TestGuiTranslation)
#include "test_gui_translation.moc"

// View > Theme: Dark and Light draw with Fusion and their palettes, System
// brings back the look the program started with, and the choice is kept in
// the layout file; every tool-bar picture keeps a readable contrast on the
// window colour of both palettes.
#include <QAction>
#include <QApplication>
#include <QPainter>
#include <QSettings>
#include <QStyle>
#include <QToolBar>
#include <QtTest>
#include <algorithm>
#include <cmath>

#include "fake_api.h"
#include "gui_harness.h"
#include "theme.h"

using namespace sorvel;
using namespace sorvel::test;

namespace {

double luminance(QColor c)
{
    auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(QColor a, QColor b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The best contrast any clearly drawn pixel of the picture has against the
// background it is drawn on.
double best_contrast(const QIcon &icon, QColor background)
{
    QImage img(24, 24, QImage::Format_ARGB32);
    img.fill(background);
    {
        QPainter p(&img);
        icon.paint(&p, img.rect());
    }
    QImage alpha(24, 24, QImage::Format_ARGB32);
    alpha.fill(Qt::transparent);
    {
        QPainter p(&alpha);
        icon.paint(&p, alpha.rect());
    }
    double best = 1.0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(alpha.pixel(x, y)) >= 128)
                best = std::max(best, contrast(img.pixelColor(x, y), background));
    return best;
}

} // namespace

class TestGuiTheme : public QObject {
    Q_OBJECT
private slots:
    void choiceIsAppliedAndKept();
    void systemFollowsTheDesktopAgainAfterAnotherTheme();
    void toolBarPicturesReadableOnBoth_data();
    void toolBarPicturesReadableOnBoth();

private:
    FakeApi api_;
};

void TestGuiTheme::choiceIsAppliedAndKept()
{
    const QString start_style = QApplication::style()->name();
    const QPalette start_palette = QApplication::palette();
    WindowHarness h(api_);
    auto *system = h.win->findChild<QAction *>(QStringLiteral("m_theme_system"));
    auto *light = h.win->findChild<QAction *>(QStringLiteral("m_theme_light"));
    auto *dark = h.win->findChild<QAction *>(QStringLiteral("m_theme_dark"));
    QVERIFY(system != nullptr && light != nullptr && dark != nullptr);
    QVERIFY(system->isChecked());
    QCOMPARE(load_theme(h.win->settings()), Theme::system);

    dark->trigger();
    QVERIFY(dark->isChecked() && !system->isChecked());
    QCOMPARE(QApplication::style()->name(), QStringLiteral("fusion"));
    QVERIFY(is_dark(QApplication::palette()));
    QTRY_VERIFY(is_dark(h.win->palette()));
    QCOMPARE(load_theme(h.win->settings()), Theme::dark);

    light->trigger();
    QVERIFY(!is_dark(QApplication::palette()));
    QCOMPARE(QApplication::palette().color(QPalette::Window), light_palette().color(QPalette::Window));
    QCOMPARE(load_theme(h.win->settings()), Theme::light);

    system->trigger();
    QCOMPARE(QApplication::style()->name(), start_style);
    QCOMPARE(QApplication::palette().color(QPalette::Window), start_palette.color(QPalette::Window));
    QCOMPARE(QApplication::palette().color(QPalette::Text), start_palette.color(QPalette::Text));
    QCOMPARE(load_theme(h.win->settings()), Theme::system);

    // A stored name read back; anything else is System.
    for (const auto &[stored, theme] : {std::pair{"dark", Theme::dark}, std::pair{"Light", Theme::light},
                                       std::pair{"system", Theme::system},
                                       std::pair{"purple", Theme::system}}) {
        QSettings(h.win->settings().layout_file(), QSettings::IniFormat)
            .setValue(QStringLiteral("View/Theme"), QString::fromLatin1(stored));
        QCOMPARE(load_theme(h.win->settings()), theme);
    }
}

// The desktop changes its look while System is on: its platform theme (no
// palette of the program's own) or its integration, which sets the
// program's palette itself. Dark and then System again bring back what the
// desktop shows now, not what it showed when the program started, and leave
// the palette to the platform theme where the desktop had left it there.
void TestGuiTheme::systemFollowsTheDesktopAgainAfterAnotherTheme()
{
    WindowHarness h(api_);
    auto *system = h.win->findChild<QAction *>(QStringLiteral("m_theme_system"));
    auto *dark = h.win->findChild<QAction *>(QStringLiteral("m_theme_dark"));
    QVERIFY(system != nullptr && dark != nullptr);
    system->trigger();
    QPalette tinted = light_palette();
    tinted.setColor(QPalette::Window, QColor(0xd0, 0xe0, 0xf0));
    tinted.setColor(QPalette::Base, QColor(0xf4, 0xf8, 0xfc));
    const struct {
        const char *desktop;
        bool own_palette;   // the desktop's integration set the palette
    } changes[] = {{"tinted", true}, {"platform theme", false}, {"tinted again", true}};
    for (const auto &c : changes) {
        QApplication::setPalette(c.own_palette ? tinted : QPalette());
        const QPalette desktop = QApplication::palette();
        dark->trigger();
        QVERIFY(is_dark(QApplication::palette()));
        system->trigger();
        QVERIFY(system->isChecked());
        QCOMPARE(QApplication::palette().color(QPalette::Window), desktop.color(QPalette::Window));
        QCOMPARE(QApplication::palette().color(QPalette::Base), desktop.color(QPalette::Base));
        QCOMPARE(QCoreApplication::testAttribute(Qt::AA_SetPalette), c.own_palette);
        QTRY_COMPARE(h.win->palette().color(QPalette::Window), desktop.color(QPalette::Window));
    }
    QApplication::setPalette(QPalette());
}

void TestGuiTheme::toolBarPicturesReadableOnBoth_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void TestGuiTheme::toolBarPicturesReadableOnBoth()
{
    QFETCH(bool, dark);
    const QColor window = (dark ? dark_palette() : light_palette()).color(QPalette::Window);
    WindowHarness h(api_);
    int pictures = 0;
    QStringList faults;
    for (QAction *a : h.win->m_tool_bar->actions()) {
        if (a->isSeparator() || a->icon().isNull())
            continue;
        ++pictures;
        const double best = best_contrast(a->icon(), window);
        if (best < 3.0)
            faults << QStringLiteral("%1 (%2): best contrast %3:1 on %4")
                          .arg(a->objectName(), a->text())
                          .arg(best, 0, 'f', 2)
                          .arg(window.name());
    }
    QVERIFY(pictures > 0);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

QTEST_MAIN(TestGuiTheme)
#include "test_gui_theme.moc"

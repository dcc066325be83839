/*
 * Switches the whole application between the desktop's own look and two fixed palettes on the
 * Fusion style, and remembers the choice in the layout file. apply_theme is the centre: it
 * compares the wanted theme with the one in force, kept in a static, and saves the desktop's style
 * and palette before leaving System so that they can be put back. The menu's actions call it and
 * then store the name. Separately, toolbar icons can be given a light edge so that dark pictures
 * stay visible on a dark window.
 */
#include "theme.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCoreApplication>
#include <QMenu>
#include <QImage>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>
#include <QToolBar>
#include <algorithm>

#include "settings_store.h"

namespace sorvel {

namespace {

const QString kThemeKey = QStringLiteral("View/Theme");

struct DesktopLook {
    QString style;
    QPalette palette;
};

// A static inside the function is built at the first call, so no palette is made during static
// initialisation. It holds nothing useful until note_desktop_look has run, and apply_theme reads
// it for System only after that.
DesktopLook &desktop_look()
{
    static DesktopLook look;
    return look;
}

Theme &applied()
{
    static Theme theme = Theme::system;
    return theme;
}

// The desktop's look as it is now. Noted each time System is left, so that
// System brings back what the desktop shows by then: it may have changed
// its look while System was on.
void note_desktop_look()
{
    DesktopLook &look = desktop_look();
    // The style is kept by name, since QApplication deletes the old style object when another is
    // set.
    look.style = QApplication::style()->name();
    look.palette = QApplication::palette();
}

// The picture at one size over an edge one pixel wide of a light grey.
QPixmap with_light_edge(const QIcon &icon, int size, QIcon::Mode mode)
{
    // The ratio of 1.0 makes size count real pixels. An icon may return a smaller picture than
    // asked for, so the code below goes by src.size() and not by size.
    const QImage src = icon.pixmap(QSize(size, size), 1.0, mode)
                           .toImage()
                           .convertToFormat(QImage::Format_ARGB32);
    QImage out(src.size(), QImage::Format_ARGB32);
    out.fill(Qt::transparent);
    const QColor edge(0xf2, 0xf2, 0xf2);
    for (int y = 0; y < src.height(); ++y) {
        for (int x = 0; x < src.width(); ++x) {
            // Takes the strongest alpha among the pixel and its eight neighbours, which widens the
            // shape by one pixel. A clear pixel beside an opaque one gets 255 * 3 / 4 = 191; one
            // with only clear neighbours stays at 0. The canvas does not grow, so a shape that
            // touches the border has no edge on that side.
            int alpha = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (src.valid(x + dx, y + dy))
                        alpha = std::max(alpha, qAlpha(src.pixel(x + dx, y + dy)));
            QColor c = edge;
            c.setAlpha(alpha * 3 / 4);
            out.setPixelColor(x, y, c);
        }
    }
    // Drawn last, so the grey shows only where the picture is clear or partly clear.
    QPainter p(&out);
    p.drawImage(0, 0, src);
    p.end();
    return QPixmap::fromImage(out);
}

} // namespace

QString theme_name(Theme theme)
{
    switch (theme) {
    case Theme::system:
        return QStringLiteral("system");
    case Theme::light:
        return QStringLiteral("light");
    case Theme::dark:
        return QStringLiteral("dark");
    }
    // Reached only by a value outside the enumeration.
    return QStringLiteral("system");
}

Theme theme_from_name(const QString &name)
{
    // Case and outer spaces do not matter. An unknown or empty name, as from a file without the
    // key, means System.
    const QString n = name.trimmed().toLower();
    if (n == QLatin1String("light"))
        return Theme::light;
    if (n == QLatin1String("dark"))
        return Theme::dark;
    return Theme::system;
}

Theme load_theme(const SettingsStore &settings)
{
    QSettings s(settings.layout_file(), QSettings::IniFormat);
    return theme_from_name(s.value(kThemeKey).toString());
}

void save_theme(const SettingsStore &settings, Theme theme)
{
    QSettings s(settings.layout_file(), QSettings::IniFormat);
    s.setValue(kThemeKey, theme_name(theme));
}

QPalette light_palette()
{
    // The factory hands over ownership of the style. Its palette is returned by value, so it
    // outlives the delete.
    QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    QPalette p = fusion->standardPalette();
    delete fusion;
    return p;
}

QPalette dark_palette()
{
    const QColor window(0x35, 0x35, 0x35), base(0x26, 0x26, 0x26), alternate(0x30, 0x30, 0x30);
    const QColor text(0xf0, 0xf0, 0xf0), disabled(0x80, 0x80, 0x80);
    const QColor highlight(0x2f, 0x7f, 0xd6), link(0x6c, 0xb4, 0xff);
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, alternate);
    p.setColor(QPalette::ToolTipBase, QColor(0x20, 0x20, 0x20));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x9a, 0x9a, 0x9a));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, QColor(0xff, 0x60, 0x60));
    p.setColor(QPalette::Light, QColor(0x4a, 0x4a, 0x4a));
    p.setColor(QPalette::Midlight, QColor(0x40, 0x40, 0x40));
    p.setColor(QPalette::Mid, QColor(0x2a, 0x2a, 0x2a));
    p.setColor(QPalette::Dark, QColor(0x20, 0x20, 0x20));
    p.setColor(QPalette::Shadow, QColor(0x14, 0x14, 0x14));
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, link);
    p.setColor(QPalette::LinkVisited, QColor(0xb0, 0x9c, 0xff));
    // A colour set without a group goes to all groups, so the disabled colours have to come after
    // the general ones. Set earlier, they would be overwritten and disabled text would look
    // enabled.
    for (QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText})
        p.setColor(QPalette::Disabled, role, disabled);
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x50, 0x50, 0x50));
    return p;
}

bool is_dark(const QPalette &palette)
{
    // Judges by contrast, not by a fixed limit: dark_palette has a window lightness of 53 against
    // 240 for its text, so it is dark. Equal values count as light.
    return palette.color(QPalette::Window).lightness() <
           palette.color(QPalette::WindowText).lightness();
}

void apply_theme(Theme theme)
{
    // Left as it is, the desktop's look follows the desktop's changes.
    if (theme == Theme::system && applied() == Theme::system)
        return;
    // Only on leaving System. Noted on a change from Light to Dark as well, Fusion and the light
    // palette would be taken for the desktop's look.
    if (applied() == Theme::system)
        note_desktop_look();
    const DesktopLook &look = desktop_look();
    switch (theme) {
    case Theme::system:
        // A palette the desktop had left to its platform theme (nothing set
        // by the program) is left so again, and follows the theme's changes.
        QApplication::setStyle(look.style);
        QApplication::setPalette(look.palette.resolveMask() == 0 ? QPalette() : look.palette);
        break;
    case Theme::light:
        QApplication::setStyle(QStringLiteral("Fusion"));
        QApplication::setPalette(light_palette());
        break;
    case Theme::dark:
        QApplication::setStyle(QStringLiteral("Fusion"));
        QApplication::setPalette(dark_palette());
        break;
    }
    // Set last, because the tests above need the theme that was in force before.
    applied() = theme;
}

Theme current_theme()
{
    return applied();
}

void keep_pictures_readable(QToolBar &bar)
{
    for (QAction *a : bar.actions()) {
        if (a->isSeparator() || a->icon().isNull())
            continue;
        QIcon edged;
        // Both modes are drawn, so that a disabled button gets an edge around its greyed picture
        // too. The work starts from the action's present icon, so a second call would put an edge
        // around the first.
        for (int size : {16, 24, 32, 48})
            for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled})
                edged.addPixmap(with_light_edge(a->icon(), size, mode), mode);
        a->setIcon(edged);
    }
}

QMenu *add_theme_menu(QMenuBar &bar, const SettingsStore &settings, QWidget *owner)
{
    QMenu *view = bar.addMenu(QCoreApplication::translate("Theme", "&View"));
    view->setObjectName(QStringLiteral("m_menu_view"));
    QMenu *menu = view->addMenu(QCoreApplication::translate("Theme", "&Theme"));
    menu->setObjectName(QStringLiteral("m_menu_theme"));
    auto *group = new QActionGroup(menu);
    group->setExclusive(true);
    const struct {
        Theme theme;
        const char *name;
        const char *caption;
        const char *tip;
    } items[] = {
        {Theme::system, "m_theme_system", QT_TRANSLATE_NOOP("Theme", "&System"),
         QT_TRANSLATE_NOOP("Theme", "Follow the desktop's light or dark look")},
        {Theme::light, "m_theme_light", QT_TRANSLATE_NOOP("Theme", "&Light"),
         QT_TRANSLATE_NOOP("Theme", "Dark text on a light window")},
        {Theme::dark, "m_theme_dark", QT_TRANSLATE_NOOP("Theme", "&Dark"),
         QT_TRANSLATE_NOOP("Theme", "Light text on a dark window")},
    };
    // The handlers below copy the path, so they do not depend on the settings object living as
    // long as the menu.
    const QString file = settings.layout_file();
    for (const auto &item : items) {
        auto *a = new QAction(QCoreApplication::translate("Theme", item.caption), owner);
        a->setObjectName(QString::fromLatin1(item.name));
        a->setToolTip(QCoreApplication::translate("Theme", item.tip));
        a->setStatusTip(a->toolTip());
        a->setCheckable(true);
        // The mark is taken from the theme in force now. A stored theme therefore has to be
        // applied before the menu is built, since a later apply_theme call from elsewhere does not
        // move the mark.
        a->setChecked(item.theme == current_theme());
        group->addAction(a);
        menu->addAction(a);
        const Theme theme = item.theme;
        QObject::connect(a, &QAction::triggered, owner, [file, theme] {
            apply_theme(theme);
            QSettings s(file, QSettings::IniFormat);
            s.setValue(kThemeKey, theme_name(theme));
        });
    }
    return view;
}

} // namespace sorvel

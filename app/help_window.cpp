/*
 * Finds the HTML help file, shows it in a browser window and routes the help key to it. HelpKey
 * watches key presses as an event filter, turns the widget that got the key into a context number
 * and hands that to its show callback. HelpWindow turns such a number into an anchor of the file
 * and scrolls there. anchor_ keeps the last context asked for: Home clears it, while Back leaves
 * it as it is.
 */
#include "help_window.h"

#include <QAction>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QToolButton>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <tuple>

#include "app_strings.h"

#ifndef SORVEL_DATADIR
#define SORVEL_DATADIR "/usr/local/share/sorvel-search"
#endif

namespace sorvel {

QString find_help_file()
{
    const QString name = QString::fromLatin1(kHelpFileName);
    const QStringList candidates = {
        QDir::current().filePath(name),
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("help/") + name),
        QDir(QStringLiteral(SORVEL_DATADIR)).filePath(QStringLiteral("help/") + name),
    };
    for (const QString &path : candidates) {
        // A folder of that name does not count, and a file in the current directory hides the
        // installed one.
        if (QFileInfo(path).isFile())
            return QFileInfo(path).absoluteFilePath();
    }
    return {};
}

HelpWindow::HelpWindow(const QString &file, QWidget *parent)
    : QWidget(parent, Qt::Window), file_(file), browser_(new QTextBrowser(this)),
      back_(new QToolButton(this)), home_(new QToolButton(this))
{
    setObjectName(QStringLiteral("m_help"));
    setWindowTitle(app_text(sid::app_title) + tr(" - Help"));
    resize(640, 480);
    browser_->setObjectName(QStringLiteral("help_browser"));
    browser_->setAccessibleName(tr("Help"));
    browser_->setAccessibleDescription(tr("The help text of the window"));
    browser_->setOpenExternalLinks(true);

    auto *back = new QAction(style()->standardIcon(QStyle::SP_ArrowBack), tr("Back"),
                             this);
    back->setShortcut(QKeySequence::Back);
    // Disabled while the history is empty; backwardAvailable switches it from then on.
    back->setEnabled(false);
    auto *home = new QAction(style()->standardIcon(QStyle::SP_DirHomeIcon),
                             tr("Home"), this);
    home->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Home));
    for (auto [button, action, name] : {std::tuple{back_, back, "help_back"},
                                        std::tuple{home_, home, "help_home"}}) {
        button->setObjectName(QString::fromLatin1(name));
        button->setDefaultAction(action);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setAutoRaise(true);
        // The window holds the action as well, so the shortcut does not depend on the button
        // alone.
        addAction(action);
    }
    connect(back, &QAction::triggered, browser_, &QTextBrowser::backward);
    connect(browser_, &QTextBrowser::backwardAvailable, back, &QAction::setEnabled);
    connect(home, &QAction::triggered, this, [this] {
        anchor_.clear();
        browser_->setSource(QUrl::fromLocalFile(file_));
        // Home ends at the top even when the reader had scrolled down in the same document.
        browser_->verticalScrollBar()->setValue(0);
    });
    auto *close_key = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(close_key, &QShortcut::activated, this, &QWidget::close);

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(4, 2, 4, 2);
    bar->addWidget(back_);
    bar->addWidget(home_);
    bar->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(bar);
    layout->addWidget(browser_);
}

HelpKey::HelpKey(std::function<int()> fallback, std::function<void(int)> show, QObject *parent)
    : QObject(parent), fallback_(std::move(fallback)), show_(std::move(show))
{
}

int HelpKey::context_for(const QWidget *widget) const
{
    for (const QWidget *w = widget; w != nullptr; w = w->parentWidget()) {
        const QVariant v = w->property(kHelpContextProperty);
        // An invalid value means the property is not set here. A set value ends the walk, even one
        // that converts to 0.
        if (v.isValid())
            return v.toInt();
    }
    return fallback_();
}

bool HelpKey::eventFilter(QObject *watched, QEvent *event)
{
    // The widget test also makes the cast to QWidget below valid.
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (!key->matches(QKeySequence::HelpContents))
        return false;
    show_(context_for(static_cast<QWidget *>(watched)));
    // Consumed, so the key does not travel on to parent widgets and open the help again.
    return true;
}

void HelpWindow::show_context(int context)
{
    anchor_ = QString::number(context);
    // Each topic is a place in the browser's history, so Back returns to
    // the one shown before.
    QUrl url = QUrl::fromLocalFile(file_);
    url.setFragment(anchor_);
    // Asking for the topic already loaded adds no history entry; the scroll below still brings
    // back a reader who has moved away from it. Context 1008 gives a URL ending in #1008.
    if (browser_->source() != url)
        browser_->setSource(url);
    browser_->scrollToAnchor(anchor_);
    show();
    raise();
    activateWindow();
}

} // namespace sorvel

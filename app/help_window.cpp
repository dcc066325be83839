#include "help_window.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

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
        if (QFileInfo(path).isFile())
            return QFileInfo(path).absoluteFilePath();
    }
    return {};
}

HelpWindow::HelpWindow(const QString &file, QWidget *parent)
    : QWidget(parent, Qt::Window), file_(file), browser_(new QTextBrowser(this))
{
    setObjectName(QStringLiteral("m_help"));
    setWindowTitle(app_text(sid::app_title) + QStringLiteral(" - Help"));
    resize(640, 480);
    browser_->setObjectName(QStringLiteral("help_browser"));
    browser_->setOpenExternalLinks(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser_);
}

void HelpWindow::show_context(int context)
{
    anchor_ = QString::number(context);
    QUrl url = QUrl::fromLocalFile(file_);
    if (browser_->source() != url)
        browser_->setSource(url);
    browser_->scrollToAnchor(anchor_);
    show();
    raise();
    activateWindow();
}

} // namespace sorvel

/*
 * Loads two translators, one for Qt's own texts and one for the program's. Both are children of
 * the application object, and one that fails to load is deleted at once.
 */
#include "translation.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

#ifndef SORVEL_DATADIR
#define SORVEL_DATADIR "/usr/local/share/sorvel-search"
#endif

namespace sorvel {

QStringList translation_folders()
{
    return {QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
            QDir(QStringLiteral(SORVEL_DATADIR)).filePath(QStringLiteral("translations"))};
}

QString install_translation(QCoreApplication &app, const QLocale &locale)
{
    // Qt's part is optional: a failure here does not show in the return value.
    auto *qt = new QTranslator(&app);
    if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    else
        delete qt;

    // For de_AT, QTranslator tries sorvel-search_de_AT before sorvel-search_de within one folder,
    // before the next folder gets its turn.
    for (const QString &folder : translation_folders()) {
        auto *own = new QTranslator(&app);
        if (own->load(locale, QStringLiteral("sorvel-search"), QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(own);
            return own->filePath();
        }
        delete own;
    }
    return {};
}

} // namespace sorvel

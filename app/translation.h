// The window's language: the translation of the desktop's language
// (QLocale::system(), which reads LANGUAGE, LC_ALL, LC_MESSAGES and LANG), from
// translations/ beside the program, then from the installed data folder.
#pragma once
#include <QLocale>
#include <QString>
#include <QStringList>

class QCoreApplication;

namespace sorvel {

// The folders searched for sorvel-search_<language>.qm, first match wins.
QStringList translation_folders();

// Installs the program's translation (and Qt's own, where Debian has it)
// for `locale` into `app`. Returns the .qm file loaded, or an empty text when
// the language has none (the window stays in English).
QString install_translation(QCoreApplication &app, const QLocale &locale = QLocale::system());

} // namespace sorvel

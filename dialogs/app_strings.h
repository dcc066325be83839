// Texts of the program's string table (devices/ds_strings.h) as QStrings, in
// the user's language: the table's English texts are the source texts of the
// translation context "strings" (translations/, where the build lists them
// for the translators).
#pragma once
#include <QCoreApplication>
#include <QString>

#include "ds_strings.h"

namespace sorvel {

inline QString app_text(int id)
{
    const char *text = ds_string(id);
    return text ? QCoreApplication::translate("strings", text) : QString();
}

} // namespace sorvel

// Texts of the program's string table (devices/ds_strings.h) as QStrings.
#pragma once
#include <QString>

#include "ds_strings.h"

namespace sorvel {

inline QString app_text(int id)
{
    const char *text = ds_string(id);
    return text ? QString::fromUtf8(text) : QString();
}

} // namespace sorvel

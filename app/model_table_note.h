// What the window says about the model table: the device list drops every
// answer whose model the table does not know, so a missing or unreadable
// table leaves the list empty unless the user is told why.
#pragma once
#include <QString>
#include <QStringList>

namespace sorvel {

struct ModelTableStatus {
    bool loaded = false;
    QStringList looked_in;   // the places searched, in order
    QString unreadable;      // the file that was found but not taken, if any
};

// The device library's model table as it was loaded: whether it holds
// records, where it was looked for, and the first of those places that holds
// a file (which then could not be read or deciphered).
ModelTableStatus library_model_table_status();

// The warning for a table that is not loaded; empty when it is.
QString model_table_warning(const ModelTableStatus &status);

// The note after a search that listed nothing: the table warning, and how
// many devices answered with a model the table does not know. Empty when
// there is nothing to say.
QString empty_search_note(const ModelTableStatus &status, int unknown_devices);

} // namespace sorvel

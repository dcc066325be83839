/*
 * Turns the outcome of loading the model table into text for the user. The status is gathered from
 * the device library first, and the warning and the search note are then built from it. An empty
 * string means there is nothing to say.
 */
#include "model_table_note.h"

#include <QCoreApplication>
#include <QFileInfo>

#include "device_api.h"

namespace sorvel {

ModelTableStatus library_model_table_status()
{
    ModelTableStatus s;
    DeviceApi &api = vuve_api();
    s.loaded = api.model_table_loaded();
    for (const std::string &path : api.model_table_candidates()) {
        const QString p = QString::fromStdString(path);
        const QFileInfo fi(p);
        s.looked_in << fi.absoluteFilePath();
        // Keeps the first existing candidate and only when loading failed. If the first path is
        // absent and the second and third exist, the second is named.
        if (!s.loaded && s.unreadable.isEmpty() && fi.exists())
            s.unreadable = fi.absoluteFilePath();
    }
    return s;
}

QString model_table_warning(const ModelTableStatus &status)
{
    if (status.loaded)
        return {};
    QString text;
    if (!status.unreadable.isEmpty()) {
        text = QCoreApplication::translate("ModelTableNote", "The model table %1 could not be read (damaged, or enciphered "
                              "under another key).")
                   .arg(status.unreadable);
    } else {
        // The status holds full paths only, so the bare file name comes from the library.
        text = QCoreApplication::translate("ModelTableNote", "The model table %1 is missing.")
                   .arg(QString::fromStdString(vuve_api().model_table_file()));
    }
    // Formatted on its own before it is appended, so a %1 inside a path already in text is not
    // replaced.
    text += QCoreApplication::translate("ModelTableNote", " Without it no device can be listed. Looked for it in: %1.")
                .arg(status.looked_in.join(QStringLiteral(", ")));
    return text;
}

QString empty_search_note(const ModelTableStatus &status, int unknown_devices)
{
    QStringList parts;
    const QString table = model_table_warning(status);
    if (!table.isEmpty())
        parts << table;
    if (unknown_devices > 0) {
        parts << QCoreApplication::translate("ModelTableNote", "%1 device(s) answered with a model that the model table does "
                                "not know; they are not listed.")
                     .arg(unknown_devices);
    }
    return parts.join(QLatin1Char('\n'));
}

} // namespace sorvel

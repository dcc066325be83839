// Plain logic of the IP Address Report mode: the port the listener binds,
// the port typed into the settings dialog, and the texts of a report row.
#pragma once
#include <QString>
#include <QStringList>

#include "ds_types.h"

namespace sorvel {

// Columns of the IP Address Report list.
enum ReportColumn {
    kRepNo = 0, kRepModel, kRepMac, kRepLanIp, kRepWanIp, kRepName, kRepSignal, kRepRssi,
    kRepCount, kRepPrevTime, kRepLastTime
};

// The UDP port the listener binds for the configured port: on platform class
// 3 and later one below the configured port (ports 1 and below and ports
// above 65535 are taken as 1-or-less and 65535 as they are).
int report_bind_port(int configured, int platform_class);

// The value of the settings dialog's port text; a text that is not a number
// counts as 1.
int report_port_value(const QString &text);

// A report time (fraction of a day) in the user's time format.
QString report_time_text(double time);

// The eleven cell texts of entry e at position pos; model is the model
// table's name of (id, model).
QStringList report_row_texts(const _IPLINFO &e, int pos, const QString &model);

} // namespace sorvel

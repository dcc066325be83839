// Plain logic of the IP Address Report mode: the port typed into the
// settings dialog and the texts of a report row.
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

// The port of the settings dialog's text: a decimal number from 1 to 65535
// (surrounding blanks allowed); 0 for anything else.
int report_port_value(const QString &text);
// The error shown for a port text that report_port_value refuses.
QString report_port_error();

// A report time (fraction of a day) in the user's time format.
QString report_time_text(double time);

// The eleven cell texts of entry e at position pos; model is the model
// table's name of (id, model).
QStringList report_row_texts(const _IPLINFO &e, int pos, const QString &model);

} // namespace sorvel

#include "report_rows.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTime>
#include <cmath>

#include "ds_text.h"

namespace sorvel {

int report_port_value(const QString &text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    return ok && v >= 1 && v <= 65535 ? v : 0;
}

QString report_port_error()
{
    return QCoreApplication::translate("ReportRows", "Port number is invalid. Enter a number from 1 to 65535.");
}

QString report_time_text(double time)
{
    double ms = std::floor(time * 86400000.0 + 0.5);
    if (!(ms >= 0) || ms >= 86400000.0)
        ms = 0;
    const QTime t = QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms));
    const QLocale locale;
    // The long format without the time zone, which the report times do not carry.
    QString format = locale.timeFormat(QLocale::LongFormat);
    format.remove(QLatin1Char('t'));
    return locale.toString(t, format.trimmed());
}

QStringList report_row_texts(const _IPLINFO &e, int pos, const QString &model)
{
    const _IPREPORT &r = e.report;
    QStringList cells;
    cells << QString::number(pos + 1) << model
          << QString::fromStdString(mac_text(r.mac))
          << QString::fromStdString(ip_text(r.lan_ip, true))
          << QString::fromStdString(ip_text(r.wan_ip, true))
          // The device's bytes as the command line and the export show them:
          // UTF-8, with invalid bytes and control characters escaped.
          << QString::fromStdString(safe_text(r.name, sizeof r.name))
          << QString::number(r.signal < 4 ? r.signal : 0)
          << QString::number(r.rssi < 32 ? r.rssi : 0)
          << QString::number(static_cast<int64_t>(e.repeat_count) + 1)
          << report_time_text(e.prev_time) << report_time_text(e.last_time);
    return cells;
}

} // namespace sorvel

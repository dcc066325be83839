/*
 * Reads and writes the settings as INI files below one config folder. Each call opens its own
 * QSettings on the file it needs, enters a group built from the application's text table, and
 * closes it on return, so no values are cached between calls. Loads replace missing or unusable
 * values by defaults, and saves end with a sync so that the next reader finds them in the file.
 * The remembered group is shared by the device list, the search-at-start switch and the
 * devices-at-once number, so a writer must touch just its own keys.
 */
#include "settings_store.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>

#include "app_strings.h"
#include "ds_text.h"

namespace sorvel {

namespace {

// "SoftWare\VELK\SorvelSearch\" -> "SoftWare/VELK/SorvelSearch": QSettings
// separates key levels with '/', and an empty last level would be dropped.
QString group_path(const QString &registry_path)
{
    QStringList parts = registry_path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    return parts.join(QLatin1Char('/'));
}

// Goes through text because an INI file gives its values back as strings. " 7 " reads as 7, while
// "7x", "0x10" or an empty text gives the fallback. Negative numbers pass, so range tests are left
// to the caller.
int read_int(const QSettings &s, const QString &key, int fallback)
{
    const QVariant v = s.value(key);
    if (!v.isValid())
        return fallback;
    bool ok = false;
    const int n = v.toString().trimmed().toInt(&ok, 10);
    return ok ? n : fallback;
}

} // namespace

SettingsStore::SettingsStore(QString config_dir, QString version)
    : dir_(std::move(config_dir)), version_(std::move(version))
{
    // Both defaults are settled here, once, so that the path and key methods can rely on the
    // members.
    if (dir_.isEmpty())
        dir_ = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (version_.isEmpty())
        version_ = app_text(402);
}

QString SettingsStore::user_file() const
{
    return QDir(dir_).filePath(QStringLiteral("VELK/SorvelSearch.conf"));
}

QString SettingsStore::layout_file() const
{
    return QDir(dir_).filePath(QStringLiteral("VELK/SorvelSearch-layout.conf"));
}

QByteArray SettingsStore::load_column_state(const QString &list) const
{
    QSettings s(layout_file(), QSettings::IniFormat);
    // The list's name is part of the key, so it has to stay the same between runs for the state to
    // be found again. A missing key gives an empty array.
    return s.value(QStringLiteral("Columns/") + list).toByteArray();
}

void SettingsStore::save_column_state(const QString &list, const QByteArray &state)
{
    QSettings s(layout_file(), QSettings::IniFormat);
    s.setValue(QStringLiteral("Columns/") + list, state);
    s.sync();
}

QString SettingsStore::machine_file() const
{
    return QDir(dir_).filePath(QStringLiteral("VELK/SorvelSearch-machine.conf"));
}

QString SettingsStore::machine_key() const
{
    return group_path(app_text(404));
}

QString SettingsStore::user_key() const
{
    // The version is appended without a separator, so the text before it has to end in a
    // backslash; otherwise the two would merge into one key level.
    return group_path(app_text(404) + version_);
}

QString SettingsStore::remembered_key() const
{
    return group_path(app_text(404)) + QStringLiteral("/Remembered");
}

std::vector<RememberedDevice> SettingsStore::load_remembered_devices() const
{
    std::vector<RememberedDevice> out;
    QSettings s(user_file(), QSettings::IniFormat);
    s.beginGroup(remembered_key());
    // A count edited into nonsense reads as 0; entries are capped so that a
    // huge count cannot make the window search for ever.
    const int n = std::min(s.beginReadArray(QStringLiteral("Device")), kRememberedMax);
    for (int i = 0; i < n; ++i) {
        s.setArrayIndex(i);
        const std::optional<RememberedDevice> d =
            remembered_from_texts(s.value(QStringLiteral("Address")).toString().trimmed().toStdString(),
                                  s.value(QStringLiteral("MAC")).toString().trimmed().toStdString(),
                                  s.value(QStringLiteral("Model")).toString().toStdString());
        // An entry that gives no device is passed over and the loop goes on, so the result can be
        // shorter than the stored count.
        if (d)
            remember_device(out, *d);
    }
    s.endArray();
    return out;
}

void SettingsStore::save_remembered_devices(const std::vector<RememberedDevice> &devices)
{
    QSettings s(user_file(), QSettings::IniFormat);
    s.beginGroup(remembered_key());
    // The old array goes first, because writing an array replaces just the entries it reaches.
    // With five stored and two to write, entries 3 to 5 would otherwise stay in the file. Removing
    // this one key leaves the other values of the group alone.
    s.remove(QStringLiteral("Device"));
    s.beginWriteArray(QStringLiteral("Device"), static_cast<int>(devices.size()));
    for (size_t i = 0; i < devices.size(); ++i) {
        s.setArrayIndex(static_cast<int>(i));
        s.setValue(QStringLiteral("Address"), QString::fromStdString(ip_text(devices[i].address, false)));
        s.setValue(QStringLiteral("MAC"), QString::fromStdString(devices[i].mac));
        s.setValue(QStringLiteral("Model"), QString::fromStdString(devices[i].model));
    }
    s.endArray();
    s.endGroup();
    s.sync();
}

bool SettingsStore::load_search_remembered() const
{
    QSettings s(user_file(), QSettings::IniFormat);
    s.beginGroup(remembered_key());
    const QString v = s.value(QStringLiteral("SearchAtStart")).toString().trimmed().toLower();
    // Only an explicit no counts. A missing value reads as empty text and so means true, as does
    // any unknown word; " False " is trimmed and lowered and means false.
    return !(v == QLatin1String("false") || v == QLatin1String("0"));
}

void SettingsStore::save_search_remembered(bool on)
{
    QSettings s(user_file(), QSettings::IniFormat);
    s.beginGroup(remembered_key());
    s.setValue(QStringLiteral("SearchAtStart"), on);
    s.endGroup();
    s.sync();
}

int SettingsStore::load_devices_at_once() const
{
    QSettings s(user_file(), QSettings::IniFormat);
    s.beginGroup(remembered_key());
    const int n = read_int(s, QStringLiteral("DevicesAtOnce"), kDefaultDevicesAtOnce);
    // A value outside the range gives the default, not the nearest limit: one above the maximum
    // does not load as the maximum.
    return n >= kDevicesAtOnceMin && n <= kDevicesAtOnceMax ? n : kDefaultDevicesAtOnce;
}

void SettingsStore::save_devices_at_once(int n)
{
    QSettings s(user_file(), QSettings::IniFormat);
    s.beginGroup(remembered_key());
    // Written without a range test; the test is made when the value is loaded.
    s.setValue(QStringLiteral("DevicesAtOnce"), n);
    s.endGroup();
    s.sync();
}

SearchOptions SettingsStore::load_search_options() const
{
    SearchOptions out;
    QSettings s(user_file(), QSettings::IniFormat);
    s.beginGroup(user_key());
    out.retry_count = read_int(s, app_text(405), kDefaultRetryCount);
    out.retry_timeout = read_int(s, app_text(406), kDefaultRetryTimeout);
    return out;
}

void SettingsStore::save_search_options(const SearchOptions &options)
{
    QSettings s(user_file(), QSettings::IniFormat);
    // The group ends in the version, so saving here leaves the options of other versions as they
    // are.
    s.beginGroup(user_key());
    s.setValue(app_text(405), options.retry_count);
    s.setValue(app_text(406), options.retry_timeout);
    s.endGroup();
    s.sync();
}

int SettingsStore::load_report_port() const
{
    QSettings s(machine_file(), QSettings::IniFormat);
    s.beginGroup(machine_key());
    const int port = read_int(s, app_text(313), kDefaultReportPort);
    return port_valid(port) ? port : kDefaultReportPort;
}

void SettingsStore::save_report_port(int &port)
{
    // Corrected before the write, so that the file does not get a port that load_report_port would
    // turn down.
    if (!port_valid(port))
        port = kDefaultReportPort;
    QSettings s(machine_file(), QSettings::IniFormat);
    s.beginGroup(machine_key());
    s.setValue(app_text(313), port);
    s.endGroup();
    s.sync();
}

} // namespace sorvel

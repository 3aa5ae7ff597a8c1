// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunSettings.h"
#include "SerialPort.h"
#include "Thermometer.h"
#include "Units.h"

#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <string>

class QSettings;

// The per-user profile: ~/.config/Velk/Velk.conf unless tests point QSettings elsewhere.
// Section "Settings": the ten run values (fractions stored x10, truncated); a stored value
// outside what the controls produce falls back to that key's default.
RunSettings LoadRunSettings(QSettings& profile);
void StoreRunSettings(QSettings& profile, const RunSettings& settings);

// Section "Temperature" (read and written with the run values above): "Set point" (°C, empty
// for none), "Tolerance" (K) and "Wait" (s). A value out of its range counts as absent.
// The thermometer's line, query and answer pattern: "Device" (COMn or a path; empty: no
// thermometer), "Baud", "Data bits", "Parity" (none, odd, even), "Stop bits", "Query" (with
// \r \n escapes), "Pattern", "Interval ms", "Timeout ms".
ThermometerSettings LoadThermometerSettings(QSettings& profile);
void StoreThermometerSettings(QSettings& profile, const ThermometerSettings& settings);

// Section "Ports": device paths for "COM1".."COM8"; empty where none is set.
PortOverrides LoadPortOverrides(QSettings& profile);

// The profile itself: organisation "Velk", application "Velk", the platform's native format:
// Velk/Velk.conf in the user's configuration folder, or on Windows the registry key
// HKEY_CURRENT_USER\Software\Velk\Velk. A file that is not a regular one (a FIFO) is left
// alone: the defaults are used, with a line on stderr.
std::unique_ptr<QSettings> OpenProfile();
QString ProfilePath();

// Section "Recent File List": "File1".."File4", most recent first.
constexpr int kRecentFileCount = 4;
QStringList LoadRecentFiles(QSettings& profile);
void StoreRecentFiles(QSettings& profile, const QStringList& files);

// Section "Files", key "LastFolder": the folder of the last file saved or opened, where the
// next Save As starts; empty when none was used yet.
QString LoadLastFolder(QSettings& profile);
void StoreLastFolder(QSettings& profile, const QString& folder);

// Section "Units": "Viscosity" ("Pa.s", "mPa.s", "cP") and "Stress" ("Pa", "dyn/cm2",
// "lb/100ft2"), the units values are shown in; SI where a key is missing or unknown.
UnitChoice LoadUnits(QSettings& profile);
void StoreUnits(QSettings& profile, const UnitChoice& units);

// Section "Archive": the lab server's libpq connection string (empty: this computer only) and
// the operator last named. Velk never keeps a password: Store drops a password from the string.
struct ArchiveSettings {
    QString serverConninfo;
    QString operatorName;
    bool askForSample = true; // Start with an empty Sample asks for one
    // The method chosen on the form (empty: none) and the chooser's text for it, shown at
    // start-up until the archive's methods are read.
    QString methodUid{};
    QString methodLabel{};
};
ArchiveSettings LoadArchiveSettings(QSettings& profile);
void StoreArchiveSettings(QSettings& profile, const ArchiveSettings& settings);

// A connection string as libpq reads it (keyword=value pairs, or a postgresql:// URI), written
// back as keyword=value pairs without the password, which belongs in ~/.pgpass, PGPASSWORD or a
// service file.
struct ConninfoCheck {
    QString conninfo;             // what may be kept and used; empty when error is set
    bool passwordDropped = false; // a password (or sslpassword) was given and left out
    QString error;                // libpq's reason when it cannot read the text
};
ConninfoCheck CheckConninfo(const QString& text);

// The connection string without its password; stripped tells whether one was there. Empty for
// a string libpq cannot read, so nothing of it (a password included) is kept.
QString ConninfoWithoutPassword(const QString& conninfo, bool* stripped = nullptr);

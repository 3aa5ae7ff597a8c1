// SPDX-License-Identifier: GPL-3.0-or-later
#include "Settings.h"

#include "AtomicFile.h"
#include "DataFile.h"
#include "Instrument.h"

#include "LibPq.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

namespace {

// One row per key, in the order the keys are read and written. Exactly one of the two member
// pointers is set: indexes are stored as they are, fractions as tenths.
struct SettingKey {
    const char* key;
    int RunSettings::*index;
    double RunSettings::*tenths;
    int maxStored; // the largest stored value the controls can produce; the smallest is 0
};

constexpr SettingKey kKeys[] = {
    {"Head", &RunSettings::m_head, nullptr, kHeadCount - 1},
    {"Tau", &RunSettings::m_tauRange, nullptr, kRangeCount - 1},
    {"D", &RunSettings::m_dRange, nullptr, kRangeCount - 1},
    {"D percent", nullptr, &RunSettings::m_dPercent, 1000},
    {"COM port", &RunSettings::m_comPort, nullptr, kComPortCount - 1},
    {"D threshold", nullptr, &RunSettings::m_dThreshold, 100},
    {"Tau threshold", nullptr, &RunSettings::m_tauThreshold, 100},
    {"t0", nullptr, &RunSettings::m_t0, 1000},
    {"t1", nullptr, &RunSettings::m_t1, 1000},
    {"t2", nullptr, &RunSettings::m_t2, 1000},
};

// Multiplying by 10.0 and cutting the fraction toward zero keeps one decimal place exactly;
// a value no 32-bit integer can hold (a rejected 1e300 typed into a form field) would make
// the conversion undefined, so it is left out and the next start loads the default.
std::optional<int> ToTenths(double value) {
    const double product = value * 10.0;
    if (!std::isfinite(product) || product <= double(std::numeric_limits<int>::min()) - 1.0 ||
        product >= double(std::numeric_limits<int>::max()) + 1.0) {
        return std::nullopt;
    }
    return static_cast<int>(product);
}

struct TemperatureKey {
    const char* key;
    double RunSettings::*value;
    ValueRange range;
};

constexpr TemperatureKey kTemperatureKeys[] = {
    {"Set point", &RunSettings::m_tempSetC, kTempRange},
    {"Tolerance", &RunSettings::m_tempTolK, kTempToleranceRange},
    {"Wait", &RunSettings::m_tempWaitS, kTempWaitRange},
};

const QString kTemperatureGroup = QStringLiteral("Temperature");

void LoadTemperatureKeys(QSettings& profile, RunSettings& settings) {
    profile.beginGroup(kTemperatureGroup);
    for (const TemperatureKey& k : kTemperatureKeys) {
        const std::optional<double> value =
            ParseNumber(profile.value(QString::fromLatin1(k.key)).toString().toStdString());
        if (value && k.range.Contains(*value)) {
            settings.*k.value = *value;
        }
    }
    profile.endGroup();
}

void StoreTemperatureKeys(QSettings& profile, const RunSettings& settings) {
    profile.beginGroup(kTemperatureGroup);
    for (const TemperatureKey& k : kTemperatureKeys) {
        const double value = settings.*k.value;
        const QString key = QString::fromLatin1(k.key);
        if (k.range.Contains(value)) {
            profile.setValue(key, QString::number(value, 'g', 15));
        } else {
            profile.remove(key);
        }
    }
    profile.endGroup();
}

int StoredInt(QSettings& profile, const char* key, int fallback, int low, int high) {
    bool ok = false;
    const int value = profile.value(QString::fromLatin1(key)).toString().toInt(&ok);
    return ok && value >= low && value <= high ? value : fallback;
}

} // namespace

ThermometerSettings LoadThermometerSettings(QSettings& profile) {
    ThermometerSettings s;
    const ThermometerSettings defaults;
    profile.beginGroup(kTemperatureGroup);
    s.device = profile.value(QStringLiteral("Device")).toString().trimmed().toStdString();
    s.line.baudRate = static_cast<std::uint32_t>(
        StoredInt(profile, "Baud", static_cast<int>(defaults.line.baudRate), 50, 4000000));
    s.line.dataBits = static_cast<std::uint8_t>(StoredInt(profile, "Data bits", 8, 5, 8));
    const QString parity = profile.value(QStringLiteral("Parity")).toString().toLower();
    s.line.parity = parity == QLatin1String("odd")    ? Parity::Odd
                    : parity == QLatin1String("even") ? Parity::Even
                                                      : Parity::None;
    s.line.stopBits = StoredInt(profile, "Stop bits", 1, 1, 2) == 2 ? StopBits::Two : StopBits::One;
    if (const QVariant query = profile.value(QStringLiteral("Query")); query.isValid()) {
        s.query = UnescapeQuery(query.toString().toStdString()).value_or(defaults.query);
    }
    s.pattern = profile.value(QStringLiteral("Pattern")).toString().toStdString();
    s.intervalMs = StoredInt(profile, "Interval ms", defaults.intervalMs, 100, 600000);
    s.timeoutMs = StoredInt(profile, "Timeout ms", defaults.timeoutMs, 10, 60000);
    profile.endGroup();
    // A pattern that cannot be used would refuse every answer; the default reads most.
    if (!CheckThermometerSettings(s).empty()) {
        s.pattern.clear();
        s.query = defaults.query;
    }
    return s;
}

void StoreThermometerSettings(QSettings& profile, const ThermometerSettings& s) {
    profile.beginGroup(kTemperatureGroup);
    profile.setValue(QStringLiteral("Device"), QString::fromStdString(s.device));
    profile.setValue(QStringLiteral("Baud"), static_cast<int>(s.line.baudRate));
    profile.setValue(QStringLiteral("Data bits"), static_cast<int>(s.line.dataBits));
    profile.setValue(QStringLiteral("Parity"), s.line.parity == Parity::Odd    ? "odd"
                                               : s.line.parity == Parity::Even ? "even"
                                                                               : "none");
    profile.setValue(QStringLiteral("Stop bits"), s.line.stopBits == StopBits::Two ? 2 : 1);
    profile.setValue(QStringLiteral("Query"), QString::fromStdString(EscapeQuery(s.query)));
    profile.setValue(QStringLiteral("Pattern"), QString::fromStdString(s.pattern));
    profile.setValue(QStringLiteral("Interval ms"), s.intervalMs);
    profile.setValue(QStringLiteral("Timeout ms"), s.timeoutMs);
    profile.endGroup();
    profile.sync();
}

RunSettings LoadRunSettings(QSettings& profile) {
    const RunSettings defaults;
    RunSettings settings;
    profile.beginGroup(QStringLiteral("Settings"));
    for (const SettingKey& k : kKeys) {
        const QVariant stored = profile.value(QString::fromLatin1(k.key));
        bool ok = false;
        // Through the text, so a hand-written 2.5 is refused rather than rounded.
        const qlonglong raw = stored.toString().toLongLong(&ok);
        // A damaged profile must not reach the head factors, the lists or a run: anything the
        // controls cannot produce counts as absent.
        const bool usable = stored.isValid() && ok && raw >= 0 && raw <= k.maxStored;
        if (k.index) {
            settings.*k.index = usable ? static_cast<int>(raw) : defaults.*k.index;
        } else {
            settings.*k.tenths = usable ? static_cast<double>(raw) / 10.0 : defaults.*k.tenths;
        }
    }
    profile.endGroup();
    LoadTemperatureKeys(profile, settings);
    return settings;
}

void StoreRunSettings(QSettings& profile, const RunSettings& settings) {
    profile.beginGroup(QStringLiteral("Settings"));
    for (const SettingKey& k : kKeys) {
        const QString key = QString::fromLatin1(k.key);
        if (k.index) {
            profile.setValue(key, settings.*k.index);
        } else if (const std::optional<int> tenths = ToTenths(settings.*k.tenths)) {
            profile.setValue(key, *tenths);
        } else {
            profile.remove(key);
        }
    }
    profile.endGroup();
    StoreTemperatureKeys(profile, settings);
    profile.sync();
}

PortOverrides LoadPortOverrides(QSettings& profile) {
    PortOverrides overrides;
    profile.beginGroup(QStringLiteral("Ports"));
    for (std::size_t i = 0; i < overrides.size(); ++i) {
        const QString key = QStringLiteral("COM%1").arg(i + 1);
        overrides[i] = profile.value(key).toString().trimmed().toStdString();
    }
    profile.endGroup();
    return overrides;
}

QString ProfilePath() {
#ifdef _WIN32
    // Windows programs keep their settings in the registry, under the user's key. The tests
    // name a key of their own, which setPath cannot do for the registry.
    const QString key = qEnvironmentVariable("VELK_PROFILE_KEY");
    return key.isEmpty() ? QStringLiteral("HKEY_CURRENT_USER\\Software\\Velk\\Velk") : key;
#else
    // QSettings reads its file as soon as it is made and cannot name it before; one made for
    // names no file has tells the folder (as QSettings::setPath or XDG_CONFIG_HOME put it).
    const QSettings probe(QSettings::NativeFormat, QSettings::UserScope,
                          QStringLiteral(".velk-path-probe"), QStringLiteral("none"));
    const QString folder = QFileInfo(QFileInfo(probe.fileName()).path()).path();
    return folder + QStringLiteral("/Velk/Velk.conf");
#endif
}

std::unique_ptr<QSettings> OpenProfile() {
    const QString path = ProfilePath();
#ifdef _WIN32
    return std::make_unique<QSettings>(path, QSettings::NativeFormat);
#else
    const std::string problem = NotARegularFile(path.toStdString());
    if (problem.empty()) {
        return std::make_unique<QSettings>(path, QSettings::NativeFormat);
    }
    // Reading a FIFO would hang the start. A file below it can be neither read nor written, so
    // the program runs on the defaults and leaves the odd file alone.
    std::fprintf(stderr, "Velk: the profile %s; using the default settings.\n", problem.c_str());
    return std::make_unique<QSettings>(path + QStringLiteral("/unusable"), QSettings::NativeFormat);
#endif
}

QStringList LoadRecentFiles(QSettings& profile) {
    QStringList files;
    profile.beginGroup(QStringLiteral("Recent File List"));
    for (int i = 1; i <= kRecentFileCount; ++i) {
        const QString file = profile.value(QStringLiteral("File%1").arg(i)).toString();
        if (!file.isEmpty() && !files.contains(file)) {
            files.append(file);
        }
    }
    profile.endGroup();
    return files;
}

void StoreRecentFiles(QSettings& profile, const QStringList& files) {
    profile.beginGroup(QStringLiteral("Recent File List"));
    for (int i = 1; i <= kRecentFileCount; ++i) {
        const QString key = QStringLiteral("File%1").arg(i);
        if (i <= files.size()) {
            profile.setValue(key, files[i - 1]);
        } else {
            profile.remove(key);
        }
    }
    profile.endGroup();
    profile.sync();
}

QString LoadLastFolder(QSettings& profile) {
    return profile.value(QStringLiteral("Files/LastFolder")).toString();
}

void StoreLastFolder(QSettings& profile, const QString& folder) {
    profile.setValue(QStringLiteral("Files/LastFolder"), folder);
}

UnitChoice LoadUnits(QSettings& profile) {
    UnitChoice units;
    const std::string viscosity =
        profile.value(QStringLiteral("Units/Viscosity")).toString().toStdString();
    const std::string stress =
        profile.value(QStringLiteral("Units/Stress")).toString().toStdString();
    units.viscosity = ViscosityUnitFromName(viscosity).value_or(units.viscosity);
    units.stress = StressUnitFromName(stress).value_or(units.stress);
    return units;
}

void StoreUnits(QSettings& profile, const UnitChoice& units) {
    profile.setValue(QStringLiteral("Units/Viscosity"),
                     QString::fromLatin1(UnitKey(units.viscosity)));
    profile.setValue(QStringLiteral("Units/Stress"), QString::fromLatin1(UnitKey(units.stress)));
}

ConninfoCheck CheckConninfo(const QString& text) {
    ConninfoCheck check;
    if (text.trimmed().isEmpty()) {
        return check;
    }
    // libpq's own parser: its quoting, escapes and URI forms are exactly what it will connect by.
    QString loadError;
    const LibPq* pq = LoadLibPq(&loadError);
    if (pq == nullptr) {
        check.error =
            QStringLiteral("The PostgreSQL client library could not be loaded: ") + loadError;
        return check;
    }
    char* error = nullptr;
    PQconninfoOption* options = pq->conninfoParse(text.toUtf8().constData(), &error);
    if (options == nullptr) {
        check.error =
            error != nullptr ? QString::fromUtf8(error).trimmed() : QStringLiteral("out of memory");
        pq->freemem(error);
        return check;
    }
    for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
        if (o->val == nullptr) {
            continue;
        }
        // sslpassword unlocks the client key: as secret as the password itself.
        if (std::strcmp(o->keyword, "password") == 0 ||
            std::strcmp(o->keyword, "sslpassword") == 0) {
            check.passwordDropped = true;
            continue;
        }
        QString value = QString::fromUtf8(o->val);
        const bool plain = !value.isEmpty() && !value.contains(QRegularExpression(R"([\s'\\])"));
        if (!plain) {
            value.replace(QLatin1String("\\"), QLatin1String("\\\\"));
            value.replace(QLatin1String("'"), QLatin1String("\\'"));
            value = '\'' + value + '\'';
        }
        if (!check.conninfo.isEmpty()) {
            check.conninfo += ' ';
        }
        check.conninfo += QString::fromUtf8(o->keyword) + '=' + value;
    }
    pq->conninfoFree(options);
    return check;
}

QString ConninfoWithoutPassword(const QString& conninfo, bool* stripped) {
    const ConninfoCheck check = CheckConninfo(conninfo);
    if (stripped != nullptr) {
        *stripped = check.passwordDropped;
    }
    return check.conninfo;
}

ArchiveSettings LoadArchiveSettings(QSettings& profile) {
    ArchiveSettings settings;
    profile.beginGroup(QStringLiteral("Archive"));
    settings.serverConninfo =
        ConninfoWithoutPassword(profile.value(QStringLiteral("Server")).toString());
    settings.operatorName = profile.value(QStringLiteral("Operator")).toString();
    settings.askForSample = profile.value(QStringLiteral("AskForSample"), true).toBool();
    settings.methodUid = profile.value(QStringLiteral("MethodUid")).toString();
    settings.methodLabel = profile.value(QStringLiteral("MethodLabel")).toString();
    profile.endGroup();
    return settings;
}

void StoreArchiveSettings(QSettings& profile, const ArchiveSettings& settings) {
    profile.beginGroup(QStringLiteral("Archive"));
    profile.setValue(QStringLiteral("Server"), ConninfoWithoutPassword(settings.serverConninfo));
    profile.setValue(QStringLiteral("Operator"), settings.operatorName);
    profile.setValue(QStringLiteral("AskForSample"), settings.askForSample);
    profile.setValue(QStringLiteral("MethodUid"), settings.methodUid);
    profile.setValue(QStringLiteral("MethodLabel"), settings.methodLabel);
    profile.endGroup();
    profile.sync();
}

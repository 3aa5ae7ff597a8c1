// SPDX-License-Identifier: GPL-3.0-or-later
#include "AutoExportProfile.h"

#include <QSettings>
#include <QStringList>

#include <algorithm>

AutoExportSettings LoadAutoExportSettings(QSettings& profile) {
    profile.beginGroup(QStringLiteral("Export"));
    AutoExportSettings settings;
    settings.folder = profile.value(QStringLiteral("Folder")).toString().toStdString();
    for (const QString& name : profile.value(QStringLiteral("Formats")).toStringList()) {
        const std::optional<ExportFormat> format =
            ExportFormatFromName(name.trimmed().toStdString());
        if (format && std::find(settings.formats.begin(), settings.formats.end(), *format) ==
                          settings.formats.end()) {
            settings.formats.push_back(*format);
        }
    }
    const QString pattern = profile.value(QStringLiteral("Pattern")).toString().trimmed();
    if (!pattern.isEmpty()) {
        settings.pattern = pattern.toStdString();
    }
    profile.endGroup();
    return settings;
}

void StoreAutoExportSettings(QSettings& profile, const AutoExportSettings& settings) {
    profile.beginGroup(QStringLiteral("Export"));
    profile.setValue(QStringLiteral("Folder"), QString::fromStdString(settings.folder));
    QStringList formats;
    for (const ExportFormat format : settings.formats) {
        formats << QString::fromLatin1(ExportFormatName(format));
    }
    profile.setValue(QStringLiteral("Formats"), formats);
    profile.setValue(QStringLiteral("Pattern"), QString::fromStdString(settings.pattern));
    profile.endGroup();
}

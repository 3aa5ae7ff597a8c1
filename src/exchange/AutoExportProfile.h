// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AutoExport.h"

class QSettings;

// Section "Export" of the profile: "Folder" (empty: no automatic export), "Formats" (json,
// lims-csv; unknown names are skipped) and "Pattern" (the default when missing or empty).
AutoExportSettings LoadAutoExportSettings(QSettings& profile);
void StoreAutoExportSettings(QSettings& profile, const AutoExportSettings& settings);

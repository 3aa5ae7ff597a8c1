// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunDocument.h"

#include <deque>
#include <string>
#include <vector>

// The files written for every run at its end, into a folder (a shared drive, a LIMS inbox).
enum class ExportFormat { Json, LimsCsv };
// "json", "lims-csv"; the file's extension is ".json" or ".csv".
const char* ExportFormatName(ExportFormat format);
std::optional<ExportFormat> ExportFormatFromName(std::string_view name);

inline constexpr const char* kDefaultExportPattern = "{sample}_{date}_{id}";

struct AutoExportSettings {
    std::string folder; // empty: no automatic export
    std::vector<ExportFormat> formats;
    std::string pattern = kDefaultExportPattern;
};

// A file name (without extension) from pattern: {sample}, {operator}, {method}, {uid}, {id}
// (the archive's run id), {date} (YYYY-MM-DD of the start, UTC) and {time} (HHMMSS, UTC).
// Characters a file name cannot hold on Windows or Linux become '_', so a sample "A/B: 3" never
// names another folder; an empty result is "run".
std::string ExportFileName(const std::string& pattern, const RunDocument& document, qint64 id);

// Writes the files of ended runs and keeps those it could not write, to try again later: a
// folder that cannot be written (a drive away, a full disk) is a warning, never a reason to hold
// a run back. Each file is written atomically, so a LIMS watching the folder never reads half
// of one. Not thread-safe: one owner calls it.
class CAutoExporter {
  public:
    // The run's files as settings say, and those its method asks for besides; returns a warning
    // for each file that could not be written (it stays pending). Nothing without a folder.
    std::vector<std::string> Export(const AutoExportSettings& settings, const RunDocument& document,
                                    qint64 id);
    // Tries the pending files again; returns the warnings of those still failing.
    std::vector<std::string> Retry();
    std::size_t Pending() const { return m_pending.size(); }

  private:
    struct File {
        std::string path;
        std::string bytes;
    };
    std::vector<std::string> WriteAll(std::deque<File> files);

    std::deque<File> m_pending;
};

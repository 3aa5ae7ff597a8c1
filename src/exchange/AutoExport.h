// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunDocument.h"

class CArchiveStore;

#include <deque>
#include <functional>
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

// The run of that uid as the archive holds it now, for a file written later; nullopt with
// error, and gone set when the archive has no such run any more (rather than failing for now).
using ExportRunSource = std::function<std::optional<RunDocument>(const std::string& uid, bool& gone,
                                                                 std::string& error)>;
// That source over an open store.
std::optional<RunDocument> LoadExportRun(CArchiveStore& store, const std::string& uid, bool& gone,
                                         std::string& error);

// Writes the files of ended runs and keeps those it could not write, to try again later: a
// folder that cannot be written (a drive away, a full disk) is a warning, never a reason to hold
// a run back. Each file is written atomically, so a LIMS watching the folder never reads half
// of one. A file waiting is its run's uid, format and path, listed in a state file so that it
// survives a restart, and made again from the archive when it is written, so a correction made
// meanwhile goes out too. Not thread-safe: one owner calls it.
class CAutoExporter {
  public:
    // stateFile: the list of waiting files, read here (empty: kept in memory only).
    explicit CAutoExporter(ExportRunSource source, std::string stateFile = {});

    // Why the list of an earlier session could not be read (it has been replaced); empty when
    // it could, or there was none.
    const std::string& LoadProblem() const { return m_loadProblem; }
    // The run's files as settings say, and those its method asks for besides; returns a warning
    // for each file that could not be written (it stays pending). Nothing without a folder.
    std::vector<std::string> Export(const AutoExportSettings& settings, const RunDocument& document,
                                    qint64 id);
    // Tries the pending files again; returns the warnings of those still failing.
    std::vector<std::string> Retry();
    std::size_t Pending() const { return m_pending.size(); }

  private:
    struct Entry {
        std::string uid;
        ExportFormat format = ExportFormat::Json;
        std::string path;
        bool operator==(const Entry&) const = default;
    };
    // The entries from freshFrom on are the files of fresh, the run that just ended; those
    // before it wait, and are made from the source.
    std::vector<std::string> WriteAll(std::deque<Entry> entries, std::size_t freshFrom,
                                      const RunDocument* fresh);
    // The list the state file holds now; nullopt, with why, when it cannot be read.
    std::optional<std::deque<Entry>> ReadList(std::string& why) const;
    void Load();
    // Writes the list: this exporter's waiting files, and those another exporter on the same
    // file (a second window on the archive) added since; files the other has written since are
    // dropped here too. A warning when the list cannot be written.
    std::optional<std::string> Save();

    ExportRunSource m_source;
    std::string m_stateFile;
    std::string m_loadProblem;
    std::deque<Entry> m_pending;
    std::deque<Entry> m_saved;  // m_pending as last written
    std::deque<Entry> m_listed; // the whole list as last read or written
};

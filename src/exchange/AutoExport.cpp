// SPDX-License-Identifier: GPL-3.0-or-later
#include "AutoExport.h"

#include "ArchiveStore.h"
#include "AtomicFile.h"
#include "ExchangeFiles.h"
#include "RunExchange.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>

using nlohmann::json;

namespace {

constexpr const char* kFormatNames[] = {"json", "lims-csv"};

std::string Safe(std::string text) {
    for (char& c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) {
            c = '_';
        }
    }
    return text;
}

} // namespace

const char* ExportFormatName(ExportFormat format) {
    return kFormatNames[static_cast<int>(format)];
}

std::optional<ExportFormat> ExportFormatFromName(std::string_view name) {
    for (int i = 0; i < static_cast<int>(std::size(kFormatNames)); ++i) {
        if (name == kFormatNames[i]) {
            return static_cast<ExportFormat>(i);
        }
    }
    return std::nullopt;
}

std::string ExportFileName(const std::string& pattern, const RunDocument& document, qint64 id) {
    const RunInfo& info = document.run.summary.info;
    const QDateTime start = info.startedUtc.toUTC();
    const std::pair<std::string_view, std::string> fields[] = {
        {"{sample}", info.sample.toStdString()},
        {"{operator}", info.operatorName.toStdString()},
        {"{method}", document.method ? document.method->name : std::string()},
        {"{uid}", info.uid.toStdString()},
        {"{id}", std::to_string(id)},
        {"{date}", start.toString(QStringLiteral("yyyy-MM-dd")).toStdString()},
        {"{time}", start.toString(QStringLiteral("HHmmss")).toStdString()},
    };
    std::string name;
    for (std::size_t i = 0; i < pattern.size();) {
        bool matched = false;
        for (const auto& [key, value] : fields) {
            if (pattern.compare(i, key.size(), key) == 0) {
                name += value;
                i += key.size();
                matched = true;
                break;
            }
        }
        if (!matched) {
            name += pattern[i++];
        }
    }
    name = Safe(name);
    // Leading dots would hide the file; trailing dots and spaces Windows drops.
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
        name.pop_back();
    }
    while (!name.empty() && name.front() == '.') {
        name.erase(0, 1);
    }
    return name.empty() ? "run" : name;
}

std::optional<RunDocument> LoadExportRun(CArchiveStore& store, const std::string& uid, bool& gone,
                                         std::string& error) {
    gone = false;
    const std::optional<qint64> id = store.FindRunByUid(QString::fromStdString(uid));
    if (!id) {
        gone = store.LastError().isEmpty();
        error =
            gone ? "the archive has no run " + uid + " any more" : store.LastError().toStdString();
        return std::nullopt;
    }
    QString why;
    std::optional<RunDocument> document = LoadRunDocument(store, *id, why);
    if (!document) {
        error = why.toStdString();
    }
    return document;
}

CAutoExporter::CAutoExporter(ExportRunSource source, std::string stateFile)
    : m_source(std::move(source)), m_stateFile(std::move(stateFile)) {
    Load();
}

std::vector<std::string> CAutoExporter::Export(const AutoExportSettings& settings,
                                               const RunDocument& document, qint64 id) {
    if (settings.folder.empty()) {
        return {};
    }
    std::vector<ExportFormat> formats = settings.formats;
    if (document.method) {
        for (const std::string& name : document.method->exportFormats) {
            const std::optional<ExportFormat> format = ExportFormatFromName(name);
            if (format && std::find(formats.begin(), formats.end(), *format) == formats.end()) {
                formats.push_back(*format);
            }
        }
    }
    const std::string stem = ExportFileName(settings.pattern, document, id);
    // Files still waiting go first: a LIMS sees the runs in the order they ended. One waiting
    // for a path written now again is that file, not a second one.
    std::deque<Entry> all = std::move(m_pending);
    m_pending.clear();
    std::deque<Entry> files;
    for (const ExportFormat format : formats) {
        const bool json = format == ExportFormat::Json;
        Entry file{
            document.run.summary.info.uid.toStdString(), format,
            (std::filesystem::path(settings.folder) / (stem + (json ? ".json" : ".csv"))).string()};
        std::erase_if(all, [&](const Entry& e) { return e.path == file.path; });
        files.push_back(std::move(file));
    }
    const std::size_t freshFrom = all.size();
    for (Entry& f : files) {
        all.push_back(std::move(f));
    }
    return WriteAll(std::move(all), freshFrom, &document);
}

std::vector<std::string> CAutoExporter::Retry() {
    std::deque<Entry> all = std::move(m_pending);
    m_pending.clear();
    const std::size_t count = all.size();
    return WriteAll(std::move(all), count, nullptr);
}

std::vector<std::string> CAutoExporter::WriteAll(std::deque<Entry> entries, std::size_t freshFrom,
                                                 const RunDocument* fresh) {
    std::vector<std::string> warnings;
    // Each run read once per attempt, however many of its files wait.
    std::map<std::string, std::optional<RunDocument>> read;
    std::map<std::string, std::pair<bool, std::string>> faults; // gone, why
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Entry& entry = entries[i];
        const RunDocument* document = i >= freshFrom ? fresh : nullptr;
        std::string error;
        // While the folder stays away, a waiting run is not read from the archive every minute.
        if (document == nullptr && CheckSaveTarget(entry.path, error) != SaveStatus::Ok) {
            warnings.push_back("The automatic export " + entry.path +
                               " could not be written: " + error);
            m_pending.push_back(std::move(entry));
            continue;
        }
        if (document == nullptr) {
            auto at = read.find(entry.uid);
            if (at == read.end()) {
                bool gone = false;
                std::string why;
                at = read.emplace(entry.uid, m_source(entry.uid, gone, why)).first;
                faults[entry.uid] = {gone, why};
            }
            document = at->second ? &*at->second : nullptr;
        }
        if (document == nullptr) {
            const auto& [gone, why] = faults[entry.uid];
            if (gone) {
                warnings.push_back("The automatic export " + entry.path + " is dropped: " + why);
                continue;
            }
            warnings.push_back("The automatic export " + entry.path +
                               " could not be made: the run cannot be read: " + why);
            m_pending.push_back(std::move(entry));
            continue;
        }
        const std::string bytes = entry.format == ExportFormat::Json ? RunDocumentToJson(*document)
                                                                     : FormatLimsCsv({*document});
        if (WriteFileAtomically(entry.path, bytes, error) != SaveStatus::Ok) {
            warnings.push_back("The automatic export " + entry.path +
                               " could not be written: " + error);
            m_pending.push_back(std::move(entry));
        }
    }
    if (m_pending != m_saved) {
        if (std::optional<std::string> problem = Save()) {
            warnings.push_back(std::move(*problem));
        }
    }
    return warnings;
}

std::optional<std::deque<CAutoExporter::Entry>> CAutoExporter::ReadList(std::string& why) const {
    std::deque<Entry> entries;
    std::error_code ignored;
    if (m_stateFile.empty() || !std::filesystem::exists(m_stateFile, ignored)) {
        return entries;
    }
    const std::optional<std::string> text = ReadWholeFile(m_stateFile, why);
    if (!text) {
        return std::nullopt;
    }
    const json root = json::parse(*text, nullptr, false);
    const json* list = root.is_object() && root.contains("pending") ? &root["pending"] : nullptr;
    if (list == nullptr || !list->is_array()) {
        why = "it is not a list of waiting files";
        return std::nullopt;
    }
    for (const json& item : *list) {
        const auto field = [&](const char* key) {
            return item.is_object() && item.contains(key) && item[key].is_string()
                       ? item[key].get<std::string>()
                       : std::string();
        };
        const std::optional<ExportFormat> format = ExportFormatFromName(field("format"));
        if (field("uid").empty() || field("path").empty() || !format) {
            why = "an entry lacks its run's uid, its format or its path";
            return std::nullopt;
        }
        entries.push_back({field("uid"), *format, field("path")});
    }
    return entries;
}

void CAutoExporter::Load() {
    std::string why;
    if (std::optional<std::deque<Entry>> entries = ReadList(why)) {
        m_pending = std::move(*entries);
        m_saved = m_pending;
        m_listed = m_pending;
        return;
    }
    m_loadProblem = "The list of automatic exports still waiting, " + m_stateFile +
                    ", could not be read (" + why + "); it is replaced, and those files are not " +
                    "written unless exported again.";
    if (std::optional<std::string> problem = Save()) {
        m_loadProblem += " " + *problem;
    }
}

std::optional<std::string> CAutoExporter::Save() {
    if (m_stateFile.empty()) {
        return std::nullopt;
    }
    // The list as it is now, in its order: a LIMS sees the files in the order they waited.
    std::string unreadable; // a list that cannot be read is replaced, as at the start
    std::error_code ignored;
    const bool there = std::filesystem::exists(m_stateFile, ignored);
    std::deque<Entry> listed = ReadList(unreadable).value_or(std::deque<Entry>{});
    const auto in = [](const std::deque<Entry>& list, const Entry& e) {
        return std::find(list.begin(), list.end(), e) != list.end();
    };
    for (const Entry& e : m_saved) {
        if (!in(m_pending, e)) {
            std::erase(listed, e); // written or dropped here since
        }
    }
    // Only a list still there tells what the other wrote; a removed one tells nothing.
    if (there && unreadable.empty()) {
        for (const Entry& e : m_listed) {
            if (!in(listed, e)) {
                std::erase(m_pending, e); // written or dropped by the other since
            }
        }
    }
    for (const Entry& e : m_pending) {
        if (!in(listed, e)) {
            listed.push_back(e);
        }
    }
    json list = json::array();
    for (const Entry& e : listed) {
        list.push_back({{"uid", e.uid}, {"format", ExportFormatName(e.format)}, {"path", e.path}});
    }
    json root;
    root["pending"] = std::move(list);
    std::string error;
    // A folder that cannot be made fails the write, which says why.
    std::filesystem::create_directories(std::filesystem::path(m_stateFile).parent_path(), ignored);
    if (WriteFileAtomically(m_stateFile, root.dump(2) + "\n", error) != SaveStatus::Ok) {
        return "The list of automatic exports still waiting could not be saved (" + error +
               "): they are lost if Velk is closed before they are written.";
    }
    m_saved = m_pending;
    m_listed = std::move(listed);
    return std::nullopt;
}

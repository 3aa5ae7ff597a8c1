// SPDX-License-Identifier: GPL-3.0-or-later
#include "AutoExport.h"

#include "AtomicFile.h"

#include <algorithm>
#include <filesystem>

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
    std::deque<File> files;
    for (const ExportFormat format : formats) {
        const bool json = format == ExportFormat::Json;
        File file;
        file.path =
            (std::filesystem::path(settings.folder) / (stem + (json ? ".json" : ".csv"))).string();
        file.bytes = json ? RunDocumentToJson(document) : FormatLimsCsv({document});
        files.push_back(std::move(file));
    }
    // Files still waiting go first: a LIMS sees the runs in the order they ended.
    std::deque<File> all = std::move(m_pending);
    m_pending.clear();
    for (File& f : files) {
        all.push_back(std::move(f));
    }
    return WriteAll(std::move(all));
}

std::vector<std::string> CAutoExporter::Retry() {
    std::deque<File> all = std::move(m_pending);
    m_pending.clear();
    return WriteAll(std::move(all));
}

std::vector<std::string> CAutoExporter::WriteAll(std::deque<File> files) {
    std::vector<std::string> warnings;
    for (File& file : files) {
        std::string error;
        if (WriteFileAtomically(file.path, file.bytes, error) != SaveStatus::Ok) {
            warnings.push_back("The automatic export " + file.path +
                               " could not be written; it is tried again later: " + error);
            m_pending.push_back(std::move(file));
        }
    }
    return warnings;
}

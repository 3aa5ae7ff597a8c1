// SPDX-License-Identifier: GPL-3.0-or-later
#include "MethodTools.h"

#include "ArchiveStore.h"
#include "VelkDoc.h"

#include <filesystem>
#include <fstream>
#include <sstream>

std::optional<LoadedMethod> LoadMethod(const CTool& tool, const std::string& fileOrName,
                                       const RunSource& archive) {
    std::error_code ec;
    const std::filesystem::path path(fileOrName);
    if (std::filesystem::is_regular_file(path, ec)) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        if (!in) {
            tool.Say(fileOrName + " cannot be read.");
            return std::nullopt;
        }
        MethodError error;
        std::optional<Method> method = MethodFromJson(text.str(), error);
        if (!method) {
            tool.Say(fileOrName + ": " + error.Text());
            return std::nullopt;
        }
        return LoadedMethod{std::move(*method), path.parent_path().string()};
    }
    CArchiveStore store;
    std::string error;
    if (!OpenRunSource(store, archive, error)) {
        tool.Say("no method file " + fileOrName + ", and the archive cannot be read: " + error);
        return std::nullopt;
    }
    std::optional<Method> method = store.FindMethod(QString::fromStdString(fileOrName));
    if (!method) {
        tool.Say(store.LastError().isEmpty()
                     ? "no method file or archived method \"" + fileOrName + "\"."
                     : store.LastError().toStdString());
        return std::nullopt;
    }
    return LoadedMethod{std::move(*method), {}};
}

std::vector<ReferenceCurve> ReadReferences(const CTool& tool, const LoadedMethod& loaded,
                                           const RunSource& archive) {
    std::vector<ReferenceCurve> curves;
    for (const ResultDefinition& r : loaded.method.results) {
        if (r.type != ResultType::GoldenBand) {
            continue;
        }
        bool known = false;
        for (const ReferenceCurve& c : curves) {
            known = known || c.source == r.reference;
        }
        if (known) {
            continue;
        }
        ReferenceCurve curve;
        curve.source = r.reference;
        if (r.reference.run) {
            RunSource source = archive;
            source.id = *r.reference.run;
            std::string error;
            if (const std::optional<RunData> run = ReadArchivedRun(source, error)) {
                for (const ArchivedSample& s : run->samples) {
                    curve.d.push_back(s.d);
                    curve.tau.push_back(s.tau);
                    curve.flags.push_back(static_cast<std::uint8_t>(s.flags));
                }
            } else {
                curve.error = error;
            }
        } else {
            std::filesystem::path path(r.reference.file);
            if (path.is_relative() && !loaded.folder.empty()) {
                path = std::filesystem::path(loaded.folder) / path;
            }
            if (const std::unique_ptr<CVelkDoc> doc = OpenDataFile(tool, path.string())) {
                curve.d.assign(doc->m_d, doc->m_d + doc->m_count);
                curve.tau.assign(doc->m_tau, doc->m_tau + doc->m_count);
                curve.flags.assign(doc->m_flags, doc->m_flags + doc->m_count);
            } else {
                curve.error = path.string() + " cannot be read";
            }
        }
        curves.push_back(std::move(curve));
    }
    return curves;
}

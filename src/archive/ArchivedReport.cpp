// SPDX-License-Identifier: GPL-3.0-or-later
#include "ArchivedReport.h"

#include "ArchiveStore.h"
#include "Instrument.h"
#include "RunArchiver.h"
#include "RunExport.h"
#include "VelkDoc.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>

RunReport ArchivedRunProblems(const RunData& run) {
    RunReport report;
    const RunInfo& info = run.summary.info;
    report.temp.source = TempSourceFromWord(info.tempSource.toStdString());
    report.temp.setC = info.tempSetC;
    report.temp.tolK = info.tempTolK;
    report.temp.waitSkipped = info.tempWaitSkipped;
    std::int64_t last = 0;
    for (const ArchivedSample& s : run.samples) {
        NoteReading(report, static_cast<std::uint8_t>(s.flags), last, s.tMs);
        RunSample sample;
        sample.flags = static_cast<std::uint8_t>(s.flags);
        sample.tempC = s.tempC;
        NoteTemperature(report.temp, sample);
        last = s.tMs;
    }
    const RunSummary& summary = run.summary;
    std::int64_t end = last;
    if (summary.endedUtc && summary.info.startedUtc.isValid()) {
        end = std::max<std::int64_t>(last, summary.info.startedUtc.msecsTo(*summary.endedUtc));
    }
    const std::optional<RunEndReason> reason =
        summary.endReason ? RunEndReasonOf(*summary.endReason) : std::nullopt;
    NoteRunEnd(report, reason.value_or(RunEndReason::Stopped), last, end);
    report.samples = static_cast<int>(run.samples.size());
    auto doc = std::make_unique<CVelkDoc>();
    ThinRun(run, summary.info.dThreshold, summary.info.tauThreshold, *doc);
    report.points = doc->m_count;
    return report;
}

std::string ArchivedRunEnd(const RunData& run, const RunReport& problems) {
    const std::optional<EndReason> reason = run.summary.endReason;
    if (reason && RunEndReasonOf(*reason)) {
        return RunEndSummary(problems);
    }
    const std::string kept = std::to_string(problems.samples) +
                             (problems.samples == 1 ? " sample" : " samples") + " kept";
    if (reason) {
        return "Interrupted: the program ended before the run did (a crash or a power cut) after " +
               DurationText(problems.lengthMs) + "; " + kept + ".";
    }
    return "Not ended yet: still recording, or the program that recorded it has not been "
           "started since; " +
           kept + ".";
}

ReportModel ArchivedRunReport(const RunData& run) {
    const RunInfo& info = run.summary.info;
    ReportModel report;
    report.sample = info.sample.toStdString();
    report.operatorName = info.operatorName.toStdString();
    report.notes = info.notes.toStdString();
    report.dateTime =
        info.startedUtc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")).toStdString();
    report.programVersion = info.programVersion.toStdString();
    report.archiveRun = std::to_string(run.summary.id);
    report.device = info.device.toStdString();

    RunSettings settings;
    CopyRunSettings(info, settings);
    // The archive keeps no D%: the page leaves it out rather than show the form's.
    settings.m_dPercent = std::numeric_limits<double>::quiet_NaN();
    bool ok = false;
    const int port = info.port.mid(3).toInt(&ok);
    settings.m_comPort = info.port.startsWith(QLatin1String("COM")) && ok ? port - 1 : 0;
    report.settings = settings;

    const RunReport problems = ArchivedRunProblems(run);
    report.endReason = ArchivedRunEnd(run, problems);
    report.warnings = RunWarnings(problems);
    report.temperature = TemperatureLine(problems.temp);

    report.t.reserve(run.samples.size());
    report.d.reserve(run.samples.size());
    report.tau.reserve(run.samples.size());
    for (const ArchivedSample& s : run.samples) {
        report.t.push_back(s.tMs / 1000.0);
        report.d.push_back(s.d);
        report.tau.push_back(s.tau);
        report.flags.push_back(static_cast<std::uint8_t>(s.flags) & kOutOfRangeBits);
        report.tempC.push_back(s.tempC);
    }
    if (!HasTemperatures(report)) {
        report.tempC.clear();
    }
    return report;
}

std::optional<qint64> ParseRunId(std::string_view text) {
    qint64 id = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || id < 1) {
        return std::nullopt;
    }
    return id;
}

std::optional<bool> TakeRunSourceOption(const std::string& option, const std::string& value,
                                        RunSource& source) {
    if (option == "--run") {
        source.id = ParseRunId(value);
        return source.id.has_value();
    }
    if (option == "--archive" || option == "--server") {
        (option == "--archive" ? source.archive : source.server) = QString::fromStdString(value);
        return true;
    }
    return std::nullopt;
}

bool OpenRunSource(CArchiveStore& store, const RunSource& source, std::string& error,
                   ArchiveAccess access) {
    const bool opened =
        source.server.isEmpty()
            ? store.OpenLocal(source.archive.isEmpty() ? DefaultArchivePath() : source.archive,
                              access)
            : store.OpenServer(source.server, access);
    if (!opened) {
        error = store.LastError().toStdString();
    }
    return opened;
}

std::optional<RunData> ReadArchivedRun(const RunSource& source, std::string& error) {
    CArchiveStore store;
    if (!OpenRunSource(store, source, error)) {
        return std::nullopt;
    }
    std::optional<RunData> run = store.LoadRun(source.id.value_or(0));
    if (!run) {
        error = store.LastError().isEmpty()
                    ? "the archive has no run " + std::to_string(source.id.value_or(0))
                    : store.LastError().toStdString();
    }
    return run;
}

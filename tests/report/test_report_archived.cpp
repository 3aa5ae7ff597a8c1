// SPDX-License-Identifier: GPL-3.0-or-later
// velk-report --run and velk-fit --run against a real SQLite archive in a private
// XDG_DATA_HOME, and the account of an archived run's end that both share with the form.
#include "ArchiveStore.h"
#include "ArchivedReport.h"
#include "Export.h"
#include "FlowModels.h"
#include "RunExport.h"
#include "ToolProcess.h"
#include "VelkDoc.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kSamples = 40;
constexpr int kGapAfter = 10; // the sample after this one comes 4.3 s late
constexpr int kLateMs = 4000;

// Reading i of a stored Herschel-Bulkley loop: up to the largest D at i = 20, then down; three
// readings cut off in Tau and one in D; a silence of 4.3 s after the 11th.
ArchivedSample LoopSample(int i) {
    const double d = 10.0 * (i <= 20 ? i : 40 - i);
    const double tau =
        i <= 20 ? 10 + 2 * std::pow(d, 0.6) + 0.3 * std::sin(i) : 9 + 1.8 * std::pow(d, 0.6);
    int flags = 0;
    if (i >= 3 && i <= 5) {
        flags |= kFlagTauOutOfRange;
    }
    if (i == 30) {
        flags |= kFlagDOutOfRange;
    }
    const int tMs = 300 * i + (i > kGapAfter ? kLateMs : 0);
    return {i, tMs, static_cast<std::uint16_t>(1000 + i), static_cast<std::uint16_t>(2000 + i),
            d, tau, d > 0 ? tau / d : INFINITY,           flags};
}

RunData LoopRun(std::optional<EndReason> reason, int endAfterLastMs) {
    RunData run;
    RunInfo& info = run.summary.info;
    info.startedUtc = QDateTime(QDate(2026, 12, 17), QTime(9, 30), Qt::UTC);
    info.head = 1;
    info.tauRange = 1;
    info.dRange = 2;
    info.t0 = 1.0;
    info.t1 = 0.5;
    info.t2 = 0.25;
    // Thresholds that thin the loop: a fit of the thinned points would differ from one of all.
    info.dThreshold = 5.0;
    info.tauThreshold = 5.0;
    info.port = "COM3";
    info.device = "/dev/ttyUSB3";
    info.programVersion = "1.0.0";
    info.sample = "Gel 5";
    info.operatorName = "Ann";
    info.notes = "after mixing";
    for (int i = 0; i < kSamples; ++i) {
        run.samples.push_back(LoopSample(i));
    }
    run.summary.endReason = reason;
    if (reason) {
        run.summary.endedUtc = info.startedUtc.addMSecs(run.samples.back().tMs + endAfterLastMs);
    }
    run.summary.sampleCount = kSamples;
    return run;
}

// The loop of a run in a bath held at 25.0 ± 0.2 °C that warmed away from it over the last ten
// readings (25.25 to 25.70 °C), which are marked out of tolerance.
RunData WarmRun() {
    RunData run = LoopRun(EndReason::Time, 100);
    RunInfo& info = run.summary.info;
    info.tempSetC = 25.0;
    info.tempTolK = 0.2;
    info.tempSource = "probe";
    for (ArchivedSample& s : run.samples) {
        s.tempC = s.idx < 30 ? 25.0 + 0.002 * s.idx : 25.0 + 0.05 * (s.idx - 25);
        if (s.idx >= 30) {
            s.flags |= kFlagTempOutOfTolerance;
        }
    }
    return run;
}

// Line breaks and the layout's runs of spaces fall where the page wraps; the words do not.
std::string Flat(const std::string& text) {
    return std::regex_replace(text, std::regex("\\s+"), " ");
}

// The archive counts a stored run's problems with run control's own functions: the same gaps
// (a silence before the end counts, unless the instrument hung up, which is what ended it) and
// the same out-of-range counts per range.
TEST(ArchivedRunProblems, CountedAsRunControlCountsThem) {
    const struct {
        std::optional<EndReason> reason;
        int endAfterLastMs;
        std::size_t gaps;
        RunEndReason counted;
    } rows[] = {
        {EndReason::InstrumentLost, 5000, 1, RunEndReason::InstrumentLost},
        {EndReason::Stopped, 5000, 2, RunEndReason::Stopped},
        {EndReason::Time, 200, 1, RunEndReason::Time},
        {EndReason::Interrupted, 0, 1, RunEndReason::Stopped},
        {std::nullopt, 0, 1, RunEndReason::Stopped},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reason ? EndReasonName(*row.reason) : "open");
        const RunData run = LoopRun(row.reason, row.endAfterLastMs);
        const RunReport r = ArchivedRunProblems(run);
        EXPECT_EQ(r.reason, row.counted);
        EXPECT_EQ(r.tauOutOfRange, 3);
        EXPECT_EQ(r.dOutOfRange, 1);
        EXPECT_EQ(r.samples, kSamples);
        ASSERT_EQ(r.gaps.size(), row.gaps);
        EXPECT_EQ(r.gaps[0].startMs, 300 * kGapAfter);
        EXPECT_EQ(r.gaps[0].lengthMs, 300 + kLateMs);
        auto thinned = std::make_unique<CVelkDoc>();
        ThinRun(run, 5.0, 5.0, *thinned);
        EXPECT_EQ(r.points, thinned->m_count);
        EXPECT_LT(r.points, kSamples);
    }
    EXPECT_NE(ArchivedRunEnd(LoopRun(EndReason::Interrupted, 0),
                             ArchivedRunProblems(LoopRun(EndReason::Interrupted, 0)))
                  .find("Interrupted"),
              std::string::npos);
}

// The tools as scripts run them, on the archive of a private XDG_DATA_HOME.
class ArchivedRunTool : public ToolTest {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        CArchiveStore store;
        ASSERT_TRUE(
            store.OpenLocal(QString::fromStdString((dir / "data/Velk/runs.sqlite").string())))
            << store.LastError().toStdString();
        const auto add = [&store](const RunData& run) {
            RunInfo info = run.summary.info;
            const std::optional<qint64> id = store.InsertRun(info);
            EXPECT_TRUE(id && store.AppendSamples(*id, run.samples));
            if (id && run.summary.endReason) {
                EXPECT_TRUE(store.EndRun(*id, *run.summary.endedUtc, *run.summary.endReason));
            }
            return id.value_or(0);
        };
        m_lost = add(LoopRun(EndReason::InstrumentLost, 100));
        m_interrupted = add(LoopRun(EndReason::Interrupted, 0));
        m_warm = add(WarmRun());
    }

    Outcome Tool(const char* program, const std::string& args) {
        return RunProgram("XDG_DATA_HOME=" + (dir / "data").string() + " " + program, args);
    }

    std::string PdfText(const fs::path& pdf) {
        const Outcome o = RunProgram("pdftotext", pdf.string() + " -");
        EXPECT_EQ(o.exitCode, 0) << o.err;
        return Flat(o.out);
    }

    qint64 m_lost = 0;
    qint64 m_interrupted = 0;
    qint64 m_warm = 0;
};

// A run's report names its temperature, and a bath that drifted out of tolerance is a warning
// on the page; velk-fit --json carries the same, and the drifted readings are still fitted:
// the temperature mark says nothing against the reading itself.
TEST_F(ArchivedRunTool, ReportShowsTheTemperatureAndWarnsOfDrift) {
    const fs::path pdf = dir / "warm.pdf";
    const std::string id = std::to_string(m_warm);
    const Outcome o = Tool(VELK_REPORT_PATH, "--run " + id + " --out " + pdf.string());
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const std::string text = PdfText(pdf);
    for (const std::string& says : std::vector<std::string>{
             "Temperature", "(25.00 to 25.70), set 25.00 \u00b1 0.20 \u00b0C, thermometer",
             "The temperature drifted out of tolerance: 10 readings were outside 25.00 \u00b1 "
             "0.20 \u00b0C"}) {
        EXPECT_NE(text.find(says), std::string::npos) << says << "\n" << text;
    }
    ASSERT_EQ(Tool(VELK_REPORT_PATH, "--run " + std::to_string(m_lost) + " --out " + pdf.string())
                  .exitCode,
              0);
    EXPECT_EQ(PdfText(pdf).find("tolerance"), std::string::npos)
        << "a run without a temperature warned of one";

    const Outcome warm = Tool(VELK_FIT_PATH, "--run " + id + " --json");
    const Outcome plain = Tool(VELK_FIT_PATH, "--run " + std::to_string(m_lost) + " --json");
    ASSERT_EQ(warm.exitCode, 0) << warm.err;
    const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(warm.out)).object();
    const QJsonObject t = root["temperature"].toObject();
    EXPECT_EQ(t["source"].toString(), "probe");
    EXPECT_EQ(t["set_c"].toDouble(), 25.0);
    EXPECT_EQ(t["tolerance_k"].toDouble(), 0.2);
    EXPECT_DOUBLE_EQ(t["min_c"].toDouble(), 25.0);
    EXPECT_DOUBLE_EQ(t["max_c"].toDouble(), 25.7);
    EXPECT_EQ(t["out_of_tolerance"].toInt(), 10);
    const QJsonObject other =
        QJsonDocument::fromJson(QByteArray::fromStdString(plain.out)).object();
    EXPECT_EQ(root["fitted_points"].toInt(), other["fitted_points"].toInt());
    EXPECT_EQ(other["temperature"].toObject()["source"].toString(), "none");

    // The CSV export adds the temperature column and marks the drifted rows; it reads back.
    const ReportModel report = ArchivedRunReport(WarmRun());
    const std::string csv = FormatCsv(report, CsvDetails::CommentLines);
    EXPECT_NE(csv.find(",flags,T [\u00b0C]\r\n"), std::string::npos);
    EXPECT_NE(csv.find("temp-out-of-tolerance,25.7\r\n"), std::string::npos) << csv;
    const fs::path file = dir / "warm.csv";
    std::FILE* f = std::fopen(file.string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(csv.data(), 1, csv.size(), f);
    std::fclose(f);
    const Outcome byCsv = Tool(VELK_FIT_PATH, "--in " + file.string() + " --json");
    ASSERT_EQ(byCsv.exitCode, 0) << byCsv.err;
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(byCsv.out))
                  .object()["fitted_points"]
                  .toInt(),
              root["fitted_points"].toInt());
}

// A method that requires the temperature within tolerance fails the run whose bath drifted, and
// passes it with a looser tolerance of its own: velk-fit and velk-report judge an archived run by
// the temperatures its readings carried, and a run without any fails the requirement.
TEST_F(ArchivedRunTool, MethodsTemperatureResultJudgesTheArchivedRun) {
    const auto method = [&](const char* name, const char* result) {
        const fs::path file = dir / (std::string(name) + ".json");
        std::ofstream(file, std::ios::binary) << R"({"name": ")" << name << R"(", "version": 1,
                  "instrument": {"temp_set_c": 25, "temp_tol_k": 0.2},
                  "results": [)" << result << "]}";
        return file.string();
    };
    const std::string strict = method("strict", R"({"name": "temp", "type": "temperature"})");
    const std::string loose =
        method("loose", R"({"name": "temp", "type": "temperature", "tolerance": 1})");
    const auto fit = [&](qint64 run, const std::string& file) {
        const Outcome o =
            Tool(VELK_FIT_PATH, "--run " + std::to_string(run) + " --method " + file + " --json");
        const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(o.out)).object();
        return std::pair{o.exitCode, root};
    };
    const auto [strictExit, strictJson] = fit(m_warm, strict);
    EXPECT_EQ(strictExit, 5);
    EXPECT_EQ(strictJson["verdict"].toString(), "fail");
    const QJsonObject temp = strictJson["results"].toArray()[0].toObject();
    EXPECT_NEAR(temp["value"].toDouble(), 0.7, 1e-9);
    EXPECT_EQ(temp["unit"].toString(), "K");
    EXPECT_EQ(temp["high"].toDouble(), 0.2);
    EXPECT_FALSE(temp["pass"].toBool());

    const auto [looseExit, looseJson] = fit(m_warm, loose);
    EXPECT_EQ(looseExit, 0);
    EXPECT_EQ(looseJson["verdict"].toString(), "pass");

    const auto [noneExit, noneJson] = fit(m_lost, strict);
    EXPECT_EQ(noneExit, 5);
    EXPECT_EQ(noneJson["results"].toArray()[0].toObject()["reason"].toString(),
              "the run has no temperature");

    const fs::path pdf = dir / "strict.pdf";
    const Outcome o = Tool(VELK_REPORT_PATH, "--run " + std::to_string(m_warm) + " --method " +
                                                 strict + " --out " + pdf.string());
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const std::string text = PdfText(pdf);
    EXPECT_NE(text.find("Verdict: FAIL"), std::string::npos) << text;
    EXPECT_NE(text.find("temp 0.7"), std::string::npos) << text;
}

// The report of an archived run is the run as it was recorded: its details and settings, how it
// ended, and each warning with what to do; its fits are velk-fit's of the same run, over every
// sample rather than the thinned points.
TEST_F(ArchivedRunTool, ReportShowsTheRunsDetailsEndWarningsAndVelkFitsNumbers) {
    const fs::path pdf = dir / "run.pdf";
    const std::string id = std::to_string(m_lost);
    const Outcome o = Tool(VELK_REPORT_PATH, "--run " + id + " --out " + pdf.string());
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const std::string text = PdfText(pdf);
    for (const std::string& says : std::vector<std::string>{
             "Gel 5", "Ann", "after mixing", "2026-12-17", "ME-30", "×10", "×100", "/dev/ttyUSB3",
             "COM3", "Archived run", "1 min, 0.5 min, 0.25 min", "5 %, 5 %",
             "Instrument lost after 15.8 s: 40 samples",
             "The instrument stopped answering after 15.8 s; the 40 samples taken before are kept.",
             "3 readings were out of range in Tau", "Choose a larger Tau range.",
             "1 reading was out of range in D", "Choose a larger D range.",
             "No reading came for 4.3 s from 3 s into the run."}) {
        EXPECT_NE(text.find(says), std::string::npos) << says << "\n" << text;
    }
    // The archive keeps no D%, so the page shows none rather than a made-up one.
    EXPECT_EQ(text.find("D%"), std::string::npos);

    const Outcome fit = Tool(VELK_FIT_PATH, "--run " + id + " --json");
    ASSERT_EQ(fit.exitCode, 0) << fit.err;
    const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(fit.out)).object();
    EXPECT_EQ(root["points"].toInt(), kSamples);
    // The up-curve's samples with D > 0, the three cut off in Tau left out.
    EXPECT_EQ(root["fitted_points"].toInt(), 17);
    const QString best = root["best"].toString();
    EXPECT_NE(text.find(best.toStdString() + " (best)"), std::string::npos) << text;
    for (const QJsonValue model : root["models"].toArray()) {
        // Every model's R², RMSE and AICc, so that the "(best)" can be checked; a viscosity
        // curve that is not the best without its parameters.
        const std::string name = model.toObject()["model"].toString().toStdString();
        const QJsonObject m = model.toObject();
        for (const std::string& value :
             {QString::number(m["r2"].toDouble(), 'f', 5).toStdString(),
              FormatDigits(m["rmse"].toDouble(), kResultDigits),
              QString::number(m["aicc"].toDouble(), 'f', 2).toStdString()}) {
            EXPECT_NE(text.find(value), std::string::npos) << name << ": " << value;
        }
        if (name != best.toStdString() && IsViscosityModel(*FlowModelFromName(name))) {
            EXPECT_NE(text.find(name + " parameters not listed"), std::string::npos) << name;
            continue;
        }
        const QJsonObject parameters = model.toObject()["parameters"].toObject();
        for (const QString& key : parameters.keys()) {
            const std::string value = FormatDigits(parameters[key].toDouble(), kResultDigits);
            EXPECT_NE(text.find(value), std::string::npos)
                << model.toObject()["model"].toString().toStdString() << " " << key.toStdString()
                << " = " << value;
        }
    }

    // Named on the command line, the details replace the recorded ones.
    ASSERT_EQ(Tool(VELK_REPORT_PATH, "--run " + std::to_string(m_interrupted) + " --out " +
                                         pdf.string() + " --sample 'Gel 5b'")
                  .exitCode,
              0);
    const std::string interrupted = PdfText(pdf);
    EXPECT_NE(interrupted.find("Gel 5b"), std::string::npos);
    EXPECT_NE(interrupted.find("Interrupted: the program ended before the run did"),
              std::string::npos)
        << interrupted;
}

// Cut-off readings shaped the fits and the loop, and no export marked them. The run's report,
// velk-fit --run and velk-fit --in on the run's CSV export now give one set of parameters,
// computed without the cut-off readings (a fit of the run with them removed), and the JSON says
// how many were left out and why there is no loop area.
TEST_F(ArchivedRunTool, CutOffReadingsLeftOutAlikeByReportFitAndCsvExport) {
    const auto json = [](const std::string& text) {
        return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
    };
    const Outcome byRun = Tool(VELK_FIT_PATH, "--run " + std::to_string(m_lost) + " --json");
    ASSERT_EQ(byRun.exitCode, 0) << byRun.err;
    const QJsonObject run = json(byRun.out);
    EXPECT_EQ(run["out_of_range_left_out"].toInt(), 4);
    EXPECT_EQ(run["fitted_points"].toInt(), 17); // the up-curve's 20 with D > 0, 3 cut off
    EXPECT_TRUE(run["loop_area"].isNull());
    EXPECT_EQ(run["loop_area_reason"].toString(), "4 out-of-range readings inside the loop");

    // The CSV export as Export data writes it carries the marks, and velk-fit reads them back.
    const ReportModel report = ArchivedRunReport(LoopRun(EndReason::InstrumentLost, 100));
    const fs::path csv = dir / "run.csv";
    std::string error;
    ASSERT_TRUE(WriteCsv(report, CsvDetails::CommentLines, csv.string(), error)) << error;
    const std::string bytes = ReadBytes(csv);
    EXPECT_NE(bytes.find(",down,d-out-of-range not-fitted\r\n"), std::string::npos) << bytes;
    const Outcome byCsv = Tool(VELK_FIT_PATH, "--in " + csv.string() + " --json");
    ASSERT_EQ(byCsv.exitCode, 0) << byCsv.err;
    // A file keeps no run's temperature; the fit is the same.
    QJsonObject fitOfRun = run;
    fitOfRun.remove(QStringLiteral("temperature"));
    EXPECT_EQ(json(byCsv.out), fitOfRun);

    // The same numbers as the report's analysis, and as a fit of the run without the readings.
    const ReportAnalysis ra = AnalyseReport(report);
    ReportModel without = report;
    without.d.clear();
    without.tau.clear();
    without.flags.clear();
    for (std::size_t i = 0; i < report.d.size(); ++i) {
        if (report.flags[i] == 0) {
            without.d.push_back(report.d[i]);
            without.tau.push_back(report.tau[i]);
        }
    }
    const FlowAnalysis clean = AnalyseReport(without).analysis;
    const QJsonArray models = run["models"].toArray();
    ASSERT_EQ(models.size(), static_cast<int>(ra.analysis.fits.size()));
    for (int m = 0; m < models.size(); ++m) {
        const ModelFit& fit = ra.analysis.fits[static_cast<std::size_t>(m)];
        const ModelFit& cleanFit = clean.fits[static_cast<std::size_t>(m)];
        ASSERT_TRUE(fit.ok && cleanFit.ok) << fit.Name();
        const QJsonObject parameters = models[m].toObject()["parameters"].toObject();
        for (int j = 0; j < fit.ParameterCount(); ++j) {
            const double value =
                parameters[QString::fromLatin1(FlowParameterKey(fit.model, j))].toDouble();
            EXPECT_EQ(value, fit.parameters[j].value) << fit.Name() << " " << j;
            EXPECT_NEAR(value, cleanFit.parameters[j].value, 1e-9 * std::max(1.0, std::fabs(value)))
                << fit.Name() << " " << j;
        }
    }

    // The report's page: the parameters to four digits and a warning for the readings.
    const fs::path pdf = dir / "run.pdf";
    ASSERT_EQ(Tool(VELK_REPORT_PATH, "--run " + std::to_string(m_lost) + " --out " + pdf.string())
                  .exitCode,
              0);
    const std::string text = PdfText(pdf);
    EXPECT_NE(text.find("4 out-of-range readings are left out of the fits, the yield stress and "
                        "the loop area"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("no loop: 4 out-of-range readings inside the loop"), std::string::npos);
    for (const ModelFit& fit : ra.analysis.fits) {
        // A viscosity curve that is neither best nor chosen is listed without its parameters.
        if (IsViscosityModel(fit.model) && !(ra.analysis.best && *ra.analysis.best == fit.model)) {
            EXPECT_NE(text.find(std::string(fit.Name()) + " parameters not listed"),
                      std::string::npos)
                << fit.Name();
            continue;
        }
        for (int j = 0; j < fit.ParameterCount(); ++j) {
            const std::string value = FormatDigits(fit.parameters[j].value, kResultDigits);
            EXPECT_NE(text.find(value), std::string::npos) << fit.Name() << " " << value;
        }
    }
}

TEST_F(ArchivedRunTool, ExitCodes) {
    const std::string out = (dir / "r.pdf").string();
    const struct {
        const char* program;
        std::string args;
        int exitCode;
        const char* message;
    } rows[] = {
        {VELK_REPORT_PATH, "--run 99 --out " + out, 2, "There is no run 99"},
        {VELK_FIT_PATH, "--run 99", 2, "There is no run 99"},
        {VELK_REPORT_PATH, "--run 0 --out " + out, 64, "--run needs a run id"},
        {VELK_FIT_PATH, "--run 2x", 64, "--run needs a run id"},
        {VELK_REPORT_PATH, "--run 1 --in x.txt --out " + out, 64, "one of --in FILE or --run ID"},
        {VELK_FIT_PATH, "--run 1 --in x.txt", 64, "one of them"},
        {VELK_FIT_PATH, "--run 1 --archive a --server host=x", 64, "exclude each other"},
        {VELK_REPORT_PATH, "--run 1 --archive " + (dir / "none.sqlite").string() + " --out " + out,
         2, "there is no run archive"},
    };
    for (const auto& row : rows) {
        const Outcome o = Tool(row.program, row.args);
        EXPECT_EQ(o.exitCode, row.exitCode) << row.args << "\n" << o.err;
        EXPECT_NE(o.err.find(row.message), std::string::npos) << row.args << "\n" << o.err;
        EXPECT_FALSE(fs::exists(out)) << row.args;
    }
    // Reading must not make an archive where none was.
    EXPECT_FALSE(fs::exists(dir / "none.sqlite"));
}

} // namespace

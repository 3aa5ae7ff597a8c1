// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReportModel.h"
#include "ToolProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Line breaks and the layout's runs of spaces fall where the page wraps; the words do not.
std::string Flat(const std::string& text) {
    return std::regex_replace(text, std::regex("\\s+"), " ");
}

// velk-report as scripts run it, and the report read back with poppler's tools.
class ReportTool : public ToolTest {
  protected:
    Outcome Run(const std::string& program, const std::string& args) {
        return RunProgram(program, args);
    }

    std::string PdfText(const fs::path& pdf) {
        const Outcome o = Run("pdftotext", "-layout " + pdf.string() + " -");
        EXPECT_EQ(o.exitCode, 0) << o.err;
        return o.out;
    }
};

// velk-fit prints six digits; the page shows four, trailing zeros kept.
std::string PageDigits(double value) {
    return FormatDigits(value, kResultDigits);
}

// The page names the sample and gives every fitted model's parameters as velk-fit finds them (to
// the 4 digits shown): a report that drew its numbers from another fit, or lost a model, would
// disagree with the tool a lab checks it against.
TEST_F(ReportTool, ReportHoldsSampleBestModelAndVelkFitsParameters) {
    const fs::path in = WriteLoop();
    const fs::path pdf = dir / "report.pdf";
    const Outcome o = Run(VELK_REPORT_PATH, "--in " + in.string() + " --out " + pdf.string() +
                                                " --sample 'Paste 7b' --operator Ann");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const std::string text = PdfText(pdf);
    EXPECT_NE(text.find("Paste 7b"), std::string::npos) << text;
    EXPECT_NE(text.find("Ann"), std::string::npos);

    // velk-fit's table: "model param value error unit" lines and "best by AICc: NAME".
    const Outcome fit = Run(VELK_FIT_PATH, "--in " + in.string());
    ASSERT_EQ(fit.exitCode, 0) << fit.err;
    const auto bestAt = fit.out.find("best by AICc: ");
    ASSERT_NE(bestAt, std::string::npos);
    const std::string best = fit.out.substr(bestAt + 14, fit.out.find('\n', bestAt) - bestAt - 14);
    EXPECT_NE(text.find(best + " (best)"), std::string::npos) << text;

    std::istringstream lines(fit.out);
    std::string line;
    int checked = 0;
    int statistics = 0;
    // A viscosity curve that is neither best nor chosen is listed with its R², RMSE and AICc,
    // its parameters left out.
    bool parametersListed = true;
    const bool bestIsViscosityCurve =
        best == "cross" || best == "carreau" || best == "carreau-yasuda" || best == "sisko";
    ASSERT_FALSE(bestIsViscosityCurve) << "the loop's best model lists its parameters";
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) {
            w.push_back(word);
        }
        for (const char* model : {"newton", "power-law", "bingham", "casson", "herschel-bulkley"}) {
            parametersListed = parametersListed || (!w.empty() && w[0] == model);
        }
        for (const char* model : {"cross", "carreau", "carreau-yasuda", "sisko"}) {
            parametersListed = parametersListed && !(!w.empty() && w[0] == model);
        }
        // Every model's "R² r RMSE e Pa AICc a" line, as the page rounds them.
        if (w.size() == 7 && w[0] == "R²" && w[2] == "RMSE" && w[5] == "AICc") {
            char r2[32], aicc[32];
            std::snprintf(r2, sizeof r2, "%.5f", std::stod(w[1]));
            std::snprintf(aicc, sizeof aicc, "%.2f", std::stod(w[6]));
            for (const std::string& value :
                 {std::string(r2), PageDigits(std::stod(w[3])), std::string(aicc)}) {
                EXPECT_NE(text.find(value), std::string::npos) << line << ": " << value;
            }
            ++statistics;
            continue;
        }
        if (!parametersListed) {
            continue;
        }
        // Parameter lines: [model] key value error [unit]; the value is the first number.
        for (std::size_t i = 0; i + 1 < w.size(); ++i) {
            const bool key = w[i] == "eta" || w[i] == "K" || w[i] == "n" || w[i] == "tau0" ||
                             w[i] == "eta_p" || w[i] == "eta_c";
            if (key) {
                const std::string value = PageDigits(std::stod(w[i + 1]));
                EXPECT_NE(text.find(value), std::string::npos) << w[i] << " = " << value;
                ++checked;
                break;
            }
        }
    }
    EXPECT_EQ(checked, 10); // newton 1, power-law 2, bingham 2, casson 2, herschel-bulkley 3
    EXPECT_EQ(statistics, 9) << "velk-fit's table changed its statistics lines";
    for (const char* model : {"cross", "carreau", "carreau-yasuda", "sisko"}) {
        EXPECT_NE(Flat(text).find(std::string(model) + " parameters not listed"), std::string::npos)
            << model << "\n"
            << Flat(text);
    }
}

// In the units asked for, the page agrees with velk-fit in the same units and names them on
// the table, the results and the points; the SI value of tau0 is not on it.
TEST_F(ReportTool, ReportInOtherUnitsAgreesWithVelkFitInThem) {
    const fs::path in = WriteLoop();
    const fs::path pdf = dir / "report.pdf";
    const std::string units = " --stress-unit dyn/cm2 --viscosity-unit mPa.s";
    const Outcome o = Run(VELK_REPORT_PATH, "--in " + in.string() + " --out " + pdf.string() +
                                                " --model bingham" + units);
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const std::string text = Flat(PdfText(pdf));
    // velk-fit's parameter lines: [model] key value error unit.
    std::map<std::string, double> shown, si;
    for (const std::string& args : {units, std::string()}) {
        const Outcome fit = Run(VELK_FIT_PATH, "--in " + in.string() + " --model bingham" + args);
        ASSERT_EQ(fit.exitCode, 0) << fit.err;
        std::istringstream lines(fit.out);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::vector<std::string> w;
            for (std::string word; words >> word;) {
                w.push_back(word);
            }
            for (std::size_t i = 0; i + 1 < w.size(); ++i) {
                if (w[i] == "tau0" || w[i] == "eta_p") {
                    (args.empty() ? si : shown)[w[i]] = std::stod(w[i + 1]);
                }
            }
        }
    }
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_NE(text.find(PageDigits(shown["tau0"])), std::string::npos) << text;
    EXPECT_NE(text.find(PageDigits(shown["eta_p"])), std::string::npos) << text;
    EXPECT_EQ(text.find(PageDigits(si["tau0"])), std::string::npos);
    for (const char* words : {"RMSE in dyn/cm²", "τ [dyn/cm²]", "τ/D [mPa·s]", " mPa·s "}) {
        EXPECT_NE(text.find(words), std::string::npos) << words;
    }
}

// The plot is drawn as vectors: a bitmap would blur on paper and bloat the file.
TEST_F(ReportTool, ReportHasNoRasterImage) {
    const fs::path pdf = dir / "report.pdf";
    ASSERT_EQ(
        Run(VELK_REPORT_PATH, "--in " + WriteLoop().string() + " --out " + pdf.string()).exitCode,
        0);
    const Outcome images = Run("pdfimages", "-list " + pdf.string());
    ASSERT_EQ(images.exitCode, 0) << images.err;
    // Only the two header lines of the listing.
    EXPECT_EQ(std::count(images.out.begin(), images.out.end(), '\n'), 2) << images.out;
}

// An empty run and a one-point run have nothing to fit or draw a curve through: the page says
// so instead of crashing or showing an empty table.
TEST_F(ReportTool, EmptyAndOnePointRunsSaySo) {
    const struct {
        const char* name;
        std::vector<double> d, tau;
        const char* says;
    } rows[] = {
        {"empty.txt", {}, {}, "the run is empty"},
        {"one.txt", {50.0}, {12.0}, "one point only"},
    };
    for (const auto& row : rows) {
        const fs::path pdf = dir / (std::string(row.name) + ".pdf");
        const Outcome o =
            Run(VELK_REPORT_PATH, "--in " + WritePoints(row.name, row.d, row.tau).string() +
                                      " --out " + pdf.string());
        ASSERT_EQ(o.exitCode, 0) << row.name << ": " << o.err;
        const std::string text = PdfText(pdf);
        EXPECT_NE(text.find(row.says), std::string::npos) << row.name << ":\n" << text;
    }
}

// A sweep from high to low shear rate was fitted on the one point before its turn: every model
// "cannot fit" it, and the page said "No warnings.". The run's own direction is fitted, and a
// model that still cannot be fitted is a warning on the page.
TEST_F(ReportTool, DescendingSweepFittedAndUnfittableModelsWarned) {
    std::vector<double> down, tauDown;
    for (int i = 10; i >= 1; --i) {
        down.push_back(10.0 * i);
        tauDown.push_back(5 + 0.5 * down.back() + 0.1 * std::sin(i));
    }
    const struct {
        const char* name;
        std::vector<double> d, tau;
        std::vector<std::string> says, never;
    } rows[] = {
        {"down.txt",
         down,
         tauDown,
         {"over the down-curve: 10 of 10 points", "No warnings."},
         {"cannot fit"}},
        {"four.txt",
         {10, 20, 30, 40},
         {6, 9, 11, 14},
         {"The model herschel-bulkley cannot be fitted: needs at least 5 points with D > 0."},
         {"No warnings."}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path pdf = dir / (std::string(row.name) + ".pdf");
        ASSERT_EQ(Run(VELK_REPORT_PATH, "--in " + WritePoints(row.name, row.d, row.tau).string() +
                                            " --out " + pdf.string())
                      .exitCode,
                  0);
        const std::string text = Flat(PdfText(pdf));
        for (const std::string& says : row.says) {
            EXPECT_NE(text.find(says), std::string::npos) << says << "\n" << text;
        }
        for (const std::string& never : row.never) {
            EXPECT_EQ(text.find(never), std::string::npos) << never << "\n" << text;
        }
    }
}

// Twenty lines of notes pushed the end of the run and the warnings off the one-page report.
// The first page keeps them and shortens the notes, which go on in full after the results; every
// point follows in a table (t, D, tau, tau/D, flags), and the fit table shows R², RMSE and AICc
// with every number to four significant digits. The times keep one number of decimals.
TEST_F(ReportTool, LongNotesNeverPushTheEndOffAndThePointsFollow) {
    std::string notes;
    for (int i = 1; i <= 40; ++i) {
        notes += "Line " + std::to_string(i) + " of the notes on how the paste was mixed. ";
    }
    notes += "The last words.";
    const fs::path pdf = dir / "notes.pdf";
    const Outcome o = Run(VELK_REPORT_PATH, "--in " + WriteLoop().string() + " --out " +
                                                pdf.string() + " --notes '" + notes + "'");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const Outcome first = Run("pdftotext", "-f 1 -l 1 " + pdf.string() + " -");
    const std::string page1 = Flat(first.out);
    for (const char* says :
         {"End of run: not recorded in a data file", "1 point of the segment left out of the fits",
          "Line 1 of the notes", "(continued after the results)", "R²", "RMSE [Pa]", "AICc"}) {
        EXPECT_NE(page1.find(says), std::string::npos) << says << "\n" << page1;
    }
    EXPECT_EQ(page1.find("The last words."), std::string::npos);
    const std::string all = Flat(PdfText(pdf));
    EXPECT_NE(all.find("Line 40 of the notes on how the paste was mixed. The last words."),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("Points t [s] D [1/s] τ [Pa] τ/D [Pa·s] flags"), std::string::npos) << all;
    // The loop's first rows: the point at rest (D = 0, not fitted, no viscosity), then D = 10
    // at 0.3 s, the times on one number of decimals.
    EXPECT_NE(all.find("0.00 0.000 9.000 – not-fitted"), std::string::npos) << all;
    EXPECT_NE(all.find("0.30 10.00"), std::string::npos) << all;
    EXPECT_NE(all.find("11.70 10.00"), std::string::npos) << all;
    EXPECT_EQ(all.find("Page 1 of 1"), std::string::npos);
    EXPECT_NE(all.find("Page 1 of "), std::string::npos);
}

// The report's results block shows what velk-fit --json gives for the same file and method:
// the method's name and version, each value with unit, limits and PASS/FAIL, the reason where
// there is no value, and the verdict.
TEST_F(ReportTool, MethodResultsBlockAgreesWithVelkFit) {
    const fs::path in = WriteLoop();
    const fs::path method = dir / "strict.json";
    std::ofstream(method, std::ios::binary) << R"({"name": "Strict", "version": 2,
        "analysis": {"segment": "up", "model": "herschel-bulkley"},
        "results": [
          {"name": "eta_100", "type": "viscosity_at", "d": 100, "unit": "mPa·s", "low": 380, "high": 400},
          {"name": "eta_5000", "type": "viscosity_at", "d": 5000, "high": 1},
          {"name": "tau0", "type": "parameter", "parameter": "tau0", "unit": "Pa", "high": 20}]})";
    const fs::path pdf = dir / "method.pdf";
    const Outcome o = Run(VELK_REPORT_PATH, "--in " + in.string() + " --method " + method.string() +
                                                " --out " + pdf.string());
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const std::string text = Flat(PdfText(pdf));
    const Outcome fit =
        Run(VELK_FIT_PATH, "--in " + in.string() + " --method " + method.string() + " --json");
    ASSERT_EQ(fit.exitCode, 5) << fit.err;
    EXPECT_NE(text.find("Results: Strict, version 2"), std::string::npos) << text;
    EXPECT_NE(text.find("Verdict: FAIL"), std::string::npos) << text;
    EXPECT_NE(text.find("eta_100 415.3 mPa·s 380 to 400 FAIL"), std::string::npos) << text;
    EXPECT_NE(text.find("no value: D 5000 1/s lies outside"), std::string::npos) << text;
    EXPECT_NE(fit.out.find("\"verdict\":\"fail\""), std::string::npos) << fit.out;
    EXPECT_NE(fit.out.find("\"value\":415.34"), std::string::npos) << fit.out;
    // The page draws the method's model.
    EXPECT_NE(text.find("herschel-bulkley"), std::string::npos);
}

// A method's report options shape the page: its title heads the page and names the PDF, and
// "fits": false leaves the fit table out while the results block and the fit's basis stay. Both
// were read from the method file and kept, yet the page ignored them.
TEST_F(ReportTool, MethodTitleAndFitTableChoiceReachThePage) {
    const fs::path in = WriteLoop();
    const auto method = [&](const std::string& name, const std::string& report) {
        const fs::path file = dir / (name + ".json");
        std::ofstream(file, std::ios::binary) << R"({"name": ")" << name << R"(", "version": 1,
            "analysis": {"segment": "up", "model": "herschel-bulkley"},
            "results": [{"name": "tau0", "type": "parameter", "parameter": "tau0", "unit": "Pa"}])"
                                              << report << "}";
        return file;
    };
    const struct {
        fs::path method;
        std::string title;
        bool fitTable;
    } rows[] = {
        {method("Plain", ""), "Flow curve report", true},
        {method("Certificate",
                R"(, "report": {"title": "Paint A release certificate", "fits": false})"),
         "Paint A release certificate", false},
        {method("Titled", R"(, "report": {"title": "Batch record"})"), "Batch record", true},
    };
    for (const auto& row : rows) {
        const fs::path pdf = dir / "titled.pdf";
        const Outcome o =
            Run(VELK_REPORT_PATH, "--in " + in.string() + " --method " + row.method.string() +
                                      " --sample 'Lot 7' --out " + pdf.string());
        ASSERT_EQ(o.exitCode, 0) << o.err;
        const std::string text = Flat(PdfText(pdf));
        EXPECT_NE(text.find(row.title), std::string::npos) << row.title << "\n" << text;
        EXPECT_EQ(text.find("Flow curve report") != std::string::npos,
                  row.title == "Flow curve report")
            << text;
        EXPECT_EQ(text.find("Std error") != std::string::npos, row.fitTable) << row.title;
        EXPECT_NE(text.find("Least squares on"), std::string::npos) << row.title;
        EXPECT_NE(text.find("Verdict: PASS"), std::string::npos) << row.title;
        const Outcome info = Run("pdfinfo", pdf.string());
        EXPECT_NE(info.out.find(row.title + ": Lot 7"), std::string::npos) << info.out;
    }
}

TEST_F(ReportTool, ExitCodes) {
    std::ofstream(dir / "bad.txt", std::ios::binary) << "1,2\r\nnot a point\r\n";
    const std::string loop = WriteLoop().string();
    const std::string out = (dir / "r.pdf").string();
    const struct {
        std::string args;
        int exitCode;
        const char* message;
    } rows[] = {
        // The document's own message, naming the file and the line.
        {"--in " + (dir / "bad.txt").string() + " --out " + out, 2, "bad.txt: line 2"},
        {"--in " + (dir / "missing.txt").string() + " --out " + out, 2, "missing.txt"},
        {"--in " + loop + " --out " + (dir / "no" / "r.pdf").string(), 1, "r.pdf"},
        {"--in " + loop, 64, "--out and one of --in FILE or --run ID are required"},
        {"--in " + loop + " --out " + out + " --model maxwell", 64, "maxwell"},
        {"--in " + loop + " --out " + out + " --segment middle", 64, "--segment"},
        {"--in " + loop + " --out " + out + " --colour red", 64, "unknown option --colour"},
        {"--in " + loop + " --out", 64, "missing value after --out"},
    };
    for (const auto& row : rows) {
        const Outcome o = Run(VELK_REPORT_PATH, row.args);
        EXPECT_EQ(o.exitCode, row.exitCode) << row.args << "\n" << o.err;
        EXPECT_NE(o.err.find(row.message), std::string::npos) << row.args << "\n" << o.err;
        EXPECT_FALSE(fs::exists(out)) << row.args;
    }
    // The chosen model is the one drawn and named.
    const Outcome chosen =
        Run(VELK_REPORT_PATH, "--in " + loop + " --out " + out + " --model bingham");
    ASSERT_EQ(chosen.exitCode, 0) << chosen.err;
    EXPECT_NE(PdfText(out).find("bingham model"), std::string::npos);
}

} // namespace

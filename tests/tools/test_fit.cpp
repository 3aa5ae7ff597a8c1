// SPDX-License-Identifier: GPL-3.0-or-later
#include "ToolProcess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

// velk-fit as scripts run it.
class FitTool : public ToolTest {
  protected:
    Outcome Run(const std::string& args) { return RunProgram(VELK_FIT_PATH, args); }
};

// Scripts read these keys: a renamed key or a NaN (not JSON) breaks them silently.
TEST_F(FitTool, JsonHasTheDocumentedShape) {
    const Outcome o = Run("--in " + WriteLoop().string() + " --json");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    QJsonParseError parseError{};
    const QJsonDocument json =
        QJsonDocument::fromJson(QByteArray::fromStdString(o.out), &parseError);
    ASSERT_EQ(parseError.error, QJsonParseError::NoError) << o.out;
    const QJsonObject root = json.object();
    EXPECT_EQ(
        root.keys(),
        (QStringList{"at_rest_left_out", "best", "d_max", "d_min", "fitted_points", "loop_area",
                     "loop_area_percent", "loop_area_shown", "models", "objective",
                     "out_of_range_left_out", "outside_d_range", "points", "segment", "units"}));
    EXPECT_EQ(root["objective"].toString(), "absolute");
    EXPECT_TRUE(root["d_min"].isNull());
    EXPECT_TRUE(root["d_max"].isNull());
    EXPECT_EQ(root["outside_d_range"].toInt(), 0);
    EXPECT_EQ(root["segment"].toString(), "up");
    EXPECT_EQ(root["out_of_range_left_out"].toInt(), 0);
    EXPECT_EQ(root["at_rest_left_out"].toInt(), 1);
    EXPECT_EQ(root["points"].toInt(), 40);
    EXPECT_EQ(root["fitted_points"].toInt(), 20); // the up-curve without the point at rest
    EXPECT_GT(root["loop_area"].toDouble(), 0.0);
    EXPECT_GT(root["loop_area_percent"].toDouble(), 0.0);

    const std::vector<std::pair<QString, QStringList>> expected{
        {"newton", {"eta"}},
        {"power-law", {"K", "n"}},
        {"bingham", {"eta_p", "tau0"}},
        {"casson", {"eta_c", "tau0"}},
        {"herschel-bulkley", {"K", "n", "tau0"}},
        {"cross", {"eta0", "eta_inf", "lambda", "m"}},
        {"carreau", {"eta0", "eta_inf", "lambda", "n"}},
        {"carreau-yasuda", {"a", "eta0", "eta_inf", "lambda", "n"}},
        {"sisko", {"K", "eta_inf", "n"}},
    };
    const QJsonArray models = root["models"].toArray();
    ASSERT_EQ(models.size(), 9);
    for (int i = 0; i < 9; ++i) {
        const QJsonObject m = models[i].toObject();
        EXPECT_EQ(m.keys(), (QStringList{"aicc", "at_bound", "model", "parameters", "r2", "rmse",
                                         "shown", "std_errors"}));
        EXPECT_TRUE(m["at_bound"].isArray());
        EXPECT_EQ(m["model"].toString(), expected[i].first);
        EXPECT_EQ(m["parameters"].toObject().keys(), expected[i].second);
        EXPECT_EQ(m["std_errors"].toObject().keys(), expected[i].second);
        EXPECT_TRUE(m["r2"].isDouble());
    }
    EXPECT_TRUE(root["best"].isString());
}

// Units are a view: the JSON keeps every SI number and gives the chosen units beside them, and
// the table shows them; a script reading "parameters" never gets dyn/cm² for Pa.
TEST_F(FitTool, UnitsShowBesideTheSiValues) {
    const std::string in = "--in " + WriteLoop().string() + " --model bingham";
    const Outcome si = Run(in + " --json");
    const Outcome cgs = Run(in + " --stress-unit dyn/cm2 --viscosity-unit cP --json");
    ASSERT_EQ(si.exitCode, 0) << si.err;
    ASSERT_EQ(cgs.exitCode, 0) << cgs.err;
    const QJsonObject a = QJsonDocument::fromJson(QByteArray::fromStdString(si.out)).object();
    const QJsonObject b = QJsonDocument::fromJson(QByteArray::fromStdString(cgs.out)).object();
    const QJsonObject fitA = a["models"].toArray()[0].toObject();
    const QJsonObject fitB = b["models"].toArray()[0].toObject();
    EXPECT_EQ(fitA["parameters"], fitB["parameters"]);
    EXPECT_EQ(fitA["rmse"], fitB["rmse"]);
    EXPECT_EQ(a["loop_area"], b["loop_area"]);
    EXPECT_EQ(b["units"].toObject()["stress"].toString(), "dyn/cm²");
    EXPECT_EQ(b["units"].toObject()["viscosity"].toString(), "cP");
    EXPECT_EQ(a["units"].toObject()["stress"].toString(), "Pa");
    const QJsonObject shown = fitB["shown"].toObject();
    const double tau0 = fitA["parameters"].toObject()["tau0"].toDouble();
    const double etaP = fitA["parameters"].toObject()["eta_p"].toDouble();
    EXPECT_DOUBLE_EQ(shown["parameters"].toObject()["tau0"].toDouble(), tau0 / 0.1);
    EXPECT_DOUBLE_EQ(shown["parameters"].toObject()["eta_p"].toDouble(), etaP / 0.001);
    EXPECT_EQ(shown["units"].toObject()["tau0"].toString(), "dyn/cm²");
    EXPECT_EQ(shown["units"].toObject()["eta_p"].toString(), "cP");
    EXPECT_DOUBLE_EQ(b["loop_area_shown"].toDouble(), a["loop_area"].toDouble() / 0.1);

    const Outcome table = Run(in + " --stress-unit lb/100ft2");
    ASSERT_EQ(table.exitCode, 0) << table.err;
    EXPECT_NE(table.out.find("lb/100 ft²"), std::string::npos) << table.out;
    EXPECT_EQ(table.out.find(" Pa\n"), std::string::npos) << table.out;
}

TEST_F(FitTool, ModelAndSegmentChooseWhatIsFitted) {
    const Outcome o =
        Run("--in " + WriteLoop().string() + " --model herschel-bulkley --segment all --json");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(o.out)).object();
    EXPECT_EQ(root["fitted_points"].toInt(), 39);
    ASSERT_EQ(root["models"].toArray().size(), 1);
    EXPECT_EQ(root["best"].toString(), "herschel-bulkley");

    const Outcome table = Run("--in " + WriteLoop().string());
    ASSERT_EQ(table.exitCode, 0);
    EXPECT_NE(table.out.find("herschel-bulkley"), std::string::npos);
    EXPECT_NE(table.out.find("yield stress"), std::string::npos);
}

// The fit range and the objective reach the fits, and a best model leaning on a bound says so
// in the table and the JSON: a tau0 of 0 read as a measured yield stress of 0 misleads.
TEST_F(FitTool, RangeObjectiveAndBoundReachTheOutput) {
    // A curve bending down faster than any power law with tau0 >= 0: Herschel-Bulkley wants
    // tau0 = -1 and gets 0.
    std::ofstream file(dir / "bent.txt", std::ios::binary);
    for (int i = 1; i <= 12; ++i) {
        const double d = 10.0 * i;
        file << d << "," << 3.0 * std::sqrt(d) - 1.0 << "\r\n";
    }
    file.close();
    const std::string in = "--in " + (dir / "bent.txt").string();

    Outcome o = Run(in + " --model herschel-bulkley --json");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(o.out)).object();
    const QJsonObject hb = root["models"].toArray()[0].toObject();
    EXPECT_EQ(hb["at_bound"].toArray(), QJsonArray{"tau0"});
    EXPECT_EQ(hb["parameters"].toObject()["tau0"].toDouble(), 0.0);
    EXPECT_TRUE(hb["std_errors"].toObject()["tau0"].isNull());
    const Outcome table = Run(in + " --model herschel-bulkley");
    EXPECT_NE(table.out.find("best by AICc: herschel-bulkley (tau0 at bound 0)"), std::string::npos)
        << table.out;

    o = Run(in + " --model power-law --objective relative --d-min 20 --d-max 100 --json");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    root = QJsonDocument::fromJson(QByteArray::fromStdString(o.out)).object();
    EXPECT_EQ(root["objective"].toString(), "relative");
    EXPECT_EQ(root["d_min"].toDouble(), 20.0);
    EXPECT_EQ(root["d_max"].toDouble(), 100.0);
    EXPECT_EQ(root["fitted_points"].toInt(), 9);
    EXPECT_EQ(root["outside_d_range"].toInt(), 3);
}

// The loop area meant nothing for an up-only run (the area under the curve as "100 %"), a
// down-only one (-79,700 Pa/s) or a run stopped on its way down; velk-fit printed "-nan %" where
// it had no number. It is null with the reason, and the table says "no loop".
TEST_F(FitTool, LoopAreaOnlyForALoopWithItsReason) {
    std::vector<double> up, tauUp, down, tauDown;
    for (int i = 1; i <= 10; ++i) {
        up.push_back(10.0 * i);
        tauUp.push_back(5 + 0.5 * up.back());
        down.push_back(10.0 * (11 - i));
        tauDown.push_back(4 + 0.5 * down.back());
    }
    std::vector<double> half = up, tauHalf = tauUp;
    half.insert(half.end(), down.begin() + 1, down.begin() + 5);
    tauHalf.insert(tauHalf.end(), tauDown.begin() + 1, tauDown.begin() + 5);
    // A loop of shear rates near the largest double: its trapezoids overflow.
    const std::vector<double> huge{0, 5e307, 1e308, 1.5e308, 1e308, 5e307, 0};
    const struct {
        const char* name;
        std::vector<double> d, tau;
        const char* segment;
        int fitted;
        const char* reason;
    } rows[] = {
        {"up.txt", up, tauUp, "up", 10, "no down-curve"},
        {"down.txt", down, tauDown, "down", 10, "no up-curve"},
        {"half.txt", half, tauHalf, "up", 10, "the down-curve covers 44 % of the D range"},
        {"huge.txt", huge, std::vector<double>(7, 10.0), "up", 3,
         "the loop's area is beyond the range of numbers"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string file = WritePoints(row.name, row.d, row.tau).string();
        const Outcome o = Run("--in " + file + " --json");
        ASSERT_EQ(o.exitCode, 0) << o.err;
        const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(o.out)).object();
        EXPECT_TRUE(root["loop_area"].isNull()) << o.out;
        EXPECT_TRUE(root["loop_area_percent"].isNull());
        EXPECT_EQ(root["loop_area_reason"].toString(), row.reason);
        EXPECT_EQ(root["segment"].toString(), row.segment);
        // A run from high to low shear rate is fitted on its own ten points, not the one before
        // its turn.
        EXPECT_EQ(root["fitted_points"].toInt(), row.fitted);
        const Outcome table = Run("--in " + file);
        EXPECT_NE(table.out.find(std::string("loop area: no loop (") + row.reason + ")"),
                  std::string::npos)
            << table.out;
        EXPECT_EQ(table.out.find("nan"), std::string::npos) << table.out;
    }
}

TEST_F(FitTool, ExitCodes) {
    std::ofstream(dir / "bad.txt", std::ios::binary) << "1,2\r\nnot a point\r\n";
    const struct {
        std::string args;
        int exitCode;
        const char* message;
    } rows[] = {
        // The document's own message, naming the file and the line.
        {"--in " + (dir / "bad.txt").string(), 2, "bad.txt"},
        {"--in " + (dir / "missing.txt").string(), 2, "missing.txt"},
        {"", 64, "--in FILE or --run ID is required"},
        {"--in x --model maxwell", 64, "maxwell"},
        {"--in x --segment middle", 64, "middle"},
        {"--in x --objective weighted", 64, "weighted"},
        {"--in x --d-min -1", 64, "--d-min must be a shear rate"},
        {"--in x --d-max 1,5", 64, "1,5"},
        {"--in x --d-min 10 --d-max 5", 64, "--d-min must not be above --d-max"},
        {"--in x --frobnicate 1", 64, "frobnicate"},
        {"--in x --stress-unit psi", 64, "--stress-unit must be Pa, dyn/cm2 or lb/100ft2"},
        {"--in x --viscosity-unit P", 64, "--viscosity-unit must be"},
        {"--in", 64, "needs a value"},
    };
    for (const auto& row : rows) {
        const Outcome o = Run(row.args);
        EXPECT_EQ(o.exitCode, row.exitCode) << row.args;
        EXPECT_NE(o.err.find(row.message), std::string::npos) << row.args << ": " << o.err;
        EXPECT_TRUE(o.out.empty()) << row.args;
    }
}

// The hand-written example method on a data file: its results, limits and verdict reach the
// JSON as scripts read them, and the PASS exits 0.
TEST_F(FitTool, MethodFileGivesResultsAndVerdict) {
    const std::string loop = WriteLoop().string();
    const Outcome o =
        Run("--in " + loop + " --method " VELK_DOCS_DIR "/methods/paint-a-release.json --json");
    ASSERT_EQ(o.exitCode, 0) << o.err << o.out;
    const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(o.out)).object();
    EXPECT_EQ(root["verdict"].toString(), "pass");
    EXPECT_EQ(root["method"].toObject()["name"].toString(), "Paint A release");
    EXPECT_EQ(root["method"].toObject()["version"].toInt(), 1);
    // The method's analysis, not velk-fit's defaults.
    EXPECT_EQ(root["d_max"].toDouble(), 500.0);
    EXPECT_EQ(root["models"].toArray().size(), 1);
    const QJsonArray results = root["results"].toArray();
    ASSERT_EQ(results.size(), 5);
    for (const QJsonValue& v : results) {
        EXPECT_EQ(v.toObject().keys(), (QStringList{"high", "low", "name", "pass", "reason",
                                                    "si_unit", "si_value", "unit", "value"}));
    }
    const QJsonObject eta = results[0].toObject();
    // eta_100 is given in mPa·s; its SI value is in Pa·s.
    EXPECT_EQ(eta["si_unit"].toString(), QStringLiteral("Pa·s"));
    EXPECT_NEAR(eta["si_value"].toDouble(), eta["value"].toDouble() / 1000.0,
                1e-12 * std::abs(eta["value"].toDouble()));
    EXPECT_EQ(eta["name"].toString(), "eta_100");
    // 1 % of the reference value computed by hand from the file's points (415.35 mPa·s).
    EXPECT_NEAR(eta["value"].toDouble(), 415.3466, 1e-3);
    EXPECT_EQ(eta["unit"].toString(), "mPa·s");
    EXPECT_EQ(eta["low"].toDouble(), 380.0);
    EXPECT_EQ(eta["high"].toDouble(), 450.0);
    EXPECT_TRUE(eta["pass"].toBool());
    EXPECT_TRUE(eta["reason"].isNull());
    // No limits: neither pass nor fail.
    EXPECT_TRUE(results[1].toObject()["pass"].isNull());
    EXPECT_TRUE(results[1].toObject()["low"].isNull());
    EXPECT_NEAR(results[4].toObject()["value"].toDouble(), 11.1565, 1e-3);

    const Outcome table =
        Run("--in " + loop + " --method " VELK_DOCS_DIR "/methods/paint-a-release.json");
    EXPECT_EQ(table.exitCode, 0);
    EXPECT_NE(table.out.find("method \"Paint A release\" version 1"), std::string::npos)
        << table.out;
    EXPECT_NE(table.out.find("380 to 450"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("verdict: PASS"), std::string::npos) << table.out;
}

// A FAIL must stop a script: exit 5 with the failed result marked, and a result that cannot be
// computed fails its limits with the reason.
TEST_F(FitTool, MethodFailExitsFive) {
    std::ofstream(dir / "strict.json", std::ios::binary) << R"({"name": "Strict", "version": 2,
        "analysis": {"segment": "up"},
        "results": [
          {"name": "eta_100", "type": "viscosity_at", "d": 100, "unit": "mPa·s", "low": 380, "high": 400},
          {"name": "eta_5000", "type": "viscosity_at", "d": 5000, "high": 1},
          {"name": "loop", "type": "loop_area_percent", "high": 15}]})";
    const std::string args =
        "--in " + WriteLoop().string() + " --method " + (dir / "strict.json").string();
    const Outcome o = Run(args + " --json");
    EXPECT_EQ(o.exitCode, 5) << o.err;
    const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(o.out)).object();
    EXPECT_EQ(root["verdict"].toString(), "fail");
    const QJsonArray results = root["results"].toArray();
    ASSERT_EQ(results.size(), 3);
    EXPECT_FALSE(results[0].toObject()["pass"].toBool());
    EXPECT_TRUE(results[1].toObject()["value"].isNull());
    EXPECT_FALSE(results[1].toObject()["pass"].toBool());
    EXPECT_NE(results[1].toObject()["reason"].toString().indexOf("outside the measured range"), -1);
    EXPECT_TRUE(results[2].toObject()["pass"].toBool());
    const Outcome table = Run(args);
    EXPECT_EQ(table.exitCode, 5);
    EXPECT_NE(table.out.find("FAIL"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("verdict: FAIL"), std::string::npos) << table.out;
}

TEST_F(FitTool, MethodErrors) {
    std::ofstream(dir / "typo.json", std::ios::binary)
        << R"({"name": "T", "version": 1, "results": [{"name": "x", "type": "stress_at", "d": 5, "hihg": 3}]})";
    const std::string loop = WriteLoop().string();
    const struct {
        std::string args;
        int exitCode;
        const char* message;
    } rows[] = {
        {"--in " + loop + " --method " + (dir / "typo.json").string(), 2,
         "/results/0/hihg: unknown key"},
        {"--in " + loop + " --method x.json --model newton", 64, "--method sets the analysis"},
        {"--in " + loop + " --method NoSuchMethod --archive " + (dir / "none.sqlite").string(), 2,
         "NoSuchMethod"},
    };
    for (const auto& row : rows) {
        const Outcome o = Run(row.args);
        EXPECT_EQ(o.exitCode, row.exitCode) << row.args;
        EXPECT_NE(o.err.find(row.message), std::string::npos) << row.args << ": " << o.err;
        EXPECT_TRUE(o.out.empty()) << row.args;
    }
}

} // namespace

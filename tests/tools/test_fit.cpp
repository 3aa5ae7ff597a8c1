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
    EXPECT_EQ(root.keys(), (QStringList{"best", "fitted_points", "loop_area", "loop_area_percent",
                                        "models", "points"}));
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
    };
    const QJsonArray models = root["models"].toArray();
    ASSERT_EQ(models.size(), 5);
    for (int i = 0; i < 5; ++i) {
        const QJsonObject m = models[i].toObject();
        EXPECT_EQ(m.keys(),
                  (QStringList{"aicc", "model", "parameters", "r2", "rmse", "std_errors"}));
        EXPECT_EQ(m["model"].toString(), expected[i].first);
        EXPECT_EQ(m["parameters"].toObject().keys(), expected[i].second);
        EXPECT_EQ(m["std_errors"].toObject().keys(), expected[i].second);
        EXPECT_TRUE(m["r2"].isDouble());
    }
    EXPECT_TRUE(root["best"].isString());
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
        {"--in x --frobnicate 1", 64, "frobnicate"},
        {"--in", 64, "needs a value"},
    };
    for (const auto& row : rows) {
        const Outcome o = Run(row.args);
        EXPECT_EQ(o.exitCode, row.exitCode) << row.args;
        EXPECT_NE(o.err.find(row.message), std::string::npos) << row.args << ": " << o.err;
        EXPECT_TRUE(o.out.empty()) << row.args;
    }
}

} // namespace

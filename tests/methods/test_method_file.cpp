// SPDX-License-Identifier: GPL-3.0-or-later
// Reading method files that labs write by hand: the examples read, a method survives a round
// trip, and every bad file is refused with the JSON path of its first bad field.

#include "Method.h"
#include "MethodFiles.h"
#include "RunSettings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

std::string FileText(std::string_view name) {
    for (const auto& [file, text] : kMethodFiles) {
        if (file == name) {
            return std::string(text);
        }
    }
    ADD_FAILURE() << "no method file " << name;
    return {};
}

// Guards the keys of the hand-written example: a reader that drops or renames one loses a limit.
TEST(MethodFile, ReadsTheHandWrittenExample) {
    MethodError error;
    const std::optional<Method> m = MethodFromJson(FileText("paint-a-release.json"), error);
    ASSERT_TRUE(m) << error.Text();
    EXPECT_EQ(m->name, "Paint A release");
    EXPECT_EQ(m->version, 1);
    EXPECT_EQ(m->instrument.head, 1);
    EXPECT_EQ(m->instrument.tauRange, 1);
    EXPECT_EQ(m->instrument.t2, 0.5);
    EXPECT_EQ(m->analysis.segment, Segment::Up);
    EXPECT_EQ(m->analysis.model, FlowModel::HerschelBulkley);
    EXPECT_EQ(m->analysis.dMax, 500.0);
    ASSERT_EQ(m->results.size(), 5u);
    EXPECT_EQ(m->results[0].type, ResultType::ViscosityAt);
    EXPECT_EQ(m->results[0].unit, "mPa·s");
    EXPECT_EQ(m->results[0].low, 380.0);
    EXPECT_EQ(m->results[0].high, 450.0);
    EXPECT_FALSE(m->results[1].low || m->results[1].high);
    EXPECT_EQ(m->results[2].parameter, "tau0");
    EXPECT_FALSE(m->results[2].low);
    EXPECT_EQ(m->results[3].d1, 10.0);
    EXPECT_EQ(m->results[4].type, ResultType::LoopAreaPercent);
}

// Guards the archive's copy: what is stored must read back as the same method.
TEST(MethodFile, EveryExampleSurvivesARoundTrip) {
    for (const auto& [file, text] : kMethodFiles) {
        if (file == "bad_methods.json") {
            continue;
        }
        SCOPED_TRACE(std::string(file));
        MethodError error;
        const std::optional<Method> m = MethodFromJson(std::string(text), error);
        ASSERT_TRUE(m) << error.Text();
        const std::string once = MethodToJson(*m);
        const std::optional<Method> again = MethodFromJson(once, error);
        ASSERT_TRUE(again) << error.Text() << "\n" << once;
        EXPECT_EQ(MethodToJson(*again), once);
    }
}

// Guards against a typo or a wrong type passing silently (a limit dropped, a setting left at
// the operator's own): each bad file of the table is refused at its first bad field.
TEST(MethodFile, RefusesEachBadFileAtItsPath) {
    const nlohmann::json table = nlohmann::json::parse(FileText("bad_methods.json"));
    MethodError error;
    ASSERT_TRUE(MethodFromJson(table["base"].dump(), error)) << error.Text();
    for (const nlohmann::json& c : table["cases"]) {
        SCOPED_TRACE(c["why"].get<std::string>());
        error = {};
        EXPECT_FALSE(MethodFromJson(c["method"].dump(), error));
        EXPECT_EQ(error.path, c["path"].get<std::string>()) << error.Text();
        EXPECT_FALSE(error.message.empty());
    }
}

TEST(MethodFile, RefusesTextThatIsNoJson) {
    for (const char* text : {"", "{\"name\": \"a\",", "[1, 2]", "{\"name\": \"a\"} trailing"}) {
        SCOPED_TRACE(text);
        MethodError error;
        EXPECT_FALSE(MethodFromJson(text, error));
        EXPECT_FALSE(error.Text().empty());
    }
}

// Guards the fit a method asks for: "best" must fit every model, and a parameter result that
// names another model must have that model fitted too.
TEST(MethodFile, AnalysisRequestFitsTheModelsTheResultsNeed) {
    MethodError error;
    std::optional<Method> m = MethodFromJson(FileText("paint-a-release.json"), error);
    ASSERT_TRUE(m);
    m->results[2].model = FlowModel::Casson;
    FlowAnalysisRequest request = AnalysisRequestOf(*m);
    EXPECT_EQ(request.models,
              (std::vector<FlowModel>{FlowModel::HerschelBulkley, FlowModel::Casson}));
    EXPECT_EQ(request.dMin, 1.0);
    m->analysis.model.reset();
    request = AnalysisRequestOf(*m);
    EXPECT_EQ(request.models.size(), kAllFlowModels.size());
}

// The form's chooser and velk-record take a method's settings through one function; it once
// left the temperature's set-point and tolerance out, so a run by the method was not held to them.
TEST(MethodFile, RunSettingsTakeTheMethodsKeysOverTheOperatorsOwn) {
    MethodError error;
    const std::optional<Method> m = MethodFromJson(FileText("chocolate-couverture.json"), error);
    ASSERT_TRUE(m) << error.Text();
    RunSettings own;
    own.m_t0 = 3.0;
    own.m_tempSetC = 25.0;
    own.m_tempTolK = 1.0;
    own.m_comPort = 4;
    const RunSettings run = RunSettingsOf(*m, own);
    EXPECT_EQ(run.m_t0, 0.5);
    EXPECT_EQ(run.m_t1, 2.0);
    EXPECT_EQ(run.m_tempSetC, 40.0);
    EXPECT_EQ(run.m_tempTolK, 0.1);
    EXPECT_EQ(run.m_comPort, 4); // not the method's to set
}

} // namespace

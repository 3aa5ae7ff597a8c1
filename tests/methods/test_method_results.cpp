// SPDX-License-Identifier: GPL-3.0-or-later
// A method's results over a run and the verdict, checked against values computed independently
// with NumPy and SciPy (make_reference.py).

#include "MethodReference.h"
#include "MethodResults.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace ref = method_reference;

Method MethodOf(const std::string& resultsJson,
                const std::string& analysis = R"({"segment": "up", "model": "best"})") {
    MethodError error;
    const std::optional<Method> m =
        MethodFromJson(R"({"name": "t", "version": 1, "analysis": )" + analysis +
                           R"(, "results": )" + resultsJson + "}",
                       error);
    EXPECT_TRUE(m) << error.Text();
    return m.value_or(Method{});
}

FlowSamples ReferenceRun() {
    return FlowSamples{ref::kD, ref::kTau, ref::kFlags};
}

const ResultValue& Find(const MethodResults& r, const std::string& name) {
    for (const ResultValue& v : r.results) {
        if (v.name == name) {
            return v;
        }
    }
    static const ResultValue none;
    ADD_FAILURE() << "no result " << name;
    return none;
}

// Guards every formula: interpolated values agree with NumPy's to rounding, fitted ones with
// SciPy's solver to 1e-3 relative. The run's first two readings are flagged out of range (one
// of them absurd): a result that used them would be far off.
TEST(MethodResults, AgreeWithAnIndependentReference) {
    const Method m = MethodOf(R"([
        {"name": "eta_100", "type": "viscosity_at", "d": 100, "unit": "mPa·s"},
        {"name": "tau_5", "type": "stress_at", "d": 5},
        {"name": "ratio", "type": "viscosity_ratio", "d1": 10, "d2": 100},
        {"name": "hyst", "type": "hysteresis_at", "d": 40},
        {"name": "loop", "type": "loop_area"},
        {"name": "loop_pct", "type": "loop_area_percent"},
        {"name": "r600", "type": "api_rp13", "figure": "r600"},
        {"name": "r300", "type": "api_rp13", "figure": "r300"},
        {"name": "r200", "type": "api_rp13", "figure": "r200"},
        {"name": "r100", "type": "api_rp13", "figure": "r100"},
        {"name": "r6", "type": "api_rp13", "figure": "r6"},
        {"name": "r3", "type": "api_rp13", "figure": "r3"},
        {"name": "pv", "type": "api_rp13", "figure": "pv", "unit": "cP"},
        {"name": "yp", "type": "api_rp13", "figure": "yp", "unit": "lb/100ft²"},
        {"name": "yp_pa", "type": "api_rp13", "figure": "yp"},
        {"name": "lsyp", "type": "api_rp13", "figure": "lsyp", "unit": "lb/100ft2"},
        {"name": "n", "type": "api_rp13", "figure": "n"},
        {"name": "k", "type": "api_rp13", "figure": "k"},
        {"name": "n_a", "type": "api_rp13", "figure": "n_a"},
        {"name": "k_a", "type": "api_rp13", "figure": "k_a"},
        {"name": "band", "type": "golden_band", "reference": {"file": "golden.dat"}, "tolerance": 5},
        {"name": "tau0", "type": "parameter", "model": "herschel-bulkley", "parameter": "tau0"},
        {"name": "r2", "type": "parameter", "model": "herschel-bulkley", "parameter": "r2"}])",
                              R"({"segment": "up", "model": "herschel-bulkley", "d_min": 1,
                                  "d_max": 500})");
    const ReferenceCurve golden{{std::nullopt, "golden.dat"},
                                {std::begin(ref::kRefD), std::end(ref::kRefD)},
                                {std::begin(ref::kRefTau), std::end(ref::kRefTau)},
                                {},
                                {}};
    const MethodResults r = EvaluateMethod(m, ReferenceRun(), std::span(&golden, 1));
    const struct {
        const char* name;
        double expected;
        double tolerance;
    } cases[] = {
        {"eta_100", ref::k_eta_100, 1e-12},
        {"tau_5", ref::k_tau_5, 1e-12},
        {"ratio", ref::k_ratio_10_100, 1e-12},
        {"hyst", ref::k_hysteresis_40, 1e-9},
        {"loop", ref::k_loop_area, 1e-9},
        {"loop_pct", ref::k_loop_percent, 1e-9},
        {"r600", ref::k_r600, 1e-12},
        {"r300", ref::k_r300, 1e-12},
        {"r200", ref::k_r200, 1e-12},
        {"r100", ref::k_r100, 1e-12},
        {"r6", ref::k_r6, 1e-12},
        {"r3", ref::k_r3, 1e-12},
        {"pv", ref::k_pv_cp, 1e-9},
        {"yp", ref::k_yp_lb, 1e-9},
        {"yp_pa", ref::k_yp_pa, 1e-9},
        {"lsyp", ref::k_lsyp_lb, 1e-9},
        {"n", ref::k_n, 1e-9},
        {"k", ref::k_k_pa, 1e-9},
        {"n_a", ref::k_n_a, 1e-9},
        {"k_a", ref::k_k_a_pa, 1e-9},
        {"band", ref::k_golden_worst, 1e-9},
        {"tau0", ref::k_hb_tau0, 1e-3},
        {"r2", ref::k_hb_r2, 1e-6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ResultValue& v = Find(r, c.name);
        ASSERT_TRUE(v.value) << v.reason;
        EXPECT_NEAR(*v.value, c.expected, c.tolerance * std::abs(c.expected));
    }
    EXPECT_EQ(Find(r, "eta_100").unit, "mPa·s");
    EXPECT_EQ(Find(r, "tau_5").unit, "Pa");
    EXPECT_EQ(Find(r, "k").unit, "Pa·sⁿ");
    // The band is its own limit: 4 % thicker reference, 5.3 % worst point.
    EXPECT_EQ(Find(r, "band").pass, false);
    EXPECT_FALSE(r.pass);
}

// Guards the limits: both ends inclusive, either optional, and the verdict PASS only when every
// limited result passes; a result without limits neither passes nor fails.
TEST(MethodResults, LimitsAreInclusiveAndMakeTheVerdict) {
    std::vector<double> d, tau;
    for (int i = 1; i <= 10; ++i) {
        d.push_back(i);
        tau.push_back(2.0 * i);
    }
    const struct {
        const char* limits;
        std::optional<bool> pass;
    } cases[] = {
        {"", std::nullopt},
        {R"(, "low": 2, "high": 2)", true},
        {R"(, "low": 2)", true},
        {R"(, "high": 2)", true},
        {R"(, "low": 2.0001)", false},
        {R"(, "high": 1.9999)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limits);
        const Method m = MethodOf(
            std::string(R"([{"name": "eta", "type": "viscosity_at", "d": 5)") + c.limits + "}]");
        const MethodResults r = EvaluateMethod(m, FlowSamples{d, tau, {}});
        ASSERT_EQ(r.results.size(), 1u);
        EXPECT_DOUBLE_EQ(r.results[0].value.value_or(NAN), 2.0);
        EXPECT_EQ(r.results[0].pass, c.pass);
        EXPECT_EQ(r.pass, c.pass.value_or(true));
        EXPECT_EQ(VerdictName(r.pass), std::string(c.pass.value_or(true) ? "pass" : "fail"));
    }
}

// Guards a method's units: a result without a unit of its own is given, with its limits, in
// the units the method names (SI without them), and a unit of its own still wins; --json adds
// the SI value. eta = tau/D = 2 Pa·s, tau(5) = 10 Pa on this line.
TEST(MethodResults, MethodUnitsGiveTheResultsWithoutTheirOwnUnit) {
    std::vector<double> d, tau;
    for (int i = 1; i <= 10; ++i) {
        d.push_back(i);
        tau.push_back(2.0 * i);
    }
    const char* const results = R"([{"name": "eta", "type": "viscosity_at", "d": 5, "high": 2000},
        {"name": "tau", "type": "stress_at", "d": 5, "low": 100},
        {"name": "tau_pa", "type": "stress_at", "d": 5, "unit": "Pa"}])";
    const struct {
        const char* units;
        const char *eta, *tau;
        double etaValue, tauValue;
        bool pass;
    } rows[] = {
        {"", "Pa·s", "Pa", 2.0, 10.0, false},
        {R"("units": {"viscosity": "cP", "stress": "dyn/cm²"},)", "cP", "dyn/cm²", 2000.0, 100.0,
         true},
        {R"("units": {"stress": "lb/100ft2"},)", "Pa·s", "lb/100 ft²", 2.0, 10.0 / kPaPerLb100ft2,
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.units);
        MethodError error;
        const std::optional<Method> m =
            MethodFromJson(std::string(R"({"name": "t", "version": 1, )") + row.units +
                               R"("results": )" + results + "}",
                           error);
        ASSERT_TRUE(m) << error.Text();
        const MethodResults r = EvaluateMethod(*m, FlowSamples{d, tau, {}});
        ASSERT_EQ(r.results.size(), 3u);
        EXPECT_EQ(r.results[0].unit, row.eta);
        EXPECT_EQ(r.results[1].unit, row.tau);
        EXPECT_EQ(r.results[2].unit, "Pa");
        EXPECT_DOUBLE_EQ(r.results[0].value.value_or(NAN), row.etaValue);
        EXPECT_DOUBLE_EQ(r.results[1].value.value_or(NAN), row.tauValue);
        EXPECT_DOUBLE_EQ(r.results[2].value.value_or(NAN), 10.0);
        EXPECT_EQ(r.pass, row.pass);
        const nlohmann::json json =
            nlohmann::json::parse("{" + ResultsJsonMembers(*m, r) + "}")["results"];
        EXPECT_DOUBLE_EQ(json[0]["si_value"].get<double>(), 2.0);
        EXPECT_EQ(json[0]["si_unit"], "Pa·s");
        EXPECT_DOUBLE_EQ(json[1]["si_value"].get<double>(), 10.0);
        EXPECT_EQ(json[1]["si_unit"], "Pa");
    }
}

// Guards against a number where there is none: a result that cannot be computed has no value
// and a reason, and fails its limits (while a limitless one leaves the verdict alone).
TEST(MethodResults, WhatCannotBeComputedHasAReasonAndFails) {
    // Up only: no down-curve, and flagged readings below D 2.
    const std::span<const double> upD(ref::kD, 42);
    const std::span<const double> upTau(ref::kTau, 42);
    const std::span<const std::uint8_t> upFlags(ref::kFlags, 42);
    const struct {
        const char* result;
        const char* reason;
    } cases[] = {
        {R"({"name": "x", "type": "viscosity_at", "d": 5000, "high": 1})",
         "outside the measured range"},
        // The flagged reading at 0.7 1/s must not stretch the range down to it.
        {R"({"name": "x", "type": "stress_at", "d": 1, "high": 1})", "outside the measured range"},
        {R"({"name": "x", "type": "hysteresis_at", "d": 40, "high": 1})", "down-curve"},
        {R"({"name": "x", "type": "loop_area_percent", "high": 15})", "no loop"},
        {R"({"name": "x", "type": "api_rp13", "figure": "pv", "high": 40})", "600 rpm"},
        {R"({"name": "x", "type": "parameter", "model": "sisko", "parameter": "K", "low": 0})",
         "sisko"},
        {R"({"name": "x", "type": "golden_band", "reference": {"run": 7}, "tolerance": 5})",
         "reference run 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        const Method m = MethodOf(std::string("[") + c.result + "]",
                                  R"({"segment": "up", "model": "newton", "d_max": 1})");
        std::vector<double> d(upD.begin(), upD.end());
        // A run that ends below 600 rpm's shear rate.
        for (double& x : d) {
            x = std::min(x, 900.0);
        }
        const MethodResults r = EvaluateMethod(m, FlowSamples{d, upTau, upFlags});
        ASSERT_EQ(r.results.size(), 1u);
        EXPECT_FALSE(r.results[0].value);
        EXPECT_NE(r.results[0].reason.find(c.reason), std::string::npos) << r.results[0].reason;
        EXPECT_EQ(r.results[0].pass, false);
        EXPECT_FALSE(r.pass);
    }
}

// Guards the reference curve's own faults: one that could not be read says why.
TEST(MethodResults, GoldenBandSaysWhyItsReferenceIsMissing) {
    const Method m = MethodOf(
        R"([{"name": "band", "type": "golden_band", "reference": {"run": 3}, "tolerance": 10}])");
    ReferenceCurve unreadable{{3, ""}, {}, {}, {}, "no run 3 in the archive"};
    MethodResults r = EvaluateMethod(m, ReferenceRun(), std::span(&unreadable, 1));
    EXPECT_NE(r.results[0].reason.find("no run 3 in the archive"), std::string::npos);
    EXPECT_FALSE(r.pass);
    // The run against itself lies inside any band.
    ReferenceCurve self{{3, ""},
                        {std::begin(ref::kD), std::end(ref::kD)},
                        {std::begin(ref::kTau), std::end(ref::kTau)},
                        {std::begin(ref::kFlags), std::end(ref::kFlags)},
                        {}};
    r = EvaluateMethod(m, ReferenceRun(), std::span(&self, 1));
    EXPECT_EQ(r.results[0].value, 0.0);
    EXPECT_TRUE(r.pass);
}

// Guards the interpolation's edges: readings at one D are averaged, an exact hit is taken as is.
// The run's temperature as run control counts it: readings within minC..maxC.
RunTemperature Temperature(double setC, double tolK, double minC, double maxC, int readings = 40,
                           int missing = 0) {
    RunTemperature t;
    t.source = readings > 0 ? TempSource::Probe : TempSource::None;
    t.setC = setC;
    t.tolK = tolK;
    t.minC = minC;
    t.maxC = maxC;
    t.readings = readings;
    t.missing = missing;
    t.sumC = readings * (minC + maxC) / 2.0;
    return t;
}

// A temperature result requires every reading within the tolerance around the set-point: its
// value is the largest deviation in K, the tolerance its limit. It fails, with the reason, when
// the temperature drifted out, when it was not measured for every reading, and when no set-point
// is known; a mean within the band does not hide a reading outside it.
TEST(MethodResults, TemperatureResultRequiresEveryReadingWithinTolerance) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::string withKeys = R"("instrument": {"temp_set_c": 25, "temp_tol_k": 0.2}, )";
    const struct {
        const char* why;
        bool methodKeys;
        const char* result;
        RunTemperature run;
        std::optional<double> value;
        std::optional<double> high;
        bool pass;
        const char* reason;
    } rows[] = {
        {"within", true, R"({"name": "temp", "type": "temperature"})",
         Temperature(25, 0.2, 24.9, 25.15), 0.15, 0.2, true, ""},
        {"to the edge, inclusive", false, R"({"name": "temp", "type": "temperature"})",
         Temperature(25, 0.25, 24.75, 25.25), 0.25, 0.25, true, ""},
        {"drifted up out of it, mean within", true, R"({"name": "temp", "type": "temperature"})",
         Temperature(25, 0.2, 24.75, 25.05), 0.25, 0.2, false, ""},
        {"the method's set-point over the run's", true,
         R"({"name": "temp", "type": "temperature"})", Temperature(30, 5, 24.9, 25.1), 0.1, 0.2,
         true, ""},
        {"the run's own without method keys", false, R"({"name": "temp", "type": "temperature"})",
         Temperature(20, 0.5, 20.3, 20.4), 0.4, 0.5, true, ""},
        {"the result's own tighter tolerance", true,
         R"({"name": "temp", "type": "temperature", "tolerance": 0.1})",
         Temperature(25, 0.2, 24.9, 25.15), 0.15, 0.1, false, ""},
        {"no set-point anywhere", false, R"({"name": "temp", "type": "temperature"})",
         Temperature(nan, nan, 24.9, 25.1), std::nullopt, std::nullopt, false,
         "neither the method nor the run has a temperature set-point"},
        {"no thermometer", true, R"({"name": "temp", "type": "temperature"})",
         Temperature(nan, nan, nan, nan, 0), std::nullopt, 0.2, false,
         "the run has no temperature"},
        {"silent for three readings", true, R"({"name": "temp", "type": "temperature"})",
         Temperature(25, 0.2, 24.95, 25.05, 37, 3), std::nullopt, 0.2, false,
         "3 readings have no temperature"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        MethodError error;
        const std::optional<Method> m = MethodFromJson(
            std::string(R"({"name": "t", "version": 1, )") + (row.methodKeys ? withKeys : "") +
                R"("results": [{"name": "eta_100", "type": "viscosity_at", "d": 100}, )" +
                row.result + "]}",
            error);
        ASSERT_TRUE(m) << error.Text();
        const MethodResults r = EvaluateMethod(*m, ReferenceRun(), {}, row.run);
        const ResultValue& temp = Find(r, "temp");
        if (row.value) {
            ASSERT_TRUE(temp.value) << temp.reason;
            EXPECT_NEAR(*temp.value, *row.value, 1e-12);
        } else {
            EXPECT_FALSE(temp.value);
        }
        EXPECT_EQ(temp.unit, "K");
        EXPECT_EQ(temp.high, row.high);
        EXPECT_FALSE(temp.low);
        ASSERT_TRUE(temp.pass);
        EXPECT_EQ(*temp.pass, row.pass);
        EXPECT_EQ(temp.reason, row.reason);
        EXPECT_EQ(r.pass, row.pass) << "the verdict follows the temperature";
    }
    // Without the run's temperature (a data file keeps none) the requirement fails.
    const MethodResults file =
        EvaluateMethod(MethodOf(R"([{"name": "temp", "type": "temperature"}])"), ReferenceRun());
    EXPECT_FALSE(file.pass);
    EXPECT_EQ(file.results[0].reason, "the run has no temperature");
}

TEST(MethodResults, StressAtAveragesReadingsAtOneShearRate) {
    const double d[] = {1, 2, 2, 4};
    const double tau[] = {1, 2, 4, 8};
    std::string reason;
    EXPECT_EQ(StressAt(d, tau, {0, 4}, 2.0, reason), 3.0);
    EXPECT_EQ(StressAt(d, tau, {0, 4}, 3.0, reason), 5.5);
    EXPECT_EQ(StressAt(d, tau, {0, 4}, 1.0, reason), 1.0);
    EXPECT_EQ(StressAt(d, tau, {0, 4}, 4.0, reason), 8.0);
    EXPECT_FALSE(StressAt(d, tau, {0, 4}, 4.5, reason));
    EXPECT_FALSE(StressAt(d, tau, {0, 0}, 2.0, reason));
}

} // namespace

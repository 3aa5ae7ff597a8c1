// SPDX-License-Identifier: GPL-3.0-or-later
#include "MethodResults.h"

#include "Units.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

std::string Num(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

std::string CurveName(Segment segment) {
    return segment == Segment::All ? "the run"
                                   : std::string("the ") + SegmentName(segment) + "-curve";
}

// The value in SI with the reason it has none.
struct Computed {
    std::optional<double> value;
    std::string reason;
};

Computed None(std::string reason) {
    return {std::nullopt, std::move(reason)};
}

class CEvaluator {
  public:
    CEvaluator(const Method& method, const ValidSamples& valid, const FlowAnalysis& analysis,
               std::span<const ReferenceCurve> references, const RunTemperature& temperature)
        : m_method(method), m_valid(valid), m_analysis(analysis), m_references(references),
          m_temp(temperature) {}

    Computed Evaluate(const ResultDefinition& r) const {
        switch (r.type) {
        case ResultType::StressAt:
            return Stress(SegmentOf(r), r.d);
        case ResultType::ViscosityAt:
            return Viscosity(SegmentOf(r), r.d);
        case ResultType::ViscosityRatio: {
            const Computed eta1 = Viscosity(SegmentOf(r), r.d1);
            const Computed eta2 = Viscosity(SegmentOf(r), r.d2);
            if (!eta1.value || !eta2.value) {
                return eta1.value ? eta2 : eta1;
            }
            if (*eta2.value == 0.0) {
                return None("the viscosity at " + Num(r.d2) + " 1/s is 0");
            }
            return {*eta1.value / *eta2.value, {}};
        }
        case ResultType::HysteresisAt: {
            const Computed up = Viscosity(Segment::Up, r.d);
            const Computed down = Viscosity(Segment::Down, r.d);
            if (!up.value || !down.value) {
                return up.value ? down : up;
            }
            return {*up.value - *down.value, {}};
        }
        case ResultType::LoopArea:
            return m_analysis.loop.area ? Computed{m_analysis.loop.area, {}}
                                        : None("no loop: " + m_analysis.loop.noLoop);
        case ResultType::LoopAreaPercent:
            if (!m_analysis.loop.area) {
                return None("no loop: " + m_analysis.loop.noLoop);
            }
            return m_analysis.loop.percent ? Computed{m_analysis.loop.percent, {}}
                                           : None("no area under the up-curve");
        case ResultType::Parameter:
            return Parameter(r);
        case ResultType::ApiRp13:
            return Api(r);
        case ResultType::GoldenBand:
            return Golden(r);
        case ResultType::Temperature:
            return TempDeviation();
        }
        return None("unknown result type");
    }

    // The set-point a temperature result is measured from: the method's, else the run's.
    double TempSetC() const { return m_method.instrument.tempSetC.value_or(m_temp.setC); }
    // Its tolerance: the result's own, the method's, else the run's; NaN without one.
    double TempTolK(const ResultDefinition& r) const {
        if (r.tolerance > 0.0) {
            return r.tolerance;
        }
        return m_method.instrument.tempTolK.value_or(m_temp.tolK);
    }

  private:
    // The largest deviation of any reading's temperature from the set-point, in K. A reading
    // without a temperature cannot show that it was in tolerance, so the run then has no value.
    Computed TempDeviation() const {
        if (m_temp.readings == 0) {
            return None("the run has no temperature");
        }
        const double set = TempSetC();
        if (std::isnan(set)) {
            return None("neither the method nor the run has a temperature set-point");
        }
        if (m_temp.missing > 0) {
            return None(std::to_string(m_temp.missing) +
                        (m_temp.missing == 1 ? " reading has" : " readings have") +
                        " no temperature");
        }
        return {std::max(std::abs(m_temp.minC - set), std::abs(m_temp.maxC - set)), {}};
    }

    Segment SegmentOf(const ResultDefinition& r) const {
        return r.segment ? *r.segment : m_analysis.segment;
    }

    Computed Stress(Segment segment, double at) const {
        const IndexRange range = SegmentRange(m_valid.d, segment);
        std::string reason;
        const std::optional<double> tau = StressAt(m_valid.d, m_valid.tau, range, at, reason);
        if (!tau) {
            return None(reason + " of " + CurveName(ResolveSegment(m_valid.d, segment)));
        }
        return {tau, {}};
    }

    Computed Viscosity(Segment segment, double at) const {
        Computed tau = Stress(segment, at);
        if (tau.value) {
            *tau.value /= at;
        }
        return tau;
    }

    const ModelFit* FitFor(const ResultDefinition& r, std::string& reason) const {
        std::optional<FlowModel> model = r.model ? r.model : m_method.analysis.model;
        if (!model) {
            model = m_analysis.best;
        }
        if (!model) {
            reason = "no model could be fitted";
            return nullptr;
        }
        const ModelFit* fit = m_analysis.Find(*model);
        if (fit == nullptr || !fit->ok) {
            reason = std::string(FlowModelName(*model)) + " cannot be fitted" +
                     (fit != nullptr && !fit->failure.empty() ? ": " + fit->failure : "");
            return nullptr;
        }
        return fit;
    }

    Computed Parameter(const ResultDefinition& r) const {
        std::string reason;
        if (r.parameter == "yield_stress") {
            const std::optional<FlowModel> chosen = r.model ? r.model : m_method.analysis.model;
            if (chosen) {
                if (FitFor(r, reason) == nullptr) {
                    return None(reason);
                }
            }
            const std::optional<YieldStress> yield = YieldStressOf(m_analysis, chosen);
            return yield ? Computed{yield->value, {}} : None("no model could be fitted");
        }
        const ModelFit* fit = FitFor(r, reason);
        if (fit == nullptr) {
            return None(reason);
        }
        if (r.parameter == "r2") {
            return fit->r2 ? Computed{fit->r2, {}} : None("every tau is the same: R² is undefined");
        }
        if (r.parameter == "rmse") {
            return {fit->rmse, {}};
        }
        for (int j = 0; j < fit->ParameterCount(); ++j) {
            if (r.parameter != FlowParameterKey(fit->model, j)) {
                continue;
            }
            const FitParameter& p = fit->parameters[j];
            if (!r.stdError) {
                return {p.value, {}};
            }
            return p.stdError ? Computed{p.stdError, {}}
                              : None(r.parameter + " is held at its bound 0: no standard error");
        }
        return None(std::string(fit->Name()) + " has no parameter " + r.parameter);
    }

    Computed Api(const ResultDefinition& r) const {
        const Segment segment = SegmentOf(r);
        // The dial reading the standard viscometer would show at rpm.
        const auto reading = [&](double rpm) {
            Computed tau = Stress(segment, rpm * kShearRatePerRpm);
            if (tau.value) {
                *tau.value /= kPaPerDialReading;
            } else {
                tau.reason = "no " + Num(rpm) + " rpm reading: " + tau.reason;
            }
            return tau;
        };
        const std::string& f = r.figure;
        if (f.size() > 1 && f[0] == 'r') {
            return reading(std::stod(f.substr(1)));
        }
        const bool annular = f == "n_a" || f == "k_a";
        const bool lowShear = f == "lsyp";
        const double rpmHigh = annular ? 100 : lowShear ? 6 : 600;
        const double rpmLow = annular || lowShear ? 3 : 300;
        const Computed high = reading(rpmHigh);
        const Computed low = reading(rpmLow);
        if (!high.value || !low.value) {
            return high.value ? low : high;
        }
        const double hi = *high.value, lo = *low.value;
        if (f == "pv") {
            // cP, the dial divisions' difference, as SI Pa·s.
            return {(hi - lo) * 1e-3, {}};
        }
        if (f == "yp") {
            // lb/100ft²: the practice reads a dial division as one.
            return {(2.0 * lo - hi) * kPaPerLb100ft2, {}};
        }
        if (f == "lsyp") {
            return {(2.0 * lo - hi) * kPaPerLb100ft2, {}};
        }
        if (hi <= 0.0 || lo <= 0.0) {
            return None("n needs readings above 0");
        }
        const double n = annular ? 0.657 * std::log10(hi / lo) : 3.32 * std::log10(hi / lo);
        if (f == "n" || f == "n_a") {
            return {n, {}};
        }
        // K in dyn·sⁿ/cm² is 5.11 θ / 1022ⁿ (pipe) or 5.11 θ100 / 170.2ⁿ (annulus); in Pa·sⁿ a
        // tenth of it.
        const double k = 0.511 * hi / std::pow(annular ? 170.2 : 1022.0, n);
        return {k, {}};
    }

    Computed Golden(const ResultDefinition& r) const {
        const ReferenceCurve* ref = nullptr;
        for (const ReferenceCurve& c : m_references) {
            if (c.source == r.reference) {
                ref = &c;
            }
        }
        const std::string what = r.reference.run
                                     ? "reference run " + std::to_string(*r.reference.run)
                                     : "reference file " + r.reference.file;
        if (ref == nullptr) {
            return None("the " + what + " was not read");
        }
        if (!ref->error.empty()) {
            return None("the " + what + " cannot be read: " + ref->error);
        }
        const ValidSamples refValid = ValidSamplesOf(FlowSamples{ref->d, ref->tau, ref->flags});
        const Segment segment = SegmentOf(r);
        const IndexRange refRange = SegmentRange(refValid.d, segment);
        const IndexRange range = SegmentRange(m_valid.d, segment);
        double worst = 0.0;
        int compared = 0;
        for (int i = range.first; i < range.last; ++i) {
            const double d = m_valid.d[static_cast<std::size_t>(i)];
            const double tau = m_valid.tau[static_cast<std::size_t>(i)];
            if (!std::isfinite(d) || !std::isfinite(tau)) {
                continue;
            }
            std::string ignored;
            const std::optional<double> refTau =
                StressAt(refValid.d, refValid.tau, refRange, d, ignored);
            // Outside the reference's D range there is nothing to compare with; at tau 0 no
            // percentage.
            if (!refTau || *refTau <= 0.0) {
                continue;
            }
            worst = std::max(worst, 100.0 * std::abs(tau - *refTau) / *refTau);
            ++compared;
        }
        if (compared == 0) {
            return None("no point of " + CurveName(ResolveSegment(m_valid.d, segment)) +
                        " lies within the D range of the " + what);
        }
        return {worst, {}};
    }

    const Method& m_method;
    const ValidSamples& m_valid;
    const FlowAnalysis& m_analysis;
    std::span<const ReferenceCurve> m_references;
    const RunTemperature& m_temp;
};

} // namespace

std::optional<double> StressAt(std::span<const double> d, std::span<const double> tau,
                               IndexRange range, double at, std::string& reason) {
    double below = -HUGE_VAL, above = HUGE_VAL;
    double lowest = HUGE_VAL, highest = -HUGE_VAL;
    for (int i = range.first; i < range.last; ++i) {
        const double x = d[static_cast<std::size_t>(i)];
        if (!std::isfinite(x) || !std::isfinite(tau[static_cast<std::size_t>(i)])) {
            continue;
        }
        lowest = std::min(lowest, x);
        highest = std::max(highest, x);
        if (x <= at) {
            below = std::max(below, x);
        }
        if (x >= at) {
            above = std::min(above, x);
        }
    }
    if (lowest > highest) {
        reason = "no valid reading";
        return std::nullopt;
    }
    if (below == -HUGE_VAL || above == HUGE_VAL) {
        reason = "D " + Num(at) + " 1/s lies outside the measured range " + Num(lowest) + " to " +
                 Num(highest) + " 1/s";
        return std::nullopt;
    }
    // Several readings at one D (a hold, or a curve that doubles back) are averaged.
    const auto meanAt = [&](double x) {
        double sum = 0.0;
        int n = 0;
        for (int i = range.first; i < range.last; ++i) {
            if (d[static_cast<std::size_t>(i)] == x &&
                std::isfinite(tau[static_cast<std::size_t>(i)])) {
                sum += tau[static_cast<std::size_t>(i)];
                ++n;
            }
        }
        return sum / n;
    };
    const double tauBelow = meanAt(below);
    if (above == below) {
        return tauBelow;
    }
    const double tauAbove = meanAt(above);
    return tauBelow + (tauAbove - tauBelow) * (at - below) / (above - below);
}

const char* VerdictName(bool pass) {
    return pass ? "pass" : "fail";
}

MethodResults EvaluateMethod(const Method& method, const FlowSamples& samples,
                             std::span<const ReferenceCurve> references,
                             const RunTemperature& temperature) {
    return EvaluateMethod(method, samples, AnalyseFlowCurve(samples, AnalysisRequestOf(method)),
                          references, temperature);
}

MethodResults EvaluateMethod(const Method& method, const FlowSamples& samples,
                             FlowAnalysis analysis, std::span<const ReferenceCurve> references,
                             const RunTemperature& temperature) {
    MethodResults out;
    out.analysis = std::move(analysis);
    const ValidSamples valid = ValidSamplesOf(samples);
    const CEvaluator evaluator(method, valid, out.analysis, references, temperature);
    for (const ResultDefinition& def : method.results) {
        ResultValue r;
        r.name = def.name;
        r.type = def.type;
        const Quantity quantity = QuantityOf(def);
        // A result without a unit of its own is given in the method's units, SI where it
        // names none; its limits are in the same unit.
        r.unit = def.unit.empty() ? UnitOf(quantity, method.units.Over({})) : def.unit;
        r.low = def.low;
        r.high = def.high;
        if (def.type == ResultType::Temperature) {
            const double tol = evaluator.TempTolK(def);
            r.high = std::isnan(tol) ? std::nullopt : std::optional<double>(tol);
        }
        const Computed c = evaluator.Evaluate(def);
        if (c.value && std::isfinite(*c.value)) {
            r.value = *c.value * UnitFactor(quantity, r.unit).value_or(1.0);
        } else {
            r.reason = c.value ? "the value is beyond the range of numbers" : c.reason;
        }
        // A temperature result is a requirement even where no tolerance is known: it fails.
        if (r.Limited() || def.type == ResultType::Temperature) {
            r.pass = r.value && r.Limited() && (!r.low || *r.value >= *r.low) &&
                     (!r.high || *r.value <= *r.high);
            out.pass = out.pass && *r.pass;
        }
        out.results.push_back(std::move(r));
    }
    return out;
}

namespace {

// "%.4g" with '.' whatever the locale: the C library's printf follows LC_NUMERIC.
std::string Significant(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", value);
    for (char* c = text; *c; ++c) {
        if (*c == ',') {
            *c = '.';
        }
    }
    return text;
}

} // namespace

std::string LimitsText(const ResultValue& r) {
    if (r.low && r.high) {
        return Significant(*r.low) + " to " + Significant(*r.high);
    }
    if (r.low) {
        return ">= " + Significant(*r.low);
    }
    if (r.high) {
        return "<= " + Significant(*r.high);
    }
    return "";
}

std::string ResultValueText(const ResultValue& r) {
    return r.value ? Significant(*r.value) : "-";
}

std::string ResultsTable(const Method& method, const MethodResults& results) {
    std::string out =
        "method \"" + method.name + "\" version " + std::to_string(method.version) + "\n";
    char line[512];
    std::snprintf(line, sizeof line, "%-20s %12s  %-11s %-18s %s\n", "result", "value", "unit",
                  "limits", "");
    out += line;
    for (const ResultValue& r : results.results) {
        const std::string verdict = r.pass ? (*r.pass ? "PASS" : "FAIL") : "";
        const std::string why = r.value ? "" : "(" + r.reason + ")";
        // printf pads by bytes; a unit such as "mPa·s" has more bytes than letters.
        std::string unit = r.unit;
        int letters = 0;
        for (const char c : unit) {
            letters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
        }
        unit.append(static_cast<std::size_t>(std::max(0, 11 - letters)), ' ');
        std::snprintf(line, sizeof line, "%-20s %12s  %s %-18s %s%s%s\n", r.name.c_str(),
                      ResultValueText(r).c_str(), unit.c_str(), LimitsText(r).c_str(),
                      verdict.c_str(), verdict.empty() || why.empty() ? "" : " ", why.c_str());
        out += line;
    }
    out += std::string("verdict: ") + (results.pass ? "PASS" : "FAIL") + "\n";
    return out;
}

std::string ResultsJsonMembers(const Method& method, const MethodResults& results) {
    // In the documented order, not sorted.
    using json = nlohmann::ordered_json;
    const auto optional = [](std::optional<double> v) {
        return v && std::isfinite(*v) ? json(*v) : json(nullptr);
    };
    json o = json::object();
    o["method"] = json{{"name", method.name}, {"version", method.version}, {"uid", method.uid}};
    json list = json::array();
    for (std::size_t i = 0; i < results.results.size(); ++i) {
        const ResultValue& r = results.results[i];
        // The value again in SI, whatever unit the method gives it in.
        std::optional<double> si;
        std::string siUnit = r.unit;
        if (i < method.results.size()) {
            const Quantity quantity = QuantityOf(method.results[i]);
            siUnit = SiUnitOf(quantity);
            if (r.value) {
                si = *r.value / UnitFactor(quantity, r.unit).value_or(1.0);
            }
        }
        list.push_back(json{{"name", r.name},
                            {"value", optional(r.value)},
                            {"unit", r.unit},
                            {"low", optional(r.low)},
                            {"high", optional(r.high)},
                            {"pass", r.pass ? json(*r.pass) : json(nullptr)},
                            {"reason", r.value ? json(nullptr) : json(r.reason)},
                            {"si_value", optional(si)},
                            {"si_unit", siUnit}});
    }
    o["results"] = list;
    o["verdict"] = VerdictName(results.pass);
    const std::string text = o.dump();
    return text.substr(1, text.size() - 2);
}

GoldenBand GoldenBandOf(const Method& method, std::span<const ReferenceCurve> references) {
    GoldenBand band;
    for (const ResultDefinition& r : method.results) {
        if (r.type != ResultType::GoldenBand) {
            continue;
        }
        const auto ref =
            std::find_if(references.begin(), references.end(), [&r](const ReferenceCurve& c) {
                return c.source == r.reference && c.error.empty();
            });
        if (ref == references.end()) {
            continue;
        }
        const ValidSamples valid = ValidSamplesOf(FlowSamples{ref->d, ref->tau, ref->flags});
        const Segment segment = r.segment ? *r.segment : method.analysis.segment;
        const IndexRange range = SegmentRange(valid.d, segment);
        std::vector<std::pair<double, double>> points;
        for (int i = range.first; i < range.last; ++i) {
            const double d = valid.d[static_cast<std::size_t>(i)];
            const double tau = valid.tau[static_cast<std::size_t>(i)];
            if (std::isfinite(d) && std::isfinite(tau)) {
                points.emplace_back(d, tau);
            }
        }
        if (points.empty()) {
            continue;
        }
        // A down-curve runs from the largest D back; the band is drawn left to right.
        std::stable_sort(points.begin(), points.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        const double share = r.tolerance / 100.0;
        for (const auto& [d, tau] : points) {
            band.d.push_back(d);
            band.low.push_back(tau * (1.0 - share));
            band.high.push_back(tau * (1.0 + share));
        }
        band.name = r.name + " band ±" + Significant(r.tolerance) + " %";
        return band;
    }
    return band;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The flow models fitted to tau(D). The names and parameter keys are read by scripts: keep them.
// The last four are viscosity curves eta(D) without a yield stress; they are fitted as
// tau = eta(D) D like the others.
enum class FlowModel {
    Newton,
    PowerLaw,
    Bingham,
    Casson,
    HerschelBulkley,
    Cross,
    Carreau,
    CarreauYasuda,
    Sisko
};

constexpr std::array<FlowModel, 9> kAllFlowModels{
    FlowModel::Newton,  FlowModel::PowerLaw,        FlowModel::Bingham,
    FlowModel::Casson,  FlowModel::HerschelBulkley, FlowModel::Cross,
    FlowModel::Carreau, FlowModel::CarreauYasuda,   FlowModel::Sisko};
constexpr int kMaxFlowParameters = 5;

// "newton", "power-law", "bingham", "casson", "herschel-bulkley", "cross", "carreau",
// "carreau-yasuda", "sisko".
const char* FlowModelName(FlowModel model);
std::optional<FlowModel> FlowModelFromName(std::string_view name);
int FlowParameterCount(FlowModel model);
// cross, carreau, carreau-yasuda and sisko: the viscosity curves eta(D) without a yield stress.
bool IsViscosityModel(FlowModel model);
// The parameter's key ("tau0", "K", "n", "eta", "eta_p", "eta_c", "eta0", "eta_inf", "lambda",
// "m", "a").
const char* FlowParameterKey(FlowModel model, int index);
// Its unit in UTF-8: "Pa", "Pa·sⁿ", "Pa·s", "s" for the time constant lambda, or "" for the
// exponents n, m and a.
const char* FlowParameterUnit(FlowModel model, int index);
// Index of the yield stress tau0 among the model's parameters, if the model has one.
std::optional<int> YieldStressIndex(FlowModel model);

// What the fit minimises: the sum of squares of tau_model - tau (absolute), or of
// (tau_model - tau)/tau (relative). A curve spanning decades of tau is fitted relative, or its
// largest stresses alone decide the parameters.
enum class FitObjective { Absolute, Relative };
const char* FitObjectiveName(FitObjective objective); // "absolute", "relative"
std::optional<FitObjective> FitObjectiveFromName(std::string_view name);

// The points a fit uses: finite, D > 0, with the logarithm and root of D taken once so the
// models that need them do not pay for them on every iteration.
struct FitPoints {
    FitPoints() = default;
    explicit FitPoints(FitObjective objective) : objective(objective) {}

    FitObjective objective = FitObjective::Absolute;
    std::vector<double> d, tau, logD, sqrtD;
    // 1/tau of each point under the relative objective; empty under the absolute one.
    std::vector<double> weight;
    int Count() const { return static_cast<int>(d.size()); }
    void Clear();
    // Appends the usable points of the range; returns how many it left out. Under the relative
    // objective a point with tau <= 0 has no relative residual and is left out too.
    int Append(std::span<const double> d, std::span<const double> tau);
};

struct FitParameter {
    double value = 0.0;
    // From the Jacobian at the optimum, scaled by the residual variance. Empty when the parameter
    // sits on its bound 0: it was held there, not estimated.
    std::optional<double> stdError;
    // Held at its bound 0 because the best fit with it free lay below it. The operator is told:
    // the value is a limit the data pushed against, not an estimate.
    bool atBound = false;
};

struct ModelFit {
    FlowModel model = FlowModel::Newton;
    bool ok = false;
    // Why the model cannot be fitted, for the operator ("needs at least 5 points").
    std::string failure;
    std::array<FitParameter, kMaxFlowParameters> parameters{};
    FitObjective objective = FitObjective::Absolute;
    int points = 0;
    // The minimised sum of squared residuals of the objective (Pa² or, relative, dimensionless).
    double ssRes = 0.0;
    // 1 - SS/SStot of tau in Pa, whatever the objective; empty when every tau is the same.
    std::optional<double> r2;
    // Root mean square of tau_model - tau in Pa, whatever the objective.
    double rmse = 0.0;
    // Corrected Akaike criterion of the objective's residuals; smaller is better. Comparable only
    // between fits of one point set with one objective.
    double aicc = 0.0;

    const char* Name() const { return FlowModelName(model); }
    int ParameterCount() const { return FlowParameterCount(model); }
};

// tau of the model at shear rate d for the given parameters (in key order).
double EvaluateFlowModel(FlowModel model, const double* parameters, double d);
inline double EvaluateFlowModel(const ModelFit& fit, double d) {
    double p[kMaxFlowParameters];
    for (int j = 0; j < kMaxFlowParameters; ++j) {
        p[j] = fit.parameters[j].value;
    }
    return EvaluateFlowModel(fit.model, p, d);
}

// Residuals of the points' objective (model - tau, or (model - tau)/tau) and the Jacobian
// (column-major, Count() rows per parameter) of the model over the points, in the parameters the
// solver works in. One solver iteration costs at least this.
void FlowResidualsAndJacobian(FlowModel model, const FitPoints& points, const double* parameters,
                              double* residuals, double* jacobian);

// Least squares of the points' objective with every parameter >= 0. Never returns NaN parameters: a
// model the points cannot determine comes back with ok false and a reason.
ModelFit FitFlowModel(FlowModel model, const FitPoints& points);

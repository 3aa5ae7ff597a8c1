// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The flow models fitted to tau(D). The names and parameter keys are read by scripts: keep them.
enum class FlowModel { Newton, PowerLaw, Bingham, Casson, HerschelBulkley };

constexpr std::array<FlowModel, 5> kAllFlowModels{FlowModel::Newton, FlowModel::PowerLaw,
                                                  FlowModel::Bingham, FlowModel::Casson,
                                                  FlowModel::HerschelBulkley};
constexpr int kMaxFlowParameters = 3;

// "newton", "power-law", "bingham", "casson", "herschel-bulkley".
const char* FlowModelName(FlowModel model);
std::optional<FlowModel> FlowModelFromName(std::string_view name);
int FlowParameterCount(FlowModel model);
// The parameter's key ("tau0", "K", "n", "eta", "eta_p", "eta_c").
const char* FlowParameterKey(FlowModel model, int index);
// Its unit in UTF-8: "Pa", "Pa·sⁿ", "Pa·s", or "" for the flow index n.
const char* FlowParameterUnit(FlowModel model, int index);
// Index of the yield stress tau0 among the model's parameters, if the model has one.
std::optional<int> YieldStressIndex(FlowModel model);

// The points a fit uses: finite, D > 0, with the logarithm and root of D taken once so the
// models that need them do not pay for them on every iteration.
struct FitPoints {
    std::vector<double> d, tau, logD, sqrtD;
    int Count() const { return static_cast<int>(d.size()); }
    void Clear();
    // Appends the usable points of the range; returns how many it left out.
    int Append(std::span<const double> d, std::span<const double> tau);
};

struct FitParameter {
    double value = 0.0;
    // From the Jacobian at the optimum, scaled by the residual variance. Empty when the parameter
    // sits on its bound 0: it was held there, not estimated.
    std::optional<double> stdError;
};

struct ModelFit {
    FlowModel model = FlowModel::Newton;
    bool ok = false;
    // Why the model cannot be fitted, for the operator ("needs at least 5 points").
    std::string failure;
    std::array<FitParameter, kMaxFlowParameters> parameters{};
    int points = 0;
    double ssRes = 0.0;
    // 1 - SSres/SStot; empty when every tau is the same (SStot = 0).
    std::optional<double> r2;
    double rmse = 0.0;
    // Corrected Akaike criterion; smaller is better. Comparable only between fits of one point set.
    double aicc = 0.0;

    const char* Name() const { return FlowModelName(model); }
    int ParameterCount() const { return FlowParameterCount(model); }
};

// tau of the model at shear rate d for the given parameters (in key order).
double EvaluateFlowModel(FlowModel model, const double* parameters, double d);
inline double EvaluateFlowModel(const ModelFit& fit, double d) {
    const double p[kMaxFlowParameters]{fit.parameters[0].value, fit.parameters[1].value,
                                       fit.parameters[2].value};
    return EvaluateFlowModel(fit.model, p, d);
}

// Residuals (model - tau) and the Jacobian (column-major, Count() rows per parameter) of the model
// over the points, in the parameters the solver works in. One solver iteration costs at least this.
void FlowResidualsAndJacobian(FlowModel model, const FitPoints& points, const double* parameters,
                              double* residuals, double* jacobian);

// Least squares on tau with every parameter >= 0. Never returns NaN parameters: a model the points
// cannot determine comes back with ok false and a reason.
ModelFit FitFlowModel(FlowModel model, const FitPoints& points);

// SPDX-License-Identifier: GPL-3.0-or-later
#include "FlowModels.h"

// Solver: Eigen's Levenberg-Marquardt (MINPACK's lmder, from libeigen3-dev). Header-only, so
// nothing is added to what Velk ships at run time, and MPL-2.0 sits well with GPL-3.0-or-later;
// GSL's multifit_nlinear would do as well but adds a shared library, Ceres a large stack.
// Bounds >= 0 are kept by an active set: when the free optimum has a negative parameter, the
// model is refitted with each set of parameters held at 0 and the best admissible fit is kept.
#include <Eigen/Dense>
#include <unsupported/Eigen/LevenbergMarquardt>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

struct ModelInfo {
    const char* name;
    int count;
    const char* keys[kMaxFlowParameters];
    const char* units[kMaxFlowParameters];
    int yieldIndex; // -1: no yield stress
    bool linear;    // residuals linear in the solver's parameters: solved in closed form
};

// Casson is solved in (sqrt(tau0), sqrt(eta_c)): there its Jacobian stays finite at tau0 = 0, and
// the model is a square of a sum in those, so the bound is the same ">= 0".
constexpr ModelInfo kModelInfo[] = {
    {"newton", 1, {"eta", "", ""}, {"Pa·s", "", ""}, -1, true},
    {"power-law", 2, {"K", "n", ""}, {"Pa·sⁿ", "", ""}, -1, false},
    {"bingham", 2, {"tau0", "eta_p", ""}, {"Pa", "Pa·s", ""}, 0, true},
    {"casson", 2, {"tau0", "eta_c", ""}, {"Pa", "Pa·s", ""}, 0, false},
    {"herschel-bulkley", 3, {"tau0", "K", "n"}, {"Pa", "Pa·sⁿ", ""}, 0, false},
};

constexpr const ModelInfo& Info(FlowModel model) {
    return kModelInfo[static_cast<int>(model)];
}

using Params = std::array<double, kMaxFlowParameters>;

// Model value at point i and its gradient in the solver's parameters q.
template <FlowModel M> inline double Row(const FitPoints& p, int i, const double* q, double* g) {
    if constexpr (M == FlowModel::Newton) {
        g[0] = p.d[i];
        return q[0] * p.d[i];
    } else if constexpr (M == FlowModel::PowerLaw) {
        const double dn = std::exp(q[1] * p.logD[i]);
        g[0] = dn;
        g[1] = q[0] * dn * p.logD[i];
        return q[0] * dn;
    } else if constexpr (M == FlowModel::Bingham) {
        g[0] = 1.0;
        g[1] = p.d[i];
        return q[0] + q[1] * p.d[i];
    } else if constexpr (M == FlowModel::Casson) {
        const double s = q[0] + q[1] * p.sqrtD[i];
        g[0] = 2.0 * s;
        g[1] = 2.0 * s * p.sqrtD[i];
        return s * s;
    } else {
        const double dn = std::exp(q[2] * p.logD[i]);
        g[0] = 1.0;
        g[1] = dn;
        g[2] = q[1] * dn * p.logD[i];
        return q[0] + q[1] * dn;
    }
}

// Residuals and the Jacobian columns of the free parameters only.
template <FlowModel M>
void Evaluate(const FitPoints& p, const double* q, const int* freeIndex, int freeCount,
              double* residuals, double* jacobian) {
    const int m = p.Count();
    for (int i = 0; i < m; ++i) {
        double g[kMaxFlowParameters];
        const double f = Row<M>(p, i, q, g);
        if (residuals != nullptr) {
            residuals[i] = f - p.tau[i];
        }
        if (jacobian != nullptr) {
            for (int j = 0; j < freeCount; ++j) {
                jacobian[static_cast<std::size_t>(j) * m + i] = g[freeIndex[j]];
            }
        }
    }
}

void EvaluateAny(FlowModel model, const FitPoints& p, const double* q, const int* freeIndex,
                 int freeCount, double* residuals, double* jacobian) {
    switch (model) {
    case FlowModel::Newton:
        return Evaluate<FlowModel::Newton>(p, q, freeIndex, freeCount, residuals, jacobian);
    case FlowModel::PowerLaw:
        return Evaluate<FlowModel::PowerLaw>(p, q, freeIndex, freeCount, residuals, jacobian);
    case FlowModel::Bingham:
        return Evaluate<FlowModel::Bingham>(p, q, freeIndex, freeCount, residuals, jacobian);
    case FlowModel::Casson:
        return Evaluate<FlowModel::Casson>(p, q, freeIndex, freeCount, residuals, jacobian);
    case FlowModel::HerschelBulkley:
        return Evaluate<FlowModel::HerschelBulkley>(p, q, freeIndex, freeCount, residuals,
                                                    jacobian);
    }
}

// The sums a Gauss-Newton step needs, over all points for the free parameters: J^T J, J^T r and
// r^T r. One pass, nothing stored per point.
struct Normal {
    Eigen::Matrix3d jtj = Eigen::Matrix3d::Zero();
    Eigen::Vector3d jtr = Eigen::Vector3d::Zero();
    double rr = 0.0;
};

// K, the number of free parameters, is a template argument so the compiler drops the unused sums.
template <FlowModel M, int K>
Normal Accumulate(const FitPoints& p, const double* q, const int* freeIndex) {
    Normal n;
    // All parameters free (the usual case): the indices are known here, and a constant column
    // such as tau0's ones folds away.
    constexpr bool all = K == Info(M).count;
    const int f0 = all ? 0 : K > 0 ? freeIndex[0] : 0;
    const int f1 = all ? 1 : K > 1 ? freeIndex[1] : 0;
    const int f2 = all ? 2 : K > 2 ? freeIndex[2] : 0;
    double a00 = 0, a01 = 0, a02 = 0, a11 = 0, a12 = 0, a22 = 0, b0 = 0, b1 = 0, b2 = 0, rr = 0;
    const int m = p.Count();
    for (int i = 0; i < m; ++i) {
        double g[kMaxFlowParameters];
        const double r = Row<M>(p, i, q, g) - p.tau[i];
        const double g0 = K > 0 ? (all ? g[0] : g[f0]) : 0.0;
        const double g1 = K > 1 ? (all ? g[1] : g[f1]) : 0.0;
        const double g2 = K > 2 ? (all ? g[2] : g[f2]) : 0.0;
        a00 += g0 * g0;
        a01 += g0 * g1;
        a02 += g0 * g2;
        a11 += g1 * g1;
        a12 += g1 * g2;
        a22 += g2 * g2;
        b0 += g0 * r;
        b1 += g1 * r;
        b2 += g2 * r;
        rr += r * r;
    }
    n.jtj << a00, a01, a02, a01, a11, a12, a02, a12, a22;
    n.jtr << b0, b1, b2;
    n.rr = rr;
    return n;
}

template <FlowModel M>
Normal AccumulateFree(const FitPoints& p, const double* q, const int* freeIndex, int freeCount) {
    switch (freeCount) {
    case 0:
        return Accumulate<M, 0>(p, q, freeIndex);
    case 1:
        return Accumulate<M, 1>(p, q, freeIndex);
    case 2:
        return Accumulate<M, 2>(p, q, freeIndex);
    default:
        return Accumulate<M, 3>(p, q, freeIndex);
    }
}

Normal AccumulateAny(FlowModel model, const FitPoints& p, const double* q, const int* freeIndex,
                     int freeCount) {
    switch (model) {
    case FlowModel::Newton:
        return AccumulateFree<FlowModel::Newton>(p, q, freeIndex, freeCount);
    case FlowModel::PowerLaw:
        return AccumulateFree<FlowModel::PowerLaw>(p, q, freeIndex, freeCount);
    case FlowModel::Bingham:
        return AccumulateFree<FlowModel::Bingham>(p, q, freeIndex, freeCount);
    case FlowModel::Casson:
        return AccumulateFree<FlowModel::Casson>(p, q, freeIndex, freeCount);
    case FlowModel::HerschelBulkley:
        break;
    }
    return AccumulateFree<FlowModel::HerschelBulkley>(p, q, freeIndex, freeCount);
}

// J^T J of the free parameters with its columns scaled to unit length, so a rank test compares
// the shapes of the columns, not the units of D and tau. Empty when the points cannot tell the
// free parameters apart (a column of zeros, or columns nearly proportional).
struct Scaled {
    Eigen::VectorXd scale;
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen;
};
std::optional<Scaled> ScaleAndDecompose(const Normal& n, int freeCount) {
    Scaled s;
    s.scale.resize(freeCount);
    for (int j = 0; j < freeCount; ++j) {
        s.scale[j] = std::sqrt(n.jtj(j, j));
        if (!(s.scale[j] > 0.0) || !std::isfinite(s.scale[j])) {
            return std::nullopt;
        }
    }
    const Eigen::MatrixXd a = s.scale.cwiseInverse().asDiagonal() *
                              n.jtj.topLeftCorner(freeCount, freeCount) *
                              s.scale.cwiseInverse().asDiagonal();
    s.eigen.compute(a);
    // J^T J carries rounding of about 1e-16 of its largest eigenvalue; a smallest one near that
    // is noise, and the parameter combination it belongs to is not determined by the points.
    if (s.eigen.info() != Eigen::Success ||
        !(s.eigen.eigenvalues()[0] > 1e-12 * s.eigen.eigenvalues()[freeCount - 1])) {
        return std::nullopt;
    }
    return s;
}

// One model with some parameters held at 0, as Eigen's solver sees it. For many points and at
// most three parameters the residual vector is handed over compressed: with J^T J = R^T R and
// R^T c = J^T r, the vector (c, |r_perp|) and the Jacobian (R; 0) have the same norm, the same
// gradient and the same linear model |r + J step|^2 as the full problem, so every step and every
// test of the solver is the one it would make on all points, at the cost of one pass per
// evaluation instead of a QR factorisation of a tall matrix per iteration.
struct CompressedResiduals : Eigen::DenseFunctor<double> {
    CompressedResiduals(FlowModel model, const FitPoints& points, const int* freeIndex,
                        int freeCount)
        : DenseFunctor(freeCount, freeCount + 1), model(model), points(points),
          freeIndex(freeIndex) {}

    Params Full(const InputType& x) const {
        Params q{};
        for (int j = 0; j < inputs(); ++j) {
            q[freeIndex[j]] = x[j];
        }
        return q;
    }
    int operator()(const InputType& x, ValueType& f) const {
        const int k = inputs();
        const Params q = Full(x);
        const Normal n = AccumulateAny(model, points, q.data(), freeIndex, k);
        ++evaluations;
        if (!std::isfinite(n.rr)) {
            // Tells the solver this step went too far; it shrinks the trust region.
            f.setConstant(std::numeric_limits<double>::max() / 4);
            cachedAt.resize(0);
            return 0;
        }
        cachedNormal = n;
        // R = Lambda^(1/2) V^T S from the scaled eigen decomposition; directions the points do
        // not determine get R rows of 0 and c entries of 0 (J^T r has no part along them).
        Eigen::VectorXd scale(k);
        for (int j = 0; j < k; ++j) {
            scale[j] = n.jtj(j, j) > 0.0 ? std::sqrt(n.jtj(j, j)) : 1.0;
        }
        const Eigen::MatrixXd a = scale.cwiseInverse().asDiagonal() * n.jtj.topLeftCorner(k, k) *
                                  scale.cwiseInverse().asDiagonal();
        const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(a);
        const Eigen::VectorXd lambda = eigen.eigenvalues().cwiseMax(0.0);
        const Eigen::VectorXd projected =
            eigen.eigenvectors().transpose() * scale.cwiseInverse().asDiagonal() * n.jtr.head(k);
        Eigen::VectorXd c(k);
        for (int j = 0; j < k; ++j) {
            c[j] = lambda[j] > 1e-14 * lambda[k - 1] ? projected[j] / std::sqrt(lambda[j]) : 0.0;
        }
        cachedR =
            lambda.cwiseSqrt().asDiagonal() * eigen.eigenvectors().transpose() * scale.asDiagonal();
        f.head(k) = c;
        f[k] = std::sqrt(std::max(n.rr - c.squaredNorm(), 0.0));
        cachedAt = x;
        return 0;
    }
    int df(const InputType& x, JacobianType& j) const {
        if (cachedAt.size() != x.size() || cachedAt != x) {
            ValueType f(values());
            (*this)(x, f);
        }
        j.setZero(values(), inputs());
        if (cachedAt.size() == x.size()) {
            j.topRows(inputs()) = cachedR;
        }
        return 0;
    }

    FlowModel model;
    const FitPoints& points;
    const int* freeIndex;
    // The point of the last finite evaluation and its sums: the solver's last step is usually
    // its answer, whose sums the standard errors need again.
    mutable InputType cachedAt;
    mutable Normal cachedNormal;
    mutable Eigen::MatrixXd cachedR;
    mutable int evaluations = 0;
};

struct Candidate {
    Params q{};
    unsigned heldMask = 0;
    double ss = 0.0;
    std::array<std::optional<double>, kMaxFlowParameters> qError{};
};

// Least squares of y on columns x0 (and x1): the linearised starts.
struct Line {
    double intercept = 0.0, slope = 0.0;
    bool ok = false;
};
// One pass: x and y may be costly (a logarithm, a power). Only a starting point depends on it, so
// the plain sums are accurate enough.
template <class X, class Y, class Use> Line FitLine(int m, X x, Y y, Use use) {
    double n = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    for (int i = 0; i < m; ++i) {
        if (use(i)) {
            const double xi = x(i), yi = y(i);
            n += 1.0;
            sx += xi;
            sy += yi;
            sxx += xi * xi;
            sxy += xi * yi;
        }
    }
    Line line;
    const double det = n * sxx - sx * sx;
    if (n < 2.0 || !(det > 1e-12 * n * sxx)) {
        return line;
    }
    line.slope = (n * sxy - sx * sy) / det;
    line.intercept = (sy - line.slope * sx) / n;
    line.ok = std::isfinite(line.slope) && std::isfinite(line.intercept);
    return line;
}

double MeanAbs(const std::vector<double>& v) {
    double s = 0.0;
    for (double x : v) {
        s += std::fabs(x);
    }
    return v.empty() ? 0.0 : s / static_cast<double>(v.size());
}

// Starting values from the straight-line forms of the models, so the solver begins near the
// answer on awkward data; a parameter without a usable estimate starts from a neutral value.
Params LinearisedStart(FlowModel model, const FitPoints& p) {
    const int m = p.Count();
    const double tauScale = std::max(MeanAbs(p.tau), DBL_MIN);
    const double viscosity = tauScale / std::max(MeanAbs(p.d), DBL_MIN);
    auto all = [](int) { return true; };
    Params q{};
    switch (model) {
    case FlowModel::Newton:
    case FlowModel::Bingham:
        break; // solved in closed form
    case FlowModel::PowerLaw: {
        const Line line = FitLine(
            m, [&](int i) { return p.logD[i]; }, [&](int i) { return std::log(p.tau[i]); },
            [&](int i) { return p.tau[i] > 0.0; });
        q = line.ok ? Params{std::exp(line.intercept), line.slope, 0.0}
                    : Params{viscosity, 1.0, 0.0};
        if (!(q[0] > 0.0 && std::isfinite(q[0]))) {
            q[0] = viscosity;
        }
        if (!(q[1] > 0.0)) {
            q[1] = 1.0;
        }
        break;
    }
    case FlowModel::Casson: {
        const Line line = FitLine(
            m, [&](int i) { return p.sqrtD[i]; },
            [&](int i) { return std::sqrt(std::max(p.tau[i], 0.0)); }, all);
        q = line.ok ? Params{line.intercept, line.slope, 0.0}
                    : Params{std::sqrt(0.1 * tauScale), std::sqrt(viscosity), 0.0};
        q[0] = std::max(q[0], 0.0);
        if (!(q[1] > 0.0)) {
            q[1] = std::sqrt(viscosity);
        }
        break;
    }
    case FlowModel::HerschelBulkley: {
        // The yield stress from the Casson line (its intercept is a fair first guess, and the
        // roots are cheap), kept below the smallest tau; then the power law of what is left above
        // it, in logarithms. From there the solver needs fewer steps than from half the smallest
        // tau, and each step is a pass of exponentials over all points.
        double minTau = std::numeric_limits<double>::infinity();
        for (double t : p.tau) {
            minTau = std::min(minTau, t);
        }
        double tau0 = 0.0;
        if (minTau > 0.0) {
            tau0 = 0.5 * minTau;
            const Line casson = FitLine(
                m, [&](int i) { return p.sqrtD[i]; },
                [&](int i) { return std::sqrt(std::max(p.tau[i], 0.0)); }, all);
            if (casson.ok && casson.intercept > 0.0) {
                tau0 = std::min(casson.intercept * casson.intercept, 0.9 * minTau);
            }
        }
        const Line line = FitLine(
            m, [&](int i) { return p.logD[i]; }, [&](int i) { return std::log(p.tau[i] - tau0); },
            [&](int i) { return p.tau[i] > tau0; });
        const double k = line.ok ? std::exp(line.intercept) : 0.0;
        if (line.ok && line.slope > 0.0 && k > 0.0 && std::isfinite(k)) {
            q = Params{tau0, k, line.slope};
            break;
        }
        // No power law above tau0: a straight line, tau0 and K solved exactly for n = 1.
        const Line exact = FitLine(
            m, [&](int i) { return p.d[i]; }, [&](int i) { return p.tau[i]; }, all);
        q = exact.ok ? Params{exact.intercept, exact.slope, 1.0}
                     : Params{0.1 * tauScale, viscosity, 1.0};
        q[0] = std::max(q[0], 0.0);
        if (!(q[1] > 0.0)) {
            q[1] = viscosity;
        }
        break;
    }
    }
    return q;
}

// The best fit with the parameters in heldMask held at 0; empty when the free ones cannot be told
// apart by these points (a Jacobian of lower rank) or the solver left the finite numbers.
std::optional<Candidate> Solve(FlowModel model, const FitPoints& p, unsigned heldMask,
                               const Params& start) {
    const int k = Info(model).count;
    const int m = p.Count();
    int freeIndex[kMaxFlowParameters];
    int freeCount = 0;
    for (int j = 0; j < k; ++j) {
        if ((heldMask & (1u << j)) == 0) {
            freeIndex[freeCount++] = j;
        }
    }
    Candidate c;
    c.heldMask = heldMask;
    Params q{};
    for (int j = 0; j < freeCount; ++j) {
        q[freeIndex[j]] = start[freeIndex[j]];
    }
    std::optional<Normal> atOptimum;
    if (freeCount > 0) {
        if (Info(model).linear) {
            // Linear in q: one Gauss-Newton step from 0 is the least-squares solution.
            const Normal n = AccumulateAny(model, p, q.data(), freeIndex, freeCount);
            const Eigen::VectorXd x =
                n.jtj.topLeftCorner(freeCount, freeCount).ldlt().solve(-n.jtr.head(freeCount));
            for (int j = 0; j < freeCount; ++j) {
                q[freeIndex[j]] = x[j];
            }
        } else {
            CompressedResiduals functor(model, p, freeIndex, freeCount);
            Eigen::LevenbergMarquardt<CompressedResiduals> lm(functor);
            // A bound on the work, so data the model cannot follow ends instead of hanging.
            lm.setMaxfev(200);
            Eigen::VectorXd x(freeCount);
            for (int j = 0; j < freeCount; ++j) {
                x[j] = q[freeIndex[j]];
            }
            lm.minimize(x);
            q = functor.Full(x);
            if (functor.cachedAt.size() == x.size() && functor.cachedAt == x) {
                atOptimum = functor.cachedNormal;
            }
        }
    }
    for (int j = 0; j < k; ++j) {
        if (!std::isfinite(q[j])) {
            return std::nullopt;
        }
    }
    c.q = q;
    // Standard errors from the Jacobian at the optimum: s^2 (J^T J)^-1 with s^2 = SSres/(m - p).
    const Normal n =
        atOptimum ? *atOptimum : AccumulateAny(model, p, q.data(), freeIndex, freeCount);
    c.ss = n.rr;
    if (!std::isfinite(c.ss)) {
        return std::nullopt;
    }
    if (freeCount == 0) {
        return c;
    }
    const std::optional<Scaled> scaled = ScaleAndDecompose(n, freeCount);
    if (!scaled) {
        return std::nullopt;
    }
    const Eigen::MatrixXd inverse = scaled->eigen.eigenvectors() *
                                    scaled->eigen.eigenvalues().cwiseInverse().asDiagonal() *
                                    scaled->eigen.eigenvectors().transpose();
    const double variance = c.ss / static_cast<double>(m - freeCount);
    for (int j = 0; j < freeCount; ++j) {
        const double e = std::sqrt(variance * inverse(j, j)) / scaled->scale[j];
        if (!std::isfinite(e)) {
            return std::nullopt;
        }
        c.qError[freeIndex[j]] = e;
    }
    return c;
}

bool Admissible(const Candidate& c, int k) {
    for (int j = 0; j < k; ++j) {
        if (c.q[j] < 0.0) {
            return false;
        }
    }
    return true;
}

int DistinctShearRates(const FitPoints& p, int enough) {
    std::vector<double> seen;
    for (double d : p.d) {
        if (std::find(seen.begin(), seen.end(), d) == seen.end()) {
            seen.push_back(d);
            if (static_cast<int>(seen.size()) >= enough) {
                break;
            }
        }
    }
    return static_cast<int>(seen.size());
}

std::string Message(const char* format, int a) {
    char text[128];
    std::snprintf(text, sizeof text, format, a);
    return text;
}

} // namespace

const char* FlowModelName(FlowModel model) {
    return Info(model).name;
}

std::optional<FlowModel> FlowModelFromName(std::string_view name) {
    for (FlowModel model : kAllFlowModels) {
        if (name == Info(model).name) {
            return model;
        }
    }
    return std::nullopt;
}

int FlowParameterCount(FlowModel model) {
    return Info(model).count;
}

const char* FlowParameterKey(FlowModel model, int index) {
    return Info(model).keys[index];
}

const char* FlowParameterUnit(FlowModel model, int index) {
    return Info(model).units[index];
}

std::optional<int> YieldStressIndex(FlowModel model) {
    const int index = Info(model).yieldIndex;
    return index < 0 ? std::nullopt : std::optional<int>(index);
}

void FitPoints::Clear() {
    d.clear();
    tau.clear();
    logD.clear();
    sqrtD.clear();
}

int FitPoints::Append(std::span<const double> dIn, std::span<const double> tauIn) {
    const std::size_t n = std::min(dIn.size(), tauIn.size());
    for (std::vector<double>* v : {&d, &tau, &logD, &sqrtD}) {
        v->reserve(v->size() + n);
    }
    int leftOut = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = dIn[i], y = tauIn[i];
        // A point at rest says nothing about flow, and log D would be -inf there.
        if (!(std::isfinite(x) && std::isfinite(y) && x > 0.0)) {
            ++leftOut;
            continue;
        }
        d.push_back(x);
        tau.push_back(y);
        logD.push_back(std::log(x));
        sqrtD.push_back(std::sqrt(x));
    }
    return leftOut;
}

double EvaluateFlowModel(FlowModel model, const double* p, double d) {
    switch (model) {
    case FlowModel::Newton:
        return p[0] * d;
    case FlowModel::PowerLaw:
        return p[0] * std::pow(d, p[1]);
    case FlowModel::Bingham:
        return p[0] + p[1] * d;
    case FlowModel::Casson: {
        const double s = std::sqrt(p[0]) + std::sqrt(p[1] * d);
        return s * s;
    }
    case FlowModel::HerschelBulkley:
        return p[0] + p[1] * std::pow(d, p[2]);
    }
    return 0.0;
}

void FlowResidualsAndJacobian(FlowModel model, const FitPoints& points, const double* parameters,
                              double* residuals, double* jacobian) {
    static constexpr int kAll[kMaxFlowParameters]{0, 1, 2};
    EvaluateAny(model, points, parameters, kAll, Info(model).count, residuals, jacobian);
}

ModelFit FitFlowModel(FlowModel model, const FitPoints& p) {
    ModelFit fit;
    fit.model = model;
    const int k = Info(model).count;
    const int m = p.Count();
    fit.points = m;
    // Two more points than parameters, so the residual variance and AICc exist.
    if (m < k + 2) {
        fit.failure = Message("needs at least %d points with D > 0", k + 2);
        return fit;
    }
    if (DistinctShearRates(p, k) < k) {
        fit.failure = Message("needs at least %d different shear rates", k);
        return fit;
    }

    const Params start = LinearisedStart(model, p);
    std::optional<Candidate> best = Solve(model, p, 0u, start);
    if (!best || !Admissible(*best, k)) {
        best.reset();
        for (unsigned mask = 1; mask < (1u << k); ++mask) {
            std::optional<Candidate> c = Solve(model, p, mask, start);
            if (c && Admissible(*c, k) && (!best || c->ss < best->ss)) {
                best = c;
            }
        }
    }
    if (!best) {
        fit.failure = "the points do not determine the parameters";
        return fit;
    }

    for (int j = 0; j < k; ++j) {
        const double q = best->q[j];
        const std::optional<double> e = best->qError[j];
        if (model == FlowModel::Casson) {
            // Back from square roots; the error follows by the chain rule d(q^2) = 2q dq.
            fit.parameters[j].value = q * q;
            if (e) {
                fit.parameters[j].stdError = 2.0 * q * *e;
            }
        } else {
            fit.parameters[j].value = q;
            fit.parameters[j].stdError = e;
        }
        // A finite root can square to infinity: such a fit has no number to report.
        const FitParameter& back = fit.parameters[j];
        if (!std::isfinite(back.value) || (back.stdError && !std::isfinite(*back.stdError))) {
            fit.parameters = {};
            fit.failure = "the parameters leave the range of numbers";
            return fit;
        }
    }

    double mean = 0.0, maxAbs = 0.0;
    for (double t : p.tau) {
        mean += t;
        maxAbs = std::max(maxAbs, std::fabs(t));
    }
    mean /= m;
    double ssTot = 0.0;
    for (double t : p.tau) {
        ssTot += (t - mean) * (t - mean);
    }
    fit.ssRes = best->ss;
    if (ssTot > 0.0) {
        fit.r2 = 1.0 - fit.ssRes / ssTot;
    }
    fit.rmse = std::sqrt(fit.ssRes / m);
    // An exact fit has SSres 0 and log 0 = -inf; residuals below rounding count as rounding, so
    // exact fits still compare by their number of parameters.
    const double floor = std::max(m * std::pow(DBL_EPSILON * maxAbs, 2.0), DBL_MIN);
    const double ss = std::max(fit.ssRes, floor);
    fit.aicc = m * std::log(ss / m) + 2.0 * k + 2.0 * k * (k + 1) / static_cast<double>(m - k - 1);
    fit.ok = true;
    return fit;
}

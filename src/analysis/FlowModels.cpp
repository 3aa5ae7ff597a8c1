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
    // A parameter the model depends on through its magnitude alone (the time constant lambda):
    // the solver may cross 0 with it, and its magnitude is the answer.
    int evenIndex = -1;
};

// Casson is solved in (sqrt(tau0), sqrt(eta_c)): there its Jacobian stays finite at tau0 = 0, and
// the model is a square of a sum in those, so the bound is the same ">= 0".
constexpr ModelInfo kModelInfo[] = {
    {"newton", 1, {"eta", "", ""}, {"Pa·s", "", ""}, -1, true},
    {"power-law", 2, {"K", "n", ""}, {"Pa·sⁿ", "", ""}, -1, false},
    {"bingham", 2, {"tau0", "eta_p", ""}, {"Pa", "Pa·s", ""}, 0, true},
    {"casson", 2, {"tau0", "eta_c", ""}, {"Pa", "Pa·s", ""}, 0, false},
    {"herschel-bulkley", 3, {"tau0", "K", "n"}, {"Pa", "Pa·sⁿ", ""}, 0, false},
    {"cross", 4, {"eta0", "eta_inf", "lambda", "m"}, {"Pa·s", "Pa·s", "s", ""}, -1, false, 2},
    {"carreau", 4, {"eta0", "eta_inf", "lambda", "n"}, {"Pa·s", "Pa·s", "s", ""}, -1, false, 2},
    {"carreau-yasuda",
     5,
     {"eta0", "eta_inf", "lambda", "a", "n"},
     {"Pa·s", "Pa·s", "s", "", ""},
     -1,
     false,
     2},
    {"sisko", 3, {"eta_inf", "K", "n"}, {"Pa·s", "Pa·sⁿ", ""}, -1, false},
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
    } else if constexpr (M == FlowModel::HerschelBulkley) {
        const double dn = std::exp(q[2] * p.logD[i]);
        g[0] = 1.0;
        g[1] = dn;
        g[2] = q[1] * dn * p.logD[i];
        return q[0] + q[1] * dn;
    } else if constexpr (M == FlowModel::Sisko) {
        const double dn = std::exp(q[2] * p.logD[i]);
        g[0] = p.d[i];
        g[1] = dn;
        g[2] = q[1] * dn * p.logD[i];
        return q[0] * p.d[i] + q[1] * dn;
    } else {
        // eta = eta_inf + (eta0 - eta_inf) s with the shape s falling from 1 to 0 over D.
        const double d = p.d[i];
        const double span = (q[0] - q[1]) * d;
        double s = 1.0, dsLambda = 0.0, dsExponents[2]{0.0, 0.0};
        if constexpr (M == FlowModel::Carreau) {
            // s = (1 + (lambda D)^2)^((n-1)/2): even in lambda, no logarithm of it needed.
            const double x2 = q[2] * q[2] * d * d;
            const double l = std::log1p(x2);
            s = std::exp(0.5 * (q[3] - 1.0) * l);
            dsLambda = s * (q[3] - 1.0) * q[2] * d * d / (1.0 + x2);
            dsExponents[0] = 0.5 * s * l;
        } else if (q[2] != 0.0) { // lambda = 0 leaves s = 1: a Newtonian liquid of eta0
            // With t = e log(|lambda| D), (lambda D)^e = exp(t); log(1 + exp(t)) and the logistic
            // function of t are formed so that neither overflows at large lambda D.
            const double lx = std::log(std::fabs(q[2])) + p.logD[i];
            const double e = q[3];
            const double t = e * lx;
            const double sigma = 1.0 / (1.0 + std::exp(-t));
            if constexpr (M == FlowModel::Cross) {
                s = 1.0 - sigma; // 1/(1 + (lambda D)^m)
                const double ds = -s * sigma;
                dsLambda = ds * e / q[2];
                dsExponents[0] = ds * lx;
            } else {
                const double n1 = q[4] - 1.0;
                const double l = t > 0.0 ? t + std::log1p(std::exp(-t)) : std::log1p(std::exp(t));
                s = std::exp(n1 / e * l);
                dsLambda = s * n1 * sigma / q[2];
                dsExponents[0] = s * n1 * (sigma * lx - l / e) / e;
                dsExponents[1] = s * l / e;
            }
        }
        g[0] = d * s;
        g[1] = d * (1.0 - s);
        g[2] = span * dsLambda;
        g[3] = span * dsExponents[0];
        if constexpr (M == FlowModel::CarreauYasuda) {
            g[4] = span * dsExponents[1];
        }
        return q[1] * d + span * s;
    }
}

// Residuals and the Jacobian columns of the free parameters only.
template <FlowModel M>
void Evaluate(const FitPoints& p, const double* q, const int* freeIndex, int freeCount,
              double* residuals, double* jacobian) {
    const int m = p.Count();
    const bool weighted = !p.weight.empty();
    for (int i = 0; i < m; ++i) {
        double g[kMaxFlowParameters];
        const double f = Row<M>(p, i, q, g);
        const double w = weighted ? p.weight[i] : 1.0;
        if (residuals != nullptr) {
            residuals[i] = (f - p.tau[i]) * w;
        }
        if (jacobian != nullptr) {
            for (int j = 0; j < freeCount; ++j) {
                jacobian[static_cast<std::size_t>(j) * m + i] = g[freeIndex[j]] * w;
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
    case FlowModel::Cross:
        return Evaluate<FlowModel::Cross>(p, q, freeIndex, freeCount, residuals, jacobian);
    case FlowModel::Carreau:
        return Evaluate<FlowModel::Carreau>(p, q, freeIndex, freeCount, residuals, jacobian);
    case FlowModel::CarreauYasuda:
        return Evaluate<FlowModel::CarreauYasuda>(p, q, freeIndex, freeCount, residuals, jacobian);
    case FlowModel::Sisko:
        return Evaluate<FlowModel::Sisko>(p, q, freeIndex, freeCount, residuals, jacobian);
    }
}

// The sums a Gauss-Newton step needs, over all points for the free parameters: J^T J, J^T r and
// r^T r. One pass, nothing stored per point.
struct Normal {
    using Matrix = Eigen::Matrix<double, kMaxFlowParameters, kMaxFlowParameters>;
    using Vector = Eigen::Matrix<double, kMaxFlowParameters, 1>;
    Matrix jtj = Matrix::Zero();
    Vector jtr = Vector::Zero();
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
    const bool weighted = !p.weight.empty();
    for (int i = 0; i < m; ++i) {
        double g[kMaxFlowParameters];
        double r = Row<M>(p, i, q, g) - p.tau[i];
        double g0 = K > 0 ? (all ? g[0] : g[f0]) : 0.0;
        double g1 = K > 1 ? (all ? g[1] : g[f1]) : 0.0;
        double g2 = K > 2 ? (all ? g[2] : g[f2]) : 0.0;
        if (weighted) {
            const double w = p.weight[i];
            r *= w;
            g0 *= w;
            g1 *= w;
            g2 *= w;
        }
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
    n.jtj.topLeftCorner<3, 3>() << a00, a01, a02, a01, a11, a12, a02, a12, a22;
    n.jtr.head<3>() << b0, b1, b2;
    n.rr = rr;
    return n;
}

// The same sums for four or five free parameters (the viscosity curves), in plain loops: their
// rows cost exponentials and logarithms, which the sums do not add much to.
template <FlowModel M, int K>
Normal AccumulateWide(const FitPoints& p, const double* q, const int* freeIndex) {
    constexpr bool all = K == Info(M).count;
    double a[K][K]{}, b[K]{}, rr = 0.0;
    const int m = p.Count();
    const bool weighted = !p.weight.empty();
    for (int i = 0; i < m; ++i) {
        double g[kMaxFlowParameters];
        double r = Row<M>(p, i, q, g) - p.tau[i];
        double gf[K];
        const double w = weighted ? p.weight[i] : 1.0;
        r *= w;
        for (int j = 0; j < K; ++j) {
            gf[j] = g[all ? j : freeIndex[j]] * w;
        }
        for (int j = 0; j < K; ++j) {
            for (int l = 0; l <= j; ++l) {
                a[j][l] += gf[j] * gf[l];
            }
            b[j] += gf[j] * r;
        }
        rr += r * r;
    }
    Normal n;
    for (int j = 0; j < K; ++j) {
        for (int l = 0; l <= j; ++l) {
            n.jtj(j, l) = n.jtj(l, j) = a[j][l];
        }
        n.jtr[j] = b[j];
    }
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
    case 3:
        return Accumulate<M, 3>(p, q, freeIndex);
    default:
        break;
    }
    if constexpr (Info(M).count == 4) {
        return AccumulateWide<M, 4>(p, q, freeIndex);
    } else if constexpr (Info(M).count == 5) {
        return freeCount == 4 ? AccumulateWide<M, 4>(p, q, freeIndex)
                              : AccumulateWide<M, 5>(p, q, freeIndex);
    }
    return Accumulate<M, 3>(p, q, freeIndex);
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
        return AccumulateFree<FlowModel::HerschelBulkley>(p, q, freeIndex, freeCount);
    case FlowModel::Cross:
        return AccumulateFree<FlowModel::Cross>(p, q, freeIndex, freeCount);
    case FlowModel::Carreau:
        return AccumulateFree<FlowModel::Carreau>(p, q, freeIndex, freeCount);
    case FlowModel::CarreauYasuda:
        return AccumulateFree<FlowModel::CarreauYasuda>(p, q, freeIndex, freeCount);
    case FlowModel::Sisko:
        break;
    }
    return AccumulateFree<FlowModel::Sisko>(p, q, freeIndex, freeCount);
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

// The best pair c0, c1 >= 0 for tau ~ c0 x0 + c1 x1 in the objective's weights, with its sum of
// squares; the pair and the sums of one shape are cheap, so a grid of shapes can afford them.
struct PairFit {
    double c0 = 0.0, c1 = 0.0, ss = std::numeric_limits<double>::infinity();
};
PairFit FitPair(double s00, double s01, double s11, double b0, double b1, double tt) {
    PairFit best;
    auto consider = [&](double c0, double c1) {
        if (!(c0 >= 0.0 && c1 >= 0.0)) {
            return;
        }
        const double ss =
            tt - 2.0 * (c0 * b0 + c1 * b1) + c0 * c0 * s00 + 2.0 * c0 * c1 * s01 + c1 * c1 * s11;
        if (std::isfinite(ss) && ss < best.ss) {
            best = {c0, c1, ss};
        }
    };
    const double det = s00 * s11 - s01 * s01;
    if (det > 1e-12 * s00 * s11) {
        consider((b0 * s11 - b1 * s01) / det, (b1 * s00 - b0 * s01) / det);
    }
    if (s00 > 0.0) {
        consider(std::max(b0 / s00, 0.0), 0.0);
    }
    if (s11 > 0.0) {
        consider(0.0, std::max(b1 / s11, 0.0));
    }
    return best;
}

// Up to this many points, evenly spread over the run, choose the starting shape.
constexpr int kStartPoints = 256;

// The viscosity curves and Sisko are linear in two of their parameters once the others (the
// shape) are fixed: eta0 and eta_inf, or eta_inf and K. A coarse grid over the shape, with that
// pair solved exactly for each, puts the solver in the right valley; from a guess of lambda alone
// it often runs off towards the power-law limit (lambda and eta0 growing without end).
Params ShapeGridStart(FlowModel model, const FitPoints& p) {
    const int m = p.Count();
    const int stride = std::max(1, m / kStartPoints);
    double dMin = std::numeric_limits<double>::infinity(), dMax = 0.0;
    for (double d : p.d) {
        dMin = std::min(dMin, d);
        dMax = std::max(dMax, d);
    }
    const bool weighted = !p.weight.empty();
    // Returns the two columns at point i for the shape (lambda, e1, e2).
    auto columns = [&](int i, double lambda, double e1, double e2, double& x0, double& x1) {
        const double d = p.d[i];
        if (model == FlowModel::Sisko) {
            x0 = d;
            x1 = std::exp(e1 * p.logD[i]);
            return;
        }
        const double x = lambda * d;
        double s = 0.0;
        switch (model) {
        case FlowModel::Cross:
            s = 1.0 / (1.0 + std::pow(x, e1));
            break;
        case FlowModel::Carreau:
            s = std::pow(1.0 + x * x, 0.5 * (e1 - 1.0));
            break;
        default:
            s = std::pow(1.0 + std::pow(x, e2), (e1 - 1.0) / e2);
            break;
        }
        x0 = d * s;
        x1 = d * (1.0 - s);
    };
    Params best{};
    double bestSs = std::numeric_limits<double>::infinity();
    auto tryShape = [&](double lambda, double e1, double e2) {
        double s00 = 0, s01 = 0, s11 = 0, b0 = 0, b1 = 0, tt = 0;
        for (int i = 0; i < m; i += stride) {
            double x0 = 0.0, x1 = 0.0;
            columns(i, lambda, e1, e2, x0, x1);
            const double w = weighted ? p.weight[i] : 1.0;
            const double w2 = w * w, t = p.tau[i];
            s00 += w2 * x0 * x0;
            s01 += w2 * x0 * x1;
            s11 += w2 * x1 * x1;
            b0 += w2 * x0 * t;
            b1 += w2 * x1 * t;
            tt += w2 * t * t;
        }
        const PairFit pair = FitPair(s00, s01, s11, b0, b1, tt);
        if (pair.ss < bestSs) {
            bestSs = pair.ss;
            best = model == FlowModel::Sisko           ? Params{pair.c0, pair.c1, e1, 0.0, 0.0}
                   : model == FlowModel::CarreauYasuda ? Params{pair.c0, pair.c1, lambda, e2, e1}
                                                       : Params{pair.c0, pair.c1, lambda, e1, 0.0};
        }
    };
    // Exponents: Cross's m, the others' flow index n (with Carreau-Yasuda's a second).
    constexpr double kIndices[] = {0.1, 0.3, 0.5, 0.7, 0.9};
    constexpr double kCrossM[] = {0.25, 0.5, 0.75, 1.0};
    if (model == FlowModel::Sisko) {
        for (double n : {0.05, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.5}) {
            tryShape(0.0, n, 0.0);
        }
    } else {
        // 1/lambda, the shear rate where thinning sets in, from a decade below the points to
        // a decade above them.
        constexpr int kSteps = 13;
        for (int step = 0; step < kSteps; ++step) {
            const double onset =
                0.1 * dMin * std::pow(100.0 * dMax / dMin, step / double(kSteps - 1));
            const double lambda = 1.0 / onset;
            if (model == FlowModel::Cross) {
                for (double e : kCrossM) {
                    tryShape(lambda, e, 0.0);
                }
            } else {
                for (double n : kIndices) {
                    if (model == FlowModel::Carreau) {
                        tryShape(lambda, n, 0.0);
                    } else {
                        for (double a : {1.0, 2.0}) {
                            tryShape(lambda, n, a);
                        }
                    }
                }
            }
        }
    }
    // A viscosity at 0 makes the columns of the shape vanish, and the solver could not move
    // them; a small share of the other keeps them alive.
    const double floor = 1e-3 * std::max(best[0], best[1]);
    best[0] = std::max(best[0], floor);
    if (model == FlowModel::Sisko) {
        best[1] = std::max(best[1], floor);
    }
    return best;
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
    case FlowModel::Cross:
    case FlowModel::Carreau:
    case FlowModel::CarreauYasuda:
    case FlowModel::Sisko:
        q = ShapeGridStart(model, p);
        break;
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
                               const Params& start, int maxEvaluations = 200) {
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
            lm.setMaxfev(maxEvaluations);
            if (IsViscosityModel(model)) {
                // Their valleys are long and flat along eta0 and lambda: the default relative
                // step of 1.5e-8 stops where the sum of squares is still 1e-9 above its minimum.
                lm.setXtol(1e-12);
                lm.setFtol(1e-12);
            }
            Eigen::VectorXd x(freeCount);
            for (int j = 0; j < freeCount; ++j) {
                x[j] = q[freeIndex[j]];
            }
            lm.minimize(x);
            q = functor.Full(x);
            if (const int even = Info(model).evenIndex; even >= 0) {
                q[even] = std::fabs(q[even]);
            }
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

// The parameters of a viscosity curve whose bound 0 is a limit the fluid can reach: eta_inf (no
// second plateau) and the flow index n (the stress levels off, as at a yield stress). Holding
// eta0, lambda, m or a at 0 leaves the rest undetermined or the curve undefined, so a fit
// with them held is not worth its cost.
unsigned MeaningfulAtZero(FlowModel model) {
    switch (model) {
    case FlowModel::Cross:
        return 1u << 1;
    case FlowModel::Carreau:
        return 1u << 1 | 1u << 3;
    case FlowModel::CarreauYasuda:
        return 1u << 1 | 1u << 4;
    default:
        return ~0u;
    }
}

// The best fit with every parameter >= 0: the free optimum, or, when it has parameters below 0
// or is not determined, the best with some parameters held at their bound 0.
std::optional<Candidate> BestAdmissible(FlowModel model, const FitPoints& p, int maxEvaluations) {
    const int k = Info(model).count;
    const Params start = LinearisedStart(model, p);
    std::optional<Candidate> best = Solve(model, p, 0u, start, maxEvaluations);
    if ((!best || !Admissible(*best, k)) && k <= 3) {
        best.reset();
        for (unsigned mask = 1; mask < (1u << k); ++mask) {
            std::optional<Candidate> c = Solve(model, p, mask, start, maxEvaluations);
            if (c && Admissible(*c, k) && (!best || c->ss < best->ss)) {
                best = c;
            }
        }
    } else if (!best || !Admissible(*best, k)) {
        // Four or five parameters: every subset held at 0 would be up to 31 nonlinear fits.
        // Hold what went below 0 and refit until nothing does; when the free fit found no
        // answer at all, try each parameter held alone whose 0 means something.
        if (best) {
            unsigned mask = 0;
            for (int round = 0; round < k && best && !Admissible(*best, k); ++round) {
                for (int j = 0; j < k; ++j) {
                    if (best->q[j] < 0.0) {
                        mask |= 1u << j;
                    }
                }
                best = Solve(model, p, mask, start, maxEvaluations);
            }
            if (!best || !Admissible(*best, k)) {
                best.reset();
            }
        }
        if (!best) {
            for (int j = 0; j < k; ++j) {
                if ((MeaningfulAtZero(model) & (1u << j)) == 0) {
                    continue;
                }
                std::optional<Candidate> c = Solve(model, p, 1u << j, start, maxEvaluations);
                if (c && Admissible(*c, k) && (!best || c->ss < best->ss)) {
                    best = c;
                }
            }
        }
    }
    return best;
}

// Every so many points, at most count of them; the weights come along.
FitPoints EvenSpread(const FitPoints& p, int count) {
    FitPoints spread(p.objective);
    const int stride = (p.Count() + count - 1) / count;
    for (int i = 0; i < p.Count(); i += stride) {
        spread.d.push_back(p.d[i]);
        spread.tau.push_back(p.tau[i]);
        spread.logD.push_back(p.logD[i]);
        spread.sqrtD.push_back(p.sqrtD[i]);
        if (!p.weight.empty()) {
            spread.weight.push_back(p.weight[i]);
        }
    }
    return spread;
}

// A good start converges in a few dozen evaluations (under 40 on the reference curves); what
// needs more is running off, and each evaluation of a viscosity curve costs logarithms and
// exponentials over every point.
constexpr int kViscosityModelEvaluations = 100;
// From the optimum on the spread, the optimum on all points is a few steps away.
constexpr int kPolishEvaluations = 25;
constexpr int kRoughPoints = 1024;
constexpr const char* kUndetermined = "the points do not determine the parameters";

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

bool IsViscosityModel(FlowModel model) {
    return model == FlowModel::Cross || model == FlowModel::Carreau ||
           model == FlowModel::CarreauYasuda || model == FlowModel::Sisko;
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

const char* FitObjectiveName(FitObjective objective) {
    return objective == FitObjective::Relative ? "relative" : "absolute";
}

std::optional<FitObjective> FitObjectiveFromName(std::string_view name) {
    for (FitObjective o : {FitObjective::Absolute, FitObjective::Relative}) {
        if (name == FitObjectiveName(o)) {
            return o;
        }
    }
    return std::nullopt;
}

void FitPoints::Clear() {
    d.clear();
    tau.clear();
    logD.clear();
    sqrtD.clear();
    weight.clear();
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
        if (!(std::isfinite(x) && std::isfinite(y) && x > 0.0) ||
            (objective == FitObjective::Relative && !(y > 0.0))) {
            ++leftOut;
            continue;
        }
        if (objective == FitObjective::Relative) {
            weight.push_back(1.0 / y);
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
    case FlowModel::Cross:
        return d * (p[1] + (p[0] - p[1]) / (1.0 + std::pow(p[2] * d, p[3])));
    case FlowModel::Carreau: {
        const double x = p[2] * d;
        return d * (p[1] + (p[0] - p[1]) * std::pow(1.0 + x * x, 0.5 * (p[3] - 1.0)));
    }
    case FlowModel::CarreauYasuda:
        return d * (p[1] +
                    (p[0] - p[1]) * std::pow(1.0 + std::pow(p[2] * d, p[3]), (p[4] - 1.0) / p[3]));
    case FlowModel::Sisko:
        return p[0] * d + p[1] * std::pow(d, p[2]);
    }
    return 0.0;
}

void FlowResidualsAndJacobian(FlowModel model, const FitPoints& points, const double* parameters,
                              double* residuals, double* jacobian) {
    static constexpr int kAll[kMaxFlowParameters]{0, 1, 2, 3, 4};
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

    std::optional<Candidate> best;
    if (IsViscosityModel(model) && m > kRoughPoints) {
        // Many points: the shape is found on an even spread of them, then polished on all. A
        // curve the model cannot settle on (eta0 and lambda running off together on a curve
        // without a plateau) then spends its futile iterations on a few points, not on all.
        const std::optional<Candidate> rough =
            BestAdmissible(model, EvenSpread(p, kRoughPoints), kViscosityModelEvaluations);
        if (!rough) {
            fit.failure = kUndetermined;
            return fit;
        }
        best = Solve(model, p, rough->heldMask, rough->q, kPolishEvaluations);
        if (best && !Admissible(*best, k)) {
            best.reset();
        }
    }
    if (!best) {
        best = BestAdmissible(model, p, IsViscosityModel(model) ? kViscosityModelEvaluations : 200);
    }
    if (!best) {
        fit.failure = kUndetermined;
        return fit;
    }

    for (int j = 0; j < k; ++j) {
        const double q = best->q[j];
        const std::optional<double> e = best->qError[j];
        fit.parameters[j].atBound = (best->heldMask & (1u << j)) != 0;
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
    fit.objective = p.objective;
    fit.ssRes = best->ss;
    double ssTau = fit.ssRes;
    if (p.objective == FitObjective::Relative) {
        ssTau = 0.0;
        for (int i = 0; i < m; ++i) {
            const double r = EvaluateFlowModel(fit, p.d[i]) - p.tau[i];
            ssTau += r * r;
        }
    }
    if (ssTot > 0.0) {
        fit.r2 = 1.0 - ssTau / ssTot;
    }
    fit.rmse = std::sqrt(ssTau / m);
    // An exact fit has SSres 0 and log 0 = -inf; residuals below rounding count as rounding, so
    // exact fits still compare by their number of parameters. Relative residuals are of order 1.
    const double scale = p.objective == FitObjective::Relative ? 1.0 : maxAbs;
    const double floor = std::max(m * std::pow(DBL_EPSILON * scale, 2.0), DBL_MIN);
    const double ss = std::max(fit.ssRes, floor);
    fit.aicc = m * std::log(ss / m) + 2.0 * k + 2.0 * k * (k + 1) / static_cast<double>(m - k - 1);
    fit.ok = true;
    return fit;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

// How a trend's control limits find their sigma. MovingRange (the default): the mean absolute
// difference of consecutive runs divided by d2 = 1.128, as an individuals chart takes it, so a
// step or slow drift between runs does not widen the limits that are meant to catch it.
// StandardDeviation: the sample standard deviation (n - 1) of every value.
enum class SigmaEstimate { MovingRange, StandardDeviation };

// "moving-range", "standard-deviation".
const char* SigmaEstimateName(SigmaEstimate estimate);
std::optional<SigmaEstimate> ParseSigmaEstimate(const QString& name);

// d2 of a moving range of two consecutive values.
inline constexpr double kMovingRangeD2 = 1.128;

// One result over a group of runs. n counts the runs with a value; runs counts those that have
// the result at all (a result without a value, with its reason, counts there only).
struct ResultStatistics {
    QString name;
    QString unit;
    int runs = 0;
    int n = 0;
    std::optional<double> mean;
    std::optional<double> sd;        // sample standard deviation (n - 1); none below two values
    std::optional<double> cvPercent; // 100 sd / |mean|; none at a mean of 0
};

// Which runs a trend takes: one result of one method (by name or uid, every version), started in
// [fromUtc, untilUtc) where given.
struct TrendQuery {
    QString method;
    QString result;
    std::optional<QDateTime> fromUtc;
    std::optional<QDateTime> untilUtc;
    SigmaEstimate estimate = SigmaEstimate::MovingRange;
};

struct TrendPoint {
    qint64 id = 0;
    QString uid;
    QDateTime startedUtc;
    QString sample;
    double value = 0.0;
    std::optional<double> low, high; // the run's own limits as its method version gave them
    bool outsideLimits = false;      // outside its own low/high
    bool outsideControl = false;     // outside the trend's control limits
};

// A result's runs in start order with its figures: mean, sample standard deviation, the mean
// moving range, and the control limits mean ± 3 sigma by the chosen estimate.
struct Trend {
    QString methodName;
    QString methodUid;
    QString result;
    QString unit;
    std::vector<TrendPoint> points;
    int n = 0;
    std::optional<double> mean;
    std::optional<double> sd;
    std::optional<double> movingRange; // mean |x[i] - x[i-1]|; none below two values
    SigmaEstimate estimate = SigmaEstimate::MovingRange;
    std::optional<double> sigma;
    std::optional<double> lowerControl, upperControl;
    // The limits of the newest run, drawn across the chart.
    std::optional<double> low, high;
};

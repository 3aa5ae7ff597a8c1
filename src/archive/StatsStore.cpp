// SPDX-License-Identifier: GPL-3.0-or-later
// Replicate groups and trends: the figures come from the engine's aggregates, the same
// statements on SQLite and PostgreSQL.

#include "ArchiveStore.h"

#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <cmath>

namespace {

// The runs a replicate group or trend counts, one place for every figure: a retired run was taken
// out of use with a reason, and counts in none of them.
void KeepCountedRuns(QStringList& where) {
    where << "r.retired_utc IS NULL";
}

std::optional<double> OptionalAt(const QSqlQuery& q, int column) {
    const QVariant v = q.value(column);
    return v.isNull() ? std::nullopt : std::optional<double>(v.toDouble());
}

// The square root of a variance the engine summed; a variance a rounding step made slightly
// negative (all values equal) is 0.
std::optional<double> RootOf(std::optional<double> variance) {
    if (!variance) {
        return std::nullopt;
    }
    return std::sqrt(std::max(*variance, 0.0));
}

QString Placeholders(std::size_t count) {
    QStringList marks;
    for (std::size_t i = 0; i < count; ++i) {
        marks << QStringLiteral("?");
    }
    return marks.join(", ");
}

} // namespace

const char* SigmaEstimateName(SigmaEstimate estimate) {
    return estimate == SigmaEstimate::MovingRange ? "moving-range" : "standard-deviation";
}

std::optional<SigmaEstimate> ParseSigmaEstimate(const QString& name) {
    for (SigmaEstimate e : {SigmaEstimate::MovingRange, SigmaEstimate::StandardDeviation}) {
        if (name == QLatin1String(SigmaEstimateName(e))) {
            return e;
        }
    }
    return std::nullopt;
}

std::optional<std::vector<qint64>> CArchiveStore::ReplicateRuns(qint64 runId) {
    QStringList where{"o.id = ?", "r.method_uid = o.method_uid", "trim(r.sample) = trim(o.sample)"};
    KeepCountedRuns(where);
    QSqlQuery q(Database());
    q.setForwardOnly(true);
    q.prepare("SELECT r.id FROM runs r, runs o WHERE " + where.join(" AND ") +
              " ORDER BY r.started_utc, r.id");
    q.addBindValue(runId);
    if (!q.exec()) {
        FailQuery(q);
        return std::nullopt;
    }
    std::vector<qint64> ids;
    while (q.next()) {
        ids.push_back(q.value(0).toLongLong());
    }
    if (ids.empty()) {
        m_error = QStringLiteral("There is no run %1 in the archive.").arg(runId);
        return std::nullopt;
    }
    return ids;
}

std::optional<std::vector<ResultStatistics>>
CArchiveStore::ResultStatisticsOf(const std::vector<qint64>& runIds) {
    std::vector<ResultStatistics> stats;
    if (runIds.empty()) {
        return stats;
    }
    QStringList where{"s.run_id IN (" + Placeholders(runIds.size()) + ")"};
    KeepCountedRuns(where);
    // Two passes, as the engine's own: the mean first, then the squares about it; the sum of
    // squares less n times the squared mean loses every digit on values like 1000.0001.
    QSqlQuery q(Database());
    q.setForwardOnly(true);
    q.prepare("WITH v AS (SELECT s.name, s.unit, s.idx, s.value AS x FROM results s JOIN runs r"
              " ON r.id = s.run_id WHERE " +
              where.join(" AND ") +
              "), m AS (SELECT name, MIN(idx) AS ord, MAX(unit) AS unit, COUNT(*) AS runs,"
              " COUNT(x) AS n, AVG(x) AS mean FROM v GROUP BY name)"
              " SELECT m.name, m.unit, m.runs, m.n, m.mean, (SELECT SUM((v.x - m.mean) *"
              " (v.x - m.mean)) FROM v WHERE v.name = m.name) / NULLIF(m.n - 1, 0) FROM m"
              " ORDER BY m.ord, m.name");
    for (qint64 id : runIds) {
        q.addBindValue(id);
    }
    if (!q.exec()) {
        FailQuery(q);
        return std::nullopt;
    }
    while (q.next()) {
        ResultStatistics r;
        r.name = q.value(0).toString();
        r.unit = q.value(1).toString();
        r.runs = q.value(2).toInt();
        r.n = q.value(3).toInt();
        r.mean = OptionalAt(q, 4);
        r.sd = RootOf(OptionalAt(q, 5));
        if (r.sd && r.mean && *r.mean != 0.0) {
            r.cvPercent = 100.0 * *r.sd / std::fabs(*r.mean);
        }
        stats.push_back(std::move(r));
    }
    return stats;
}

std::optional<Trend> CArchiveStore::LoadTrend(const TrendQuery& query) {
    const std::optional<Method> method = FindMethod(query.method);
    if (!method) {
        if (m_error.isEmpty()) {
            m_error = "The archive has no method \"" + query.method + "\".";
        }
        return std::nullopt;
    }
    Trend trend;
    trend.methodName = QString::fromStdString(method->name);
    trend.methodUid = QString::fromStdString(method->uid);
    trend.result = query.result;
    trend.estimate = query.estimate;

    QStringList where{"r.method_uid = ?", "s.name = ?", "s.value IS NOT NULL"};
    QVariantList values{trend.methodUid, query.result};
    if (query.fromUtc) {
        where << "r.started_utc >= ?";
        values << FormatUtc(*query.fromUtc);
    }
    if (query.untilUtc) {
        where << "r.started_utc < ?";
        values << FormatUtc(*query.untilUtc);
    }
    KeepCountedRuns(where);
    const QString from =
        " FROM runs r JOIN results s ON s.run_id = r.id WHERE " + where.join(" AND ");
    const auto run = [&](QSqlQuery& q, const QString& sql) {
        q.setForwardOnly(true);
        q.prepare(sql);
        for (const QVariant& v : values) {
            q.addBindValue(v);
        }
        return q.exec() || FailQuery(q);
    };

    // The moving range in start order through the window function both engines have.
    QSqlQuery figures(Database());
    if (!run(figures, "WITH v AS (SELECT r.started_utc AS t, r.id AS id, s.value AS x" + from +
                          "), m AS (SELECT COUNT(*) AS n, AVG(x) AS mean FROM v),"
                          " d AS (SELECT ABS(x - LAG(x) OVER (ORDER BY t, id)) AS mr FROM v)"
                          " SELECT m.n, m.mean, (SELECT SUM((v.x - m.mean) * (v.x - m.mean))"
                          " FROM v) / NULLIF(m.n - 1, 0), (SELECT AVG(mr) FROM d) FROM m") ||
        !figures.next()) {
        FailQuery(figures);
        return std::nullopt;
    }
    trend.n = figures.value(0).toInt();
    trend.mean = OptionalAt(figures, 1);
    trend.sd = RootOf(OptionalAt(figures, 2));
    trend.movingRange = OptionalAt(figures, 3);
    trend.sigma = query.estimate == SigmaEstimate::MovingRange && trend.movingRange
                      ? std::optional<double>(*trend.movingRange / kMovingRangeD2)
                  : query.estimate == SigmaEstimate::StandardDeviation ? trend.sd
                                                                       : std::nullopt;
    if (trend.sigma && trend.mean) {
        trend.lowerControl = *trend.mean - 3.0 * *trend.sigma;
        trend.upperControl = *trend.mean + 3.0 * *trend.sigma;
    }

    QSqlQuery points(Database());
    if (!run(points, "SELECT r.id, r.uid, r.started_utc, r.sample, s.value, s.low, s.high, s.unit" +
                         from + " ORDER BY r.started_utc, r.id")) {
        return std::nullopt;
    }
    trend.points.reserve(static_cast<std::size_t>(trend.n));
    while (points.next()) {
        TrendPoint p;
        p.id = points.value(0).toLongLong();
        p.uid = points.value(1).toString();
        p.startedUtc = ParseUtc(points.value(2).toString()).value_or(QDateTime());
        p.sample = points.value(3).toString();
        p.value = points.value(4).toDouble();
        p.low = OptionalAt(points, 5);
        p.high = OptionalAt(points, 6);
        p.outsideLimits = (p.low && p.value < *p.low) || (p.high && p.value > *p.high);
        p.outsideControl =
            trend.lowerControl && (p.value < *trend.lowerControl || p.value > *trend.upperControl);
        trend.unit = points.value(7).toString();
        trend.low = p.low;
        trend.high = p.high;
        trend.points.push_back(std::move(p));
    }
    if (trend.points.empty()) {
        bool known = false;
        QStringList names;
        for (const ResultDefinition& r : method->results) {
            names << QString::fromStdString(r.name);
            known = known || names.back() == query.result;
        }
        if (!known) {
            m_error = "The method \"" + trend.methodName + "\" has no result \"" + query.result +
                      "\"; it has " + names.join(", ") + ".";
            return std::nullopt;
        }
        for (const ResultDefinition& r : method->results) {
            if (QString::fromStdString(r.name) == query.result) {
                trend.unit = QString::fromStdString(r.unit);
                trend.low = r.low;
                trend.high = r.high;
            }
        }
    }
    return trend;
}

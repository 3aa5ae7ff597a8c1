// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

// Why a run ended, stored as the text in the runs table's end_reason column.
enum class EndReason { Time, Stopped, Capacity, InstrumentLost, Interrupted };

// "time", "stopped", "capacity", "instrument_lost", "interrupted".
const char* EndReasonName(EndReason reason);
std::optional<EndReason> ParseEndReason(const QString& name);

// Bits of samples.flags: a raw word at either end of its scale, where the true value may lie
// beyond what the instrument can report.
enum SampleFlag : int {
    kFlagTauOutOfRange = 1,
    kFlagDOutOfRange = 2,
    kFlagTempOutOfTolerance = 4, // the temperature was outside the run's tolerance
};
int SampleFlags(std::uint16_t rawTau, std::uint16_t rawD);

// A run's row, without the database's id: what Start stores.
struct RunInfo {
    QString uid; // filled in by the archive when empty
    QDateTime startedUtc;
    int head = 0;     // index into kHeads
    int tauRange = 0; // 0 x1, 1 x10, 2 x100
    int dRange = 0;
    double t0 = 0.0; // minutes
    double t1 = 0.0;
    double t2 = 0.0;
    double dThreshold = 0.0; // percent
    double tauThreshold = 0.0;
    QString port;   // "COM1".."COM8"
    QString device; // the device path opened
    QString programVersion;
    QString sample;
    QString operatorName;
    QString notes;
    // The run's temperature: set-point and tolerance (NaN: none), where the samples' values
    // came from ("probe", "typed", "none"), whether Start now cut the wait for it short, and
    // what the samples carried, filled in when the run ends.
    double tempSetC = std::numeric_limits<double>::quiet_NaN();
    double tempTolK = std::numeric_limits<double>::quiet_NaN();
    QString tempSource = QStringLiteral("none");
    bool tempWaitSkipped = false;
    double tempMinC = std::numeric_limits<double>::quiet_NaN();
    double tempMeanC = std::numeric_limits<double>::quiet_NaN();
    double tempMaxC = std::numeric_limits<double>::quiet_NaN();
    // The QC method the run is taken by: its uid and version; empty without one.
    QString methodUid;
    std::optional<int> methodVersion;
    // When the sample, operator and notes were last corrected after the run; none while they
    // are as recorded. A copy of the run keeps the later correction.
    std::optional<QDateTime> detailsUtc;
    // A run imported from another instrument's table: "table", the original file's name, the
    // SHA-256 of its bytes (lower-case hex) and the import profile; all empty for Velk's own.
    QString originKind;
    QString originFile;
    QString originSha256;
    QString originProfile;
};

// One reading as the archive keeps it.
struct ArchivedSample {
    int idx = 0; // 0, 1, ... in reading order
    int tMs = 0; // since Start
    std::uint16_t rawTau = 0;
    std::uint16_t rawD = 0;
    double d = 0.0;
    double tau = 0.0;
    double ratio = 0.0;
    int flags = 0;
    double tempC = std::numeric_limits<double>::quiet_NaN(); // NaN: no temperature
};

// A line of the runs list.
struct RunSummary {
    qint64 id = 0;
    RunInfo info;
    std::optional<QDateTime> endedUtc;
    std::optional<EndReason> endReason;
    int sampleCount = 0;
    // "pass" or "fail" once the run's method results are stored; empty otherwise.
    QString verdict;
    // When those results were stored; a copy of the run keeps the later ones.
    std::optional<QDateTime> resultsUtc;
    // SHA-256 of the run's readings and settings, stored when it ended; empty before.
    QString fingerprint;
    // When the run was retired; it then leaves the list unless retired runs are asked for.
    std::optional<QDateTime> retiredUtc;
};

struct RunData {
    RunSummary summary;
    std::vector<ArchivedSample> samples;
};

// Runs whose start lies in [fromUtc, untilUtc) and whose sample, operator, notes, head, port or
// device contain text, ignoring case; an empty text or missing bound does not filter.
struct RunFilter {
    QString text;
    std::optional<QDateTime> fromUtc;
    std::optional<QDateTime> untilUtc;
    // "pass" or "fail": runs of that verdict; "none": runs without a method's results.
    QString verdict;
    bool includeRetired = false;
};

// Where a page of the run list ends: the last row's start as stored, and its id.
struct RunPageKey {
    QString startedUtc;
    qint64 id = 0;
};

struct RunPage {
    std::vector<RunSummary> runs;
    std::optional<RunPageKey> last; // none when the page is empty
    bool complete = false;          // no rows after this page
};

// The archive's time text: UTC, ISO 8601 with milliseconds ("2026-12-17T03:33:16.250Z"), so it
// sorts as text on both engines.
QString FormatUtc(const QDateTime& time);
std::optional<QDateTime> ParseUtc(const QString& text);

// tauRange / dRange index to the stored multiplier (1, 10, 100) and back.
int RangeMultiplier(int index);
int RangeFromMultiplier(int multiplier);

// A head's name as the archive stores it, and the index of a stored name (0 for an unknown one).
QString HeadName(int head);
int HeadFromName(const QString& name);

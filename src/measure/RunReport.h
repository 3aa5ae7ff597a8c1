// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

// Why a run ended.
enum class RunEndReason { Time, Stopped, Capacity, InstrumentLost };

// Where run control stands. Connected without a running timer (the timer failed to start) is
// Idle too: connected, not measuring.
enum class RunState { Disconnected, Idle, Measuring };

// One reading of a run as run control took it: the raw words as the instrument sent them, the
// values converted from them and their out-of-range marks.
struct RunSample {
    int index = 0;        // 0 for the run's first sample
    std::int64_t tMs = 0; // since Start, on run control's clock
    std::uint16_t rawTau = 0;
    std::uint16_t rawD = 0;
    double d = 0.0;
    double tau = 0.0;
    double ratio = 0.0;
    std::uint8_t flags = 0; // OutOfRangeFlags, and kTempOutOfTolerance
    // The latest temperature in °C when the sample was taken; NaN when there was none.
    double tempC = std::numeric_limits<double>::quiet_NaN();
};

// A sample's temperature was outside the run's tolerance around its set-point. Not an
// out-of-range mark: the reading itself is sound, so plots and fits keep treating it as one.
inline constexpr std::uint8_t kTempOutOfTolerance = 4;
// The bits that mark a reading cut off by the instrument's range.
inline constexpr std::uint8_t kOutOfRangeBits = 1 | 2;

// Where a run's temperature came from.
enum class TempSource { None, Probe, Typed };
// "none", "probe", "typed": the archive's and --json's words; any other word reads as None.
const char* TempSourceWord(TempSource source);
TempSource TempSourceFromWord(const std::string& word);

// What a run knows about its temperature: how it was kept, and what the samples carried.
struct RunTemperature {
    TempSource source = TempSource::None;
    double setC = std::numeric_limits<double>::quiet_NaN(); // NaN: no set-point
    double tolK = std::numeric_limits<double>::quiet_NaN();
    bool waitSkipped = false; // Start now cut the wait for a steady temperature short
    int readings = 0;         // samples with a temperature
    int missing = 0;          // samples without one although a probe was read
    int outOfTolerance = 0;
    double minC = std::numeric_limits<double>::quiet_NaN();
    double maxC = std::numeric_limits<double>::quiet_NaN();
    double sumC = 0.0;
    double MeanC() const {
        return readings > 0 ? sumC / readings : std::numeric_limits<double>::quiet_NaN();
    }
    bool HasTolerance() const { return setC == setC && tolK == tolK; }
    // Whether celsius lies outside the tolerance; false without one or without a value.
    bool OutOfTolerance(double celsius) const;
};

// No complete reading for longer than this, with the line still up, is a gap worth reporting.
inline constexpr std::int64_t kGapMs = 3000;

// A silent stretch of a run: from startMs after the run's start, lengthMs long.
struct RunGap {
    std::int64_t startMs = 0;
    std::int64_t lengthMs = 0;
};

// How a run ended, stamped by run control on its own clock at the moment it ended the run,
// with what the run has to tell beyond its points. A stored run's counts are rebuilt into the
// same value, so a report reads both alike.
struct RunEnd {
    RunEndReason reason = RunEndReason::Time;
    std::int64_t lengthMs = 0; // from Start to the end
    std::int64_t endClock = 0; // run control's clock when the run ended; 0 for a stored run
    int samples = 0;
    int points = 0;
    int tauOutOfRange = 0; // samples whose Tau word was cut off by the range
    int dOutOfRange = 0;
    std::vector<RunGap> gaps;
    RunTemperature temp;
};
using RunReport = RunEnd;

// Told of a run as it goes, from the thread that drives run control: the run archive listens
// to every sample, the form to the end. OnRunEnded comes once, after the samples are thinned
// into the document. An observer shows no modal dialog: others are still waiting to be told.
class IRunObserver {
  public:
    virtual ~IRunObserver() = default;
    virtual void OnRunStarted() {}
    virtual void OnSample(const RunSample& /*sample*/) {}
    virtual void OnRunEnded(const RunEnd& /*end*/) {}
};

// The two halves of counting a run's problems, shared by run control as the run goes and by the
// archive for a stored run, so both tell the same. Times are milliseconds since Start.
// A reading at tMs with its OutOfRangeFlags bits; lastMs is the reading before it (0 for the
// first, so a silent start counts as a gap too).
void NoteReading(RunReport& report, std::uint8_t flags, std::int64_t lastMs, std::int64_t tMs);
// The run's end at endMs, lastMs being its last reading: the reason, the length and a silence
// before the end. A hang-up is what ends the silence before it, so it adds no gap.
// A sample's temperature into the run's minimum, maximum, mean and counts.
void NoteTemperature(RunTemperature& temp, const RunSample& sample);
void NoteRunEnd(RunReport& report, RunEndReason reason, std::int64_t lastMs, std::int64_t endMs);

// "0.3 s", "5 s", "1 min 12 s", "2 h 3 min": a length of time as an operator says it.
std::string DurationText(std::int64_t ms);

// The sentences that warn of a run's problems, most serious first: the instrument lost, each
// range's out-of-range readings with what to do, each gap. Empty for a clean run.
std::vector<std::string> RunWarnings(const RunReport& report);

// "25.00 °C"; "no temperature" for NaN.
std::string TemperatureText(double celsius);
// The report's temperature line: "25.03 °C (24.98 to 25.10), set 25.00 ± 0.20 °C, probe".
// Empty when the run has no temperature and no set-point.
std::string TemperatureLine(const RunTemperature& temp);

// One line for a status bar: how the run ended and its counts.
std::string RunEndSummary(const RunReport& report);

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <limits>
#include <string>

class CVelkView;
class QLabel;
class QPushButton;

// What the status line says about the instrument and the run, gathered from the form.
struct RunStatusFacts {
    std::string port;   // "COM1"
    std::string device; // "/dev/ttyUSB0"; empty when unknown
    bool connecting = false;
    bool connected = false;
    bool lost = false; // the line hung up and the port was closed
    bool measuring = false;
    long long elapsedMs = 0;
    long long totalMs = 0;
    int samples = 0;
    // The latest sample, when samples > 0.
    double d = 0.0;
    double tau = 0.0;
    double ratio = 0.0;
    // The temperature now (NaN: none) and whether Start waits for it, with the time to go.
    double tempC = std::numeric_limits<double>::quiet_NaN();
    bool tempWait = false;
    bool tempFirstReading = false; // the wait is for the thermometer's first answer
    bool tempSteady = false;
    long long tempWaitMs = 0;
    std::uint8_t flags = 0;   // its out-of-range marks: the range cut its value off
    double dResolution = 0.0; // one count of D: below it, D is rest noise and τ/D meaningless
};

// "Connected to COM1 (/dev/ttyUSB0)", "Not connected", "Connecting to COM1…", "Instrument lost
// on COM1: connect again to go on", and during a run
// "0:12 of 1:05 · 40 samples · D 1.23 1/s, τ 4.56 Pa, τ/D 3.7 Pa·s"; " · 25.01 °C" after
// either when there is a temperature, and while Start waits for it "Waiting for 25.00 ± 0.20
// °C: starts in 0:42 (Start now skips the wait)".
QString RunStatusText(const RunStatusFacts& facts);

// The status bar's main field: the connection, the run's progress and latest sample, and after
// a run its summary; a Cancel button while a connect is in progress. A normal (not permanent)
// status bar widget, so a menu's prompt still covers it while the menu is open.
class CStatusPanel : public QWidget {
    Q_OBJECT
  public:
    CStatusPanel(CVelkView* view, QWidget* parent = nullptr);

    // Reads the form afresh; the frame calls it on every state change and tick.
    void Refresh();
    // The end-of-run summary shown after the connection until the next run starts. A run that
    // ends gets "Run ended: N samples"; whoever knows more replaces it afterwards.
    void SetRunSummary(const QString& summary);

    QString Text() const;
    QPushButton* CancelButton() const { return m_cancel; }

  private:
    RunStatusFacts Facts() const;

    CVelkView* m_view;
    QLabel* m_label = nullptr;
    QPushButton* m_cancel = nullptr;
    QString m_summary;
    bool m_wasMeasuring = false;
};

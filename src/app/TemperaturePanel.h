// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunSettings.h"
#include "Thermometer.h"

#include <QDialog>
#include <QStaticText>
#include <QWidget>

#include <memory>

class CVelkView;
class ISerialPort;
class QLabel;
class QLineEdit;
class QPainter;
class QPushButton;

// The run's temperature against time, with the tolerance band around the set-point.
class CTemperatureStrip : public QWidget {
    Q_OBJECT
  public:
    explicit CTemperatureStrip(const CVelkView* view, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {220, 110}; }

    // Looks at the run again and paints what changed, if anything. The strip was painted whole
    // on every tick, the largest cost of a run after the plot; during a run its time axis
    // spans the planned run, so a new sample only adds to the right of what is drawn.
    void Refresh();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    // What the whole picture depends on; the samples are drawn within it.
    struct Scale {
        double low = 1e300; // °C at the bottom and top; low > high: no temperature yet
        double high = -1e300;
        std::int64_t spanMs = 1000; // the time the width shows
        bool operator==(const Scale&) const = default;
    };
    // The samples' range so far, taken in from where the last look ended.
    void TakeInSamples();
    Scale CurrentScale() const;
    QRectF Area() const;
    double X(std::int64_t tMs) const;
    // Draws text at its left or right end or centred on x, top at y. Its layout is kept while
    // the text stays: the scale and caption change seldom, and laying them out again on every
    // reading was most of the strip's cost during a run.
    void DrawText(QPainter& p, QStaticText& text, const QString& value, qreal x, qreal y,
                  Qt::Alignment align);

    const CVelkView* m_view;
    QStaticText m_high, m_low, m_caption;
    std::size_t m_seenCount = 0;      // samples taken into m_seenLow and m_seenHigh
    std::uint64_t m_seenReplaced = 0; // the run control's count when they were taken in
    double m_seenLow = 1e300, m_seenHigh = -1e300;
    std::int64_t m_seenLastMs = 0;
    Scale m_shown;                // the scale of the picture on the screen
    std::size_t m_shownCount = 0; // the samples in it
    std::uint64_t m_shownReplaced = 0;
};

// The side column's Temperature panel: the temperature now, its course during the run, Start
// now while Start waits for it, and the thermometer's settings. It owns the thermometer and
// its port (never the instrument's), opened while the instrument is connected.
class CTemperaturePanel : public QWidget {
    Q_OBJECT
  public:
    // demoPort: the simulated thermometer's port under --demo; null reads the profile's device.
    CTemperaturePanel(CVelkView* view, std::unique_ptr<ISerialPort> demoPort = nullptr,
                      QWidget* parent = nullptr);
    ~CTemperaturePanel() override;

    // Opens or closes the thermometer as the connection goes, and shows the state.
    void Refresh();
    void OnStartNow();
    // The settings dialog; true when the operator took new settings.
    bool EditSettings();
    const ThermometerSettings& Settings() const { return m_settings; }
    void SetSettings(const ThermometerSettings& settings);
    QString Text() const;
    // Why the thermometer could not be opened; empty when it could or none is set.
    const QString& Problem() const { return m_problem; }

  private:
    void Reopen();

    CVelkView* m_view;
    ThermometerSettings m_settings;
    std::unique_ptr<ISerialPort> m_port;
    std::unique_ptr<CThermometer> m_thermometer;
    bool m_demo = false;
    QString m_problem;
    QLabel* m_now = nullptr;
    CTemperatureStrip* m_strip = nullptr;
    QPushButton* m_startNow = nullptr;
};

// The thermometer's line, query and pattern, and the run's set-point, tolerance, wait and
// typed-in temperature.
class CTemperatureDlg : public QDialog {
    Q_OBJECT
  public:
    CTemperatureDlg(const ThermometerSettings& thermometer, const RunSettings& run,
                    QWidget* parent = nullptr);
    // Checks every field; false after the message saying which is wrong.
    bool Take(ThermometerSettings& thermometer, RunSettings& run);
    void accept() override;

  private:
    QLineEdit* Field(const char* name, const QString& text);

    ThermometerSettings m_thermometer;
    RunSettings m_run;
    QLineEdit *m_device, *m_baud, *m_frame, *m_query, *m_pattern, *m_interval, *m_timeout;
    QLineEdit *m_set, *m_tol, *m_wait, *m_typed;
};

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunControl.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class CAnalysisPanel;
class CPlotView;
class CReductionSlider;
class CRunEndNotice;
class CRunParameters;
class QProgressBar;
class QPushButton;
class QWidget;

// What run control does to the form, and what the form shows of a run's end: Start, Stop and
// the trackbar enabled as the run's state has them, the progress bar, the plot and analysis
// repainted as samples come, messages and questions over the form, the tick timer, the wait
// cursor. Told of each run's end, it keeps the warning message until run control has returned
// (ShowPendingRunEnd) and says the end as runEnded.
class CRunPresenter final : public QObject, public IRunView {
    Q_OBJECT
  public:
    struct Controls {
        QPushButton* start = nullptr;
        QPushButton* stop = nullptr;
        CReductionSlider* trackbar = nullptr;
        QProgressBar* progress = nullptr;
        CPlotView* plot = nullptr;
    };
    CRunPresenter(QWidget& form, CRunParameters& parameters, const Controls& controls);
    ~CRunPresenter() override;

    // The run it presents; its observers are added here and stay for the presenter's life.
    void Present(CRunControl& run);
    // The panel refreshed with the plot; may go before the presenter.
    void SetAnalysis(CAnalysisPanel* analysis) { m_analysis = analysis; }
    // The question Start asks before a run replaces unsaved points; none asks nothing.
    void SetSaveQuestion(std::function<bool()> question) { m_saveQuestion = std::move(question); }

    // The warning message of the run that ended, once run control has returned.
    void ShowPendingRunEnd();
    // How the last run ended and its counts; empty before any run ended.
    QString RunEndSummaryText() const;

    bool IsTimerRunning() const { return m_timer.isActive(); }
    int RepaintRequests() const { return m_repaintRequests; }
    void StopTimer() { m_timer.stop(); }

    // IRunView
    void EnableStart(bool enable) override;
    void EnableStop(bool enable) override;
    void EnableTrackbar(bool enable) override;
    void SetProgressRange(int lower, int upper) override;
    void SetProgressPos(int pos) override;
    void Invalidate() override;
    void ShowMessage(const std::string& text, const std::string& detail) override;
    bool AskYesNo(const std::string& text) override;
    bool SetTimer(int id, int periodMs) override;
    void KillTimer(int id) override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    bool ReadForm() override;
    void WriteForm() override;
    int ReductionPosition() const override;
    void RunStateChanged() override;
    bool SaveModifiedBeforeStart() override;

  signals:
    // The tick timer fired.
    void tick();
    void runStateChanged();
    // A run has ended; summary is RunEndSummaryText().
    void runEnded(const QString& summary);

  private:
    QWidget& m_form;
    CRunParameters& m_parameters;
    Controls m_controls;
    QPointer<CAnalysisPanel> m_analysis;
    CRunControl* m_run = nullptr;
    std::function<bool()> m_saveQuestion;
    std::unique_ptr<CRunEndNotice> m_runEndNotice;
    std::unique_ptr<IRunObserver> m_runEndSignal;
    bool m_runEnded = false;
    QTimer m_timer;
    int m_waitCursors = 0;
    int m_repaintRequests = 0;
};

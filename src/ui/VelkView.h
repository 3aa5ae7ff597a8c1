// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FlowAnalysis.h"
#include "FlowCurvePlot.h"
#include "MethodResults.h"
#include "RunControl.h"
#include "RunParameters.h"
#include "RunSettings.h"
#include "Units.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CAnalysisPanel;
class CSideColumn;
class QAction;
class CConnectJob;
class CFlowCurvePlot;
class CPlotCommands;
class CPlotView;
class CRunParameters;
class QVBoxLayout;
class QAbstractButton;
class CVelkDoc;
class ISerialPort;
class QComboBox;
class QProgressBar;
class QPushButton;

// The line under the plot's empty axes: what the operator does next to get points.
std::string EmptyPlotHint(bool connected, bool measuring);

// The width a push button needs to show its whole text in its style and font.
int TextButtonWidth(const QAbstractButton* button);

// The measurement form: run parameters, Start/Stop, plot modes, data reduction, progress and
// the plot area. It receives the Tools menu's commands from the main frame. Its fields are
// exchanged by CRunParameters, and CRunPresenter shows run control's doings on it.
class CRunPresenter;

class CVelkView : public QWidget {
    Q_OBJECT
  public:
    // port: the channel run control talks to the instrument on (g_serialPort in the program);
    // settings: the run parameters, port and thresholds as loaded from the profile. The form
    // neither reads nor writes the profile itself: whoever owns it stores m_settings.
    CVelkView(CVelkDoc* doc, ISerialPort& port, const RunSettings& settings,
              QWidget* parent = nullptr);
    ~CVelkView() override;

    CVelkDoc* GetDocument() const { return m_doc; }

    // Runs after every File > New and successful File > Open, and once at start-up.
    void OnInitialUpdate();
    // The form's size where the screen has room for it, without the side column; it can shrink
    // to its minimum size hint, the plot giving way first. sizeHint() adds the side column.
    QSize FormSize() const;
    QSize sizeHint() const override;

    // The plot on the form.
    CPlotView* PlotView() const { return m_plotView; }
    // Compare, Export plot and Print, on the plot above.
    CPlotCommands& PlotCommands() const { return *m_plotCommands; }

    // The column right of the plot where further panels go; hidden while none shows. It has
    // a fixed width and scrolls when the window is too short for its panels.
    QVBoxLayout* SidePanel() const;
    CSideColumn* SideColumn() const { return m_sidePanel; }
    // Adds panel under a heading; first puts it above the panels already there. Returns the
    // checkable action that shows or hides it (for the View menu).
    QAction* AddSidePanel(QWidget* panel, const QString& title = {}, bool first = false);

    // Tools menu commands and their enabled states.
    void OnConnect();
    void OnDisconnect();
    void OnOptions();
    // Opened by Options' "Archive..." button when set (the frame sets it when the archive is on).
    std::function<void(QWidget*)> m_archiveOptions;
    // Options' "ask for the sample name" choice, when the frame has a Sample to ask for.
    std::optional<bool> m_askForSample;
    bool OnUpdateConnect() const;
    bool OnUpdateDisconnect() const;

    // Connect without freezing the window: the handshake runs on a worker thread and the result
    // comes back through the event loop. OnConnect stays the blocking form of the same.
    void StartConnect();
    // Gives up a connect in progress; the port stays busy (Connect disabled) until the worker
    // lets go of it, and a late success is closed again.
    void CancelConnect();
    // A connect is in progress and has not been cancelled.
    bool IsConnecting() const;
    ISerialPort& Port() const { return m_port; }

    // The save question Start asks before a run replaces unsaved points (the frame's); without
    // one, Start asks nothing.
    void SetSaveQuestion(std::function<bool()> question);

    // The form's buttons and the trackbar's release; public so that tests drive them as clicks.
    void OnStart();
    void OnStop();
    void OnPlotMode();
    void OnReductionReleased();
    // One tick of the 300 ms timer. Tests call it directly with the run's clock seam.
    void OnTimer();

    // Reads the controls into the members (true, with the checks) or writes them (false).
    bool ReadForm();
    void WriteForm();
    int ReductionPosition() const { return m_reduction; }

    // The control with the given id, or nullptr.
    QWidget* Control(int id) const;
    bool IsTimerRunning() const;
    int RepaintRequests() const;

    // The analysis of the curve beside the plot. The form creates it without a place; the frame
    // puts it beside the form. The form refits it whenever the curve it shows changes.
    CAnalysisPanel* AnalysisPanel() const;
    // The samples every result shown is computed from: the run's own, or a file's points.
    FlowSamples AnalysedSamples() const;
    // Their run's temperature (the running one, or the ended or opened run's); none for a file.
    RunTemperature AnalysedTemperature() const;
    // The chosen method's results over the run's every sample, as the panel shows them: the
    // one evaluation of a run's end, which the archive files. nullopt without a method or
    // points.
    std::optional<MethodResults> FiledResults();
    // AnalysedSamples' columns of the run's samples, kept between refreshes to reuse their room.
    mutable std::vector<double> m_analysedD, m_analysedTau;
    mutable std::vector<std::uint8_t> m_analysedFlags;
    // The fitted model's line drawn over the points; an empty one removes it.
    void SetFitCurve(const FlowCurveFit& fit);
    const FlowCurveFit& FitCurve() const { return m_fitCurve; }
    // The fitted line is drawn only while the panel that explains it is shown.
    void ShowFitCurve(bool shown);

    // The Method chooser: "none" (the free form) and the methods offered. The chosen method
    // stays chosen while it is offered (by uid; its newest version offered).
    void SetMethods(std::vector<Method> methods);
    const std::vector<Method>& Methods() const { return m_methods; }
    // The method last chosen, before the methods are read: the chooser shows label for it, and
    // SetMethods chooses it once it is offered.
    void ExpectMethod(const std::string& uid, const QString& label);
    // Chooses the method of that uid, or none with an empty uid; false when it is not offered.
    // A method fills the settings it sets and locks their fields, and the panel evaluates it.
    bool ChooseMethod(const std::string& uid);
    // The method runs are taken by; nullptr for the free form.
    const Method* ChosenMethod() const { return m_method ? &*m_method : nullptr; }
    // The chooser's text for a method: "Paint A release (v2)".
    static QString MethodLabel(const Method& method);
    QComboBox* MethodList() const { return m_methodList; }
    // Reads the reference curves of a method's golden-band results (the frame's, from the
    // archive and files); without it each says it was not read.
    std::function<std::vector<ReferenceCurve>(const Method&)> m_readReferences;

    // Before the first Connect: a test clock in place of the monotonic one (not owned).
    void SetRunClock(IRunClock* clock);

    RunSettings m_settings; // the run parameters, port and thresholds of the profile
    int m_plotMode = 0;     // 0 "tau(D)", 1 "tau(D)/D", 2 "log tau (log D)", 3 "eta(D)"
    // The units values are shown in (the profile's); the plot and the panel follow SetUnits.
    UnitChoice m_units;
    void SetUnits(const UnitChoice& units);
    // The units values are shown in: the chosen method's over m_units.
    UnitChoice ShownUnits() const;
    int m_reduction = kInitialReduction; // trackbar position 0..100, written by the form's read

    CRunControl& Run() { return *m_run; }
    const CRunControl& Run() const { return *m_run; }
    // How the last run ended and its counts, for the status bar; empty before any run ended.
    QString RunEndSummaryText() const;
    bool IsMeasuring() const;
    // Ends a run in progress as stopped without asking (the caller has asked), then tells
    // the operator of its problems; false when no run was going.
    bool StopRun();

  signals:
    // The run state changed: the frame refreshes Connect/Disconnect on menu and toolbar.
    void runStateChanged();
    // A connect began, ended or was cancelled.
    void connectingChanged();
    // A run tick went by (a sample may have been taken).
    void ticked();
    // Options changed m_askForSample.
    void askForSampleChanged();
    // Options changed m_units.
    void unitsChanged();
    // A run has ended; summary is RunEndSummaryText().
    void runEnded(const QString& summary);
    // Another method (or none) was chosen.
    void methodChanged();

  private:
    void CreateControls();
    void BuildLayout();
    void SyncPlot(CFlowCurvePlot& plot) const;
    void CreateAnalysisPanel();
    void Invalidate();

    void OnConnectFinished(const ConnectOutcome& outcome, bool cancelled);
    void OnMethodChosen();
    // The fields a method sets are locked while it is chosen.
    void LockMethodFields();
    void OnRunStarted();

    // The run's clock: the monotonic one unless a test has put its own in place.
    class CFormClock final : public IRunClock {
      public:
        std::int64_t NowMs() override;
        IRunClock* m_target = nullptr;
    };

    CVelkDoc* m_doc;
    ISerialPort& m_port;
    CConnectJob* m_connectJob = nullptr;
    CFormClock m_clock;
    std::unique_ptr<CRunParameters> m_parameters;
    // Before the run control, which holds on to it as its view.
    std::unique_ptr<CRunPresenter> m_presenter;
    std::unique_ptr<CRunControl> m_run;

    QPushButton* m_startButton = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QPushButton* m_stopButton = nullptr;
    CPlotView* m_plotView = nullptr;
    std::unique_ptr<CPlotCommands> m_plotCommands;
    CSideColumn* m_sidePanel = nullptr;
    QPointer<CAnalysisPanel> m_analysis;
    FlowCurveFit m_fitCurve;
    bool m_fitShown = true;
    QComboBox* m_methodList = nullptr;
    std::vector<Method> m_methods;
    std::optional<Method> m_method;
    std::string m_expectedMethod; // ExpectMethod's, until SetMethods
    // The operator's own settings, put back when the free form is chosen again.
    RunSettings m_freeSettings;
};

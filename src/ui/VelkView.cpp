// SPDX-License-Identifier: GPL-3.0-or-later
#include "VelkView.h"

#include "AnalysisPanel.h"
#include "Clock.h"
#include "ConnectJob.h"
#include "Conversion.h"
#include "DataExchange.h"
#include "DialogUnits.h"
#include "FlowCurvePlot.h"
#include "Instrument.h"
#include "PlotCommands.h"
#include "PlotView.h"
#include "Prompts.h"
#include "ReductionSlider.h"
#include "RunEndNotice.h"
#include "SerialPort.h"
#include "Settings.h"
#include "SetupDlg.h"
#include "SideColumn.h"
#include "VelkDoc.h"

#include <QBoxLayout>
#include <functional>

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

namespace {

constexpr int kFormWidthDlu = 488;
constexpr int kFormHeightDlu = 275;

// Controls keep their control id as object name, so that tests and tools find them.
template <class W> W* Named(W* control, int id) {
    control->setObjectName(QString::number(id));
    return control;
}

QLabel* AddLabel(QWidget* form, const char* text, const QString& tip) {
    auto* label = new QLabel(QString::fromUtf8(text), form);
    label->setToolTip(tip);
    return label;
}

QComboBox* AddList(QWidget* form, int id, const QStringList& items, const QString& tip) {
    auto* list = Named(new QComboBox(form), id);
    list->addItems(items);
    list->setToolTip(tip);
    return list;
}

QLineEdit* AddEdit(QWidget* form, int id, const QString& tip) {
    auto* edit = Named(new QLineEdit(form), id);
    edit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    edit->setToolTip(tip);
    // Room for "0.5" and the like; the column needs no more.
    edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("00000.0")) + 12);
    edit->setMaximumWidth(DialogUnitsToPixelsX(42));
    return edit;
}

QString RangeTip(const char* quantity) {
    return QStringLiteral("%1 range set on the instrument: ×1, ×10 or ×100. It must match the "
                          "instrument, or every %1 value is off by that factor.")
        .arg(QString::fromUtf8(quantity));
}

// T0, T1 and T2: the run lasts T0 + 2 × T1 + T2 minutes, plus 5 seconds.
const QString kTimeTips[] = {
    QStringLiteral("T0 in minutes: the first phase of the run, before the rising ramp. "
                   "The run lasts T0 + 2 × T1 + T2 minutes plus 5 s."),
    QStringLiteral("T1 in minutes: the length of the rising ramp, and again of the falling ramp. "
                   "The run lasts T0 + 2 × T1 + T2 minutes plus 5 s."),
    QStringLiteral("T2 in minutes: the phase held between the rising and the falling ramp. "
                   "The run lasts T0 + 2 × T1 + T2 minutes plus 5 s."),
};

} // namespace

std::string EmptyPlotHint(bool connected, bool measuring) {
    if (measuring) {
        return "Waiting for the first reading...";
    }
    return connected ? "Press Start to record a run." : "Tools > Connect, then Start.";
}

int TextButtonWidth(const QAbstractButton* button) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const QSize text = button->fontMetrics().size(Qt::TextShowMnemonic, button->text());
    return button->style()->sizeFromContents(QStyle::CT_PushButton, &option, text, button).width();
}

namespace {

// Passes a run's end on as the form's signal.
class CRunEndSignal final : public IRunObserver {
  public:
    explicit CRunEndSignal(std::function<void()> ended) : m_ended(std::move(ended)) {}
    void OnRunEnded(const RunEnd&) override { m_ended(); }

  private:
    std::function<void()> m_ended;
};

} // namespace

void CVelkView::WatchRunEnd() {
    m_runEndSignal = std::make_unique<CRunEndSignal>([this] {
        m_runEnded = true;
        emit runEnded(RunEndSummaryText());
    });
    m_run->AddObserver(m_runEndSignal.get());
    m_runEndNotice = std::make_unique<CRunEndNotice>(this);
    m_run->AddObserver(m_runEndNotice.get());
}

QString CVelkView::RunEndSummaryText() const {
    return m_runEnded ? QString::fromStdString(RunEndSummary(m_run->LastRun())) : QString();
}

std::int64_t CVelkView::CFormClock::NowMs() {
    return m_target ? m_target->NowMs() : ClockMs();
}

CVelkView::CVelkView(CVelkDoc* doc, ISerialPort& port, const RunSettings& settings, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_doc(doc), m_port(port) {
    m_run = std::make_unique<CRunControl>(*m_doc, port, m_settings, static_cast<IRunView&>(*this),
                                          &m_clock);
    CreateControls();
    WatchRunEnd();
    CreateAnalysisPanel();

    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(); });

    m_connectJob = new CConnectJob(this);
    connect(m_connectJob, &CConnectJob::finished, this, &CVelkView::OnConnectFinished);
}

CVelkView::~CVelkView() {
    m_timer.stop();
    // The worker may still hold the port; it must be done before the run control goes.
    delete m_connectJob;
    m_connectJob = nullptr;
    while (m_waitCursors > 0) {
        EndWaitCursor();
    }
    // Not placed anywhere: nobody else owns it.
    if (m_analysis && !m_analysis->parent()) {
        delete m_analysis;
    }
}

void CVelkView::CreateAnalysisPanel() {
    m_analysis = new CAnalysisPanel(m_doc);
    m_analysis->SetSampleSource([this] { return AnalysedSamples(); });
    m_analysis->SetLiveWhile([this] { return m_run->IsMeasuring(); });
    connect(m_analysis, &CAnalysisPanel::fitCurveChanged, this,
            [this](const FlowCurveFit& fit) { SetFitCurve(fit); });
}

FlowSamples CVelkView::AnalysedSamples() const {
    // A run's results come from every sample it took, not the thinned points on the plot; a
    // file's points are all there is of it.
    const std::span<const RunSample> samples = m_run->Samples();
    if (!m_doc->m_pointsFromFile && !samples.empty()) {
        m_analysedD.clear();
        m_analysedTau.clear();
        m_analysedFlags.clear();
        for (const RunSample& sample : samples) {
            m_analysedD.push_back(sample.d);
            m_analysedTau.push_back(sample.tau);
            m_analysedFlags.push_back(sample.flags);
        }
        return {m_analysedD, m_analysedTau, m_analysedFlags};
    }
    const auto n = static_cast<std::size_t>(std::clamp(m_doc->m_count, 0, kCapacity));
    return {{m_doc->m_d, n}, {m_doc->m_tau, n}, {m_doc->m_flags, n}};
}

CAnalysisPanel* CVelkView::AnalysisPanel() const {
    return m_analysis;
}

void CVelkView::SetFitCurve(const FlowCurveFit& fit) {
    m_fitCurve = fit;
    if (!m_fitShown) {
        return;
    }
    if (m_run->IsMeasuring()) {
        // The samples coming in repaint the plot anyway; its next full draw (a range change,
        // the run's end) brings the line up to date.
        m_plotView->Plot().SetFitAtNextFullDraw(fit.d, fit.tau, fit.name);
        return;
    }
    m_plotView->Plot().SetFit(fit.d, fit.tau, fit.name);
    m_plotView->Refresh();
}

void CVelkView::ShowFitCurve(bool shown) {
    if (shown == m_fitShown) {
        return;
    }
    m_fitShown = shown;
    const FlowCurveFit none;
    const FlowCurveFit& fit = shown ? m_fitCurve : none;
    m_plotView->Plot().SetFit(fit.d, fit.tau, fit.name);
    m_plotView->Refresh();
}

void CVelkView::CreateControls() {
    QStringList heads;
    for (const InstrumentHead& head : kHeads) {
        heads.append(QString::fromLatin1(head.name.data(), qsizetype(head.name.size())));
    }
    QStringList ranges;
    for (const std::string_view range : kRangeNames) {
        ranges.append(QString::fromLatin1(range.data(), qsizetype(range.size())));
    }
    const QString headTip = QStringLiteral(
        "Measuring head fitted to the instrument; its factors turn the readings into Pa and 1/s.");
    const QString percentTip =
        QStringLiteral("D%: the shear rate D in percent (0 to 100), kept with the run settings.");
    m_headList = AddList(this, IDC_HEAD, heads, headTip);
    m_tauRangeList = AddList(this, IDC_TAU_RANGE, ranges, RangeTip("Tau"));
    m_dRangeList = AddList(this, IDC_D_RANGE, ranges, RangeTip("D"));
    m_dPercentEdit = AddEdit(this, IDC_D_PERCENT, percentTip);
    m_t0Edit = AddEdit(this, IDC_T0, kTimeTips[0]);
    m_t1Edit = AddEdit(this, IDC_T1, kTimeTips[1]);
    m_t2Edit = AddEdit(this, IDC_T2, kTimeTips[2]);

    m_startButton = Named(new QPushButton(QStringLiteral("Start"), this), IDC_START);
    m_startButton->setToolTip(QStringLiteral("Start a run with these settings"));
    connect(m_startButton, &QPushButton::clicked, this, [this] { OnStart(); });

    m_plotView = new CPlotView(this);
    m_plotCommands = std::make_unique<CPlotCommands>(*this, *m_plotView);
    m_plotView->setObjectName(QStringLiteral("plot"));
    m_plotView->m_sync = [this](CFlowCurvePlot& plot) { SyncPlot(plot); };
    connect(m_plotView, &CPlotView::fitRangeDragged, this,
            [this](double dMin, double dMax) { m_analysis->SelectDRange(dMin, dMax); });

    m_plotModeGroup = new QButtonGroup(this);
    m_plotModeGroup->setExclusive(true);
    const char* const modeTips[] = {
        "Plot τ [Pa] against D [1/s]", "Plot the viscosity τ/D [Pa·s] against D [1/s]",
        "Plot τ against D on logarithmic axes",
        "Plot the viscosity curve η = τ/D against D on logarithmic axes"};
    for (const PlotModeInfo& mode : kPlotModes) {
        auto* button = Named(new QPushButton(QString::fromLatin1(mode.buttonText), this),
                             PlotModeControlId(mode.id));
        button->setCheckable(true);
        button->setToolTip(QString::fromUtf8(modeTips[mode.id]));
        m_plotModeGroup->addButton(button);
        connect(button, &QPushButton::clicked, this, [this] { OnPlotMode(); });
    }

    m_trackbar = Named(new CReductionSlider(this), IDC_REDUCTION);
    m_trackbar->setRange(0, 100);
    m_trackbar->setTickPosition(QSlider::NoTicks);
    m_trackbar->setOrientation(Qt::Horizontal);
    m_trackbar->setValue(m_reduction);
    m_trackbar->m_onReleased = [this] { OnReductionReleased(); };
    connect(m_trackbar, &QSlider::valueChanged, this, [this] { UpdateTrackbarTip(); });
    UpdateTrackbarTip();

    m_progressBar = Named(new QProgressBar(this), IDC_PROGRESS);
    m_progressBar->setTextVisible(false);
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->setToolTip(QStringLiteral("Time of the run gone by"));

    m_stopButton = Named(new QPushButton(QStringLiteral("Stop"), this), IDC_STOP);
    m_stopButton->setToolTip(QStringLiteral("End the run now and keep its samples"));
    connect(m_stopButton, &QPushButton::clicked, this, [this] { OnStop(); });

    BuildLayout();

    // The keyboard visits the run parameters, then Start, the trackbar, Stop and the plot
    // modes. The plot-mode buttons take no focus from a click, so a field being edited keeps it.
    QList<QWidget*> tabOrder = {m_headList, m_tauRangeList, m_dRangeList, m_dPercentEdit,
                                m_t0Edit,   m_t1Edit,       m_t2Edit,     m_startButton,
                                m_trackbar, m_stopButton};
    for (QWidget* control : tabOrder) {
        control->setFocusPolicy(Qt::StrongFocus);
    }
    for (QAbstractButton* button : m_plotModeGroup->buttons()) {
        button->setFocusPolicy(Qt::TabFocus);
        tabOrder.append(button);
    }
    // Last, the plot itself, for Home.
    tabOrder.append(m_plotView);
    for (qsizetype i = 1; i < tabOrder.size(); ++i) {
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
    }
}

void CVelkView::BuildLayout() {
    // Left: the run parameters with their labels, units and help, then the data reduction and
    // Start and Stop at the foot. Middle: the plot over the plot modes and the progress bar.
    // Right: a column for further panels, hidden while it holds none.
    auto* fields = new QGridLayout;
    fields->setHorizontalSpacing(6);
    fields->setVerticalSpacing(6);
    const QString minutes = QStringLiteral("minutes");
    struct Row {
        const char* label;
        QWidget* field;
        QString tip;
        bool unit;
    };
    const Row rows[] = {
        {"Head", m_headList, m_headList->toolTip(), false},
        {"Tau", m_tauRangeList, m_tauRangeList->toolTip(), false},
        {"D", m_dRangeList, m_dRangeList->toolTip(), false},
        {"D%", m_dPercentEdit, m_dPercentEdit->toolTip(), false},
        {"T0", m_t0Edit, kTimeTips[0], true},
        {"T1", m_t1Edit, kTimeTips[1], true},
        {"T2", m_t2Edit, kTimeTips[2], true},
    };
    int r = 0;
    for (const Row& row : rows) {
        // Space between the lists and the fields, and between D% and the times, as before.
        if (r == 3 || r == 4) {
            fields->setRowMinimumHeight(r * 2 - 1, 4);
        }
        fields->addWidget(AddLabel(this, row.label, row.tip), r * 2, 0);
        fields->addWidget(row.field, r * 2, 1);
        if (row.unit) {
            fields->addWidget(AddLabel(this, "min", row.tip), r * 2, 2);
        }
        ++r;
    }
    fields->setColumnStretch(1, 1);

    auto* left = new QVBoxLayout;
    left->addLayout(fields);
    left->addSpacing(12);
    left->addWidget(m_trackbar);
    m_reductionLabel = AddLabel(this, "Data reduction", m_trackbar->toolTip());
    m_reductionLabel->setAlignment(Qt::AlignHCenter);
    left->addWidget(m_reductionLabel);
    left->addStretch(1);
    left->addWidget(m_startButton);
    left->addWidget(m_stopButton);

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(0);
    for (QAbstractButton* button : m_plotModeGroup->buttons()) {
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        bottom->addWidget(button);
    }
    bottom->addSpacing(18);
    m_progressBar->setMinimumWidth(60);
    bottom->addWidget(m_progressBar, 1);

    auto* middle = new QVBoxLayout;
    middle->addWidget(m_plotView, 1);
    middle->addLayout(bottom);

    m_sidePanel = new CSideColumn(this);

    auto* form = new QHBoxLayout(this);
    form->setContentsMargins(9, 9, 9, 9);
    form->addLayout(left, 0);
    form->addLayout(middle, 1);
    form->addWidget(m_sidePanel, 0);
}

void CVelkView::UpdateTrackbarTip() {
    const QString tip =
        QStringLiteral("Data reduction: a point is kept when it differs from the last one kept "
                       "by more than %1 % of the run's span of D or of τ. Takes effect when "
                       "released, between runs.")
            .arg(QString::number(m_trackbar->value() / 20.0, 'f', 2));
    m_trackbar->setToolTip(tip);
    if (m_reductionLabel) {
        m_reductionLabel->setToolTip(tip);
    }
}

QVBoxLayout* CVelkView::SidePanel() const {
    return m_sidePanel->Panels();
}

QAction* CVelkView::AddSidePanel(QWidget* panel, const QString& title, bool first) {
    QAction* toggle = m_sidePanel->AddPanel(panel, title, first);
    // The window's size at start-up makes room for the column, not the plot.
    connect(toggle, &QAction::toggled, this, [this] { updateGeometry(); });
    updateGeometry();
    return toggle;
}

void CVelkView::SyncPlot(CFlowCurvePlot& plot) const {
    plot.SetSamples(m_doc->m_d, m_doc->m_tau, m_doc->m_ratio,
                    std::clamp(m_doc->m_count, 0, kCapacity), m_doc->m_flags);
    plot.SetMode(m_plotMode);
    plot.SetUnits(m_units);
    plot.SetDResolution(DCountStep(m_settings.m_dRange));
    plot.SetEmptyHint(EmptyPlotHint(m_run->IsConnected(), m_run->IsMeasuring()));
}

QWidget* CVelkView::Control(int id) const {
    return findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

QSize CVelkView::FormSize() const {
    return DialogUnitsToPixels(kFormWidthDlu, kFormHeightDlu);
}

void CVelkView::SetRunClock(IRunClock* clock) {
    m_clock.m_target = clock;
}

bool CVelkView::ReadForm() {
    CDataExchange dx(this, true);
    DoDataExchange(dx);
    return !dx.Failed();
}

void CVelkView::WriteForm() {
    CDataExchange dx(this, false);
    DoDataExchange(dx);
}

void CVelkView::DoDataExchange(CDataExchange& dx) {
    if (!dx.Reading()) {
        // Only a damaged profile holds another index; writing it would select nothing, and the
        // next read would hand the conversion an index past its tables.
        if (!IsHeadIndex(m_settings.m_head)) {
            m_settings.m_head = 0;
        }
        for (int* index : {&m_settings.m_tauRange, &m_settings.m_dRange}) {
            if (!IsRangeIndex(*index)) {
                *index = 0;
            }
        }
    }
    // A failed field ends the pass: every step after it returns false without touching anything.
    dx.Number(m_dPercentEdit, m_settings.m_dPercent, kPercentRange.low, kPercentRange.high);
    dx.ListIndex(m_headList, m_settings.m_head);
    dx.ListIndex(m_tauRangeList, m_settings.m_tauRange);
    dx.ListIndex(m_dRangeList, m_settings.m_dRange);
    dx.Number(m_t0Edit, m_settings.m_t0, kMinutesRange.low, kMinutesRange.high);
    dx.Number(m_t1Edit, m_settings.m_t1, kMinutesRange.low, kMinutesRange.high);
    dx.Number(m_t2Edit, m_settings.m_t2, kMinutesRange.low, kMinutesRange.high);
    dx.RadioIndex(m_plotModeGroup, m_plotMode);
    dx.SliderPosition(m_trackbar, m_reduction);
}

void CVelkView::OnInitialUpdate() {
    WriteForm();
    // At start-up this disables Start, Stop and the trackbar; after File > New or Open while
    // connected it keeps them in step with the run instead of leaving them disabled.
    m_run->ApplyControlStates();
    // Another document: its points get the automatic range.
    m_plotView->ResetView();
    m_analysis->Refresh();
}

void CVelkView::OnConnect() {
    if (m_connectJob->IsRunning()) {
        return;
    }
    m_run->OnConnect();
}

void CVelkView::StartConnect() {
    if (m_run->IsConnected() || m_connectJob->IsRunning()) {
        return;
    }
    // Only the worker touches the port and the run's port setting until finished arrives:
    // Connect, Disconnect and Options wait (OnUpdateConnect, IsConnecting), Start and Stop need
    // a connection.
    m_connectJob->Start([this] { return m_run->OpenAndHandshake(); });
    emit connectingChanged();
    emit runStateChanged();
}

void CVelkView::CancelConnect() {
    if (!IsConnecting()) {
        return;
    }
    m_connectJob->Cancel();
    emit connectingChanged();
    emit runStateChanged();
}

bool CVelkView::IsConnecting() const {
    return m_connectJob->IsRunning() && !m_connectJob->IsCancelled();
}

void CVelkView::OnConnectFinished(const ConnectOutcome& outcome, bool cancelled) {
    if (cancelled) {
        // The operator has moved on: no message, and a connection nobody wants is let go.
        if (outcome.failure == ConnectFailure::None) {
            m_port.Close();
        }
    } else if (m_run->TakeConnectResult(outcome)) {
        m_run->StartIdleTicks();
    }
    emit connectingChanged();
    emit runStateChanged();
}
void CVelkView::OnDisconnect() {
    m_run->OnDisconnect();
    m_runEndNotice->ShowPending();
}
bool CVelkView::IsMeasuring() const {
    return m_run->IsMeasuring();
}
bool CVelkView::StopRun() {
    const bool stopped = m_run->StopRun();
    m_runEndNotice->ShowPending();
    return stopped;
}
bool CVelkView::OnUpdateConnect() const {
    return !m_connectJob->IsRunning() && m_run->OnUpdateConnect();
}
bool CVelkView::OnUpdateDisconnect() const {
    return !m_connectJob->IsRunning() && m_run->OnUpdateDisconnect();
}
void CVelkView::OnStart() {
    const bool wasMeasuring = IsMeasuring();
    m_run->OnStart();
    if (!wasMeasuring && IsMeasuring()) {
        OnRunStarted();
    }
}

void CVelkView::OnRunStarted() {
    // The run's points belong to no file yet: the first Save must ask for a name rather than
    // overwrite the file opened or saved before. They are unsaved from the start.
    m_doc->OnNewDocument();
    m_doc->SetModifiedFlag(true);
    emit runStateChanged();
}

bool CVelkView::SaveModifiedBeforeStart() {
    return m_saveQuestion ? m_saveQuestion() : true;
}
void CVelkView::OnStop() {
    m_run->OnStop();
    m_runEndNotice->ShowPending();
}
void CVelkView::OnTimer() {
    m_run->OnTimer();
    emit ticked();
    // After every observer of a run's end has been told, never between them.
    m_runEndNotice->ShowPending();
}
void CVelkView::OnReductionReleased() {
    m_run->OnReductionReleased();
}

int PlotModeControlId(int mode) {
    return mode == kPlotViscosity ? IDC_PLOT_VISCOSITY : IDC_PLOT_TAU + mode;
}

void CVelkView::SetUnits(const UnitChoice& units) {
    m_units = units;
    m_analysis->SetUnits(units);
    m_plotView->Refresh();
}

void CVelkView::OnPlotMode() {
    ReadForm();
    Invalidate();
}

QSize CVelkView::sizeHint() const {
    // The side column comes beside the form's default size, so the plot keeps its room; the
    // form grows taller where the column needs more height than the form has.
    QSize size = FormSize();
    if (!m_sidePanel->isHidden()) {
        const QMargins margins = layout()->contentsMargins();
        const QSize side = m_sidePanel->sizeHint();
        size.rwidth() += side.width() + std::max(layout()->spacing(), 0);
        size.setHeight(std::max(size.height(), side.height() + margins.top() + margins.bottom()));
    }
    return size.expandedTo(minimumSizeHint());
}

void CVelkView::OnOptions() {
    // The worker of a connect reads the port setting.
    if (m_connectJob->IsRunning()) {
        return;
    }
    // Parented to the main window so it stays modal to it and centred on it.
    CSetupDlg dlg(window(), m_archiveOptions);
    dlg.m_comPort = m_settings.m_comPort;
    dlg.m_dThreshold = m_settings.m_dThreshold;
    dlg.m_tauThreshold = m_settings.m_tauThreshold;
    dlg.m_askForSample = m_askForSample;
    dlg.m_units = m_units;
    if (dlg.DoModal() != IDOK) {
        return;
    }
    // The open link stays on the port it was opened on: taking the new one now would put the
    // old instrument's readings under the new port's name.
    if (dlg.m_comPort != m_settings.m_comPort && m_run->IsConnected()) {
        VelkMessageBox(this,
                       QStringLiteral("The port stays COM%1 while the instrument is connected "
                                      "there. Disconnect first, then choose the other port.")
                           .arg(m_settings.m_comPort + 1),
                       MsgButtons::Ok, MsgIcon::Exclamation);
    } else {
        m_settings.m_comPort = dlg.m_comPort;
    }
    m_settings.m_dThreshold = dlg.m_dThreshold;
    m_settings.m_tauThreshold = dlg.m_tauThreshold;
    if (m_askForSample != dlg.m_askForSample) {
        m_askForSample = dlg.m_askForSample;
        emit askForSampleChanged();
    }
    if (!(dlg.m_units == m_units)) {
        SetUnits(dlg.m_units);
        emit unitsChanged();
    }
}

void CVelkView::EnableStart(bool enable) {
    m_startButton->setEnabled(enable);
}
void CVelkView::EnableStop(bool enable) {
    m_stopButton->setEnabled(enable);
}
void CVelkView::EnableTrackbar(bool enable) {
    m_trackbar->setEnabled(enable);
}

void CVelkView::SetProgressRange(int lower, int upper) {
    // An empty range would turn the bar into a busy indicator.
    m_progressBar->setRange(lower, std::max(upper, lower + 1));
}

void CVelkView::SetProgressPos(int pos) {
    // QProgressBar ignores a value outside its range; the last tick of a run lies past the end.
    m_progressBar->setValue(std::clamp(pos, m_progressBar->minimum(), m_progressBar->maximum()));
}

void CVelkView::Invalidate() {
    ++m_repaintRequests;
    // Every change of the curve shown comes through here: Start, each fifth sample, Stop and
    // the trackbar's thinning.
    m_analysis->Refresh();
    // Samples appended during a run are drawn onto the kept picture; anything else (a new
    // run, a reduction, another mode) makes the plot redraw itself whole.
    m_plotView->Refresh();
}

void CVelkView::ShowMessage(const std::string& text, const std::string& detail) {
    VelkMessageBox(this, QString::fromStdString(text), MsgButtons::Ok, MsgIcon::None,
                   QString::fromStdString(detail));
}

bool CVelkView::AskYesNo(const std::string& text) {
    return VelkMessageBox(this, QString::fromStdString(text), MsgButtons::YesNo) == IDYES;
}

bool CVelkView::SetTimer(int, int periodMs) {
    m_timer.start(periodMs);
    return m_timer.isActive();
}

void CVelkView::KillTimer(int) {
    m_timer.stop();
}

void CVelkView::BeginWaitCursor() {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    ++m_waitCursors;
}

void CVelkView::EndWaitCursor() {
    if (m_waitCursors > 0) {
        --m_waitCursors;
        QGuiApplication::restoreOverrideCursor();
    }
}

void CVelkView::RunStateChanged() {
    // The empty plot's hint follows the connection.
    m_plotView->update();
    emit runStateChanged();
}

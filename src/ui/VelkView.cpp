// SPDX-License-Identifier: GPL-3.0-or-later
#include "VelkView.h"

#include "AnalysisPanel.h"
#include "AnalysisWorker.h"
#include "Clock.h"
#include "ConnectJob.h"
#include "Conversion.h"
#include "DialogUnits.h"
#include "FlowCurvePlot.h"
#include "PlotCommands.h"
#include "PlotView.h"
#include "Prompts.h"
#include "ReductionSlider.h"
#include "RunPresenter.h"
#include "SerialPort.h"
#include "Settings.h"
#include "SetupDlg.h"
#include "SideColumn.h"
#include "VelkDoc.h"

#include <QBoxLayout>
#include <functional>

#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

namespace {

constexpr int kFormWidthDlu = 488;
constexpr int kFormHeightDlu = 275;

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

QString CVelkView::RunEndSummaryText() const {
    return m_presenter->RunEndSummaryText();
}

std::int64_t CVelkView::CFormClock::NowMs() {
    return m_target ? m_target->NowMs() : ClockMs();
}

CVelkView::CVelkView(CVelkDoc* doc, ISerialPort& port, const RunSettings& settings, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_doc(doc), m_port(port) {
    CreateControls();
    m_run = std::make_unique<CRunControl>(*m_doc, port, m_settings, *m_presenter, &m_clock);
    m_presenter->Present(*m_run);
    CreateAnalysisPanel();

    connect(m_presenter.get(), &CRunPresenter::tick, this, [this] { OnTimer(); });
    connect(m_presenter.get(), &CRunPresenter::runStateChanged, this, &CVelkView::runStateChanged);
    connect(m_presenter.get(), &CRunPresenter::runEnded, this, &CVelkView::runEnded);

    m_connectJob = new CConnectJob(this);
    connect(m_connectJob, &CConnectJob::finished, this, &CVelkView::OnConnectFinished);
}

CVelkView::~CVelkView() {
    m_presenter->StopTimer();
    // The worker may still hold the port; it must be done before the run control goes.
    delete m_connectJob;
    m_connectJob = nullptr;
    // Not placed anywhere: nobody else owns it.
    if (m_analysis && !m_analysis->parent()) {
        delete m_analysis;
    }
}

void CVelkView::CreateAnalysisPanel() {
    m_analysis = new CAnalysisPanel(m_doc);
    m_presenter->SetAnalysis(m_analysis);
    m_analysis->SetSampleSource([this] { return AnalysedSamples(); });
    m_analysis->SetTemperatureSource([this] { return AnalysedTemperature(); });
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

RunTemperature CVelkView::AnalysedTemperature() const {
    if (m_doc->m_pointsFromFile || m_run->Samples().empty()) {
        return {};
    }
    return m_run->RunningTemperature();
}

std::optional<MethodResults> CVelkView::FiledResults() {
    if (!m_method) {
        return std::nullopt;
    }
    // A run cut off by Disconnect ends without the form's last repaint, so the panel still
    // has a preview: the evaluation over every sample is made now.
    if (m_analysis->ResultsAreLive() || !m_analysis->Results()) {
        m_analysis->Refresh();
    }
    return m_analysis->Results();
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
    m_parameters = std::make_unique<CRunParameters>(this, m_settings, m_plotMode, m_reduction);

    m_methodList = NamedControl(new QComboBox(this), IDC_METHOD);
    m_methodList->addItem(QStringLiteral("none"));
    m_methodList->setToolTip(
        QStringLiteral("The QC method runs are taken by: it sets the head, ranges, times and "
                       "thresholds, and the Analysis panel shows its results and verdict. "
                       "\"none\" leaves every setting to you."));
    // A long method name must not widen the column of fields.
    m_methodList->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_methodList->setMinimumContentsLength(16);
    connect(m_methodList, &QComboBox::activated, this, [this](int index) {
        // "none" chosen while the methods are still being read is the operator's choice.
        if (index == 0) {
            m_expectedMethod.clear();
        }
        OnMethodChosen();
    });
    connect(this, &CVelkView::runStateChanged, this,
            [this] { m_methodList->setEnabled(!IsMeasuring()); });

    m_startButton = NamedControl(new QPushButton(QStringLiteral("Start"), this), IDC_START);
    m_startButton->setToolTip(QStringLiteral("Start a run with these settings"));
    connect(m_startButton, &QPushButton::clicked, this, [this] { OnStart(); });

    m_plotView = new CPlotView(this);
    m_plotCommands = std::make_unique<CPlotCommands>(*this, *m_plotView);
    m_plotView->setObjectName(QStringLiteral("plot"));
    m_plotView->m_sync = [this](CFlowCurvePlot& plot) { SyncPlot(plot); };
    connect(m_plotView, &CPlotView::fitRangeDragged, this,
            [this](double dMin, double dMax) { m_analysis->SelectDRange(dMin, dMax); });

    for (QAbstractButton* button : m_parameters->PlotModes()->buttons()) {
        connect(button, &QPushButton::clicked, this, [this] { OnPlotMode(); });
    }
    m_parameters->Trackbar()->m_onReleased = [this] { OnReductionReleased(); };

    m_progressBar = NamedControl(new QProgressBar(this), IDC_PROGRESS);
    m_progressBar->setTextVisible(false);
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->setToolTip(QStringLiteral("Time of the run gone by"));

    m_stopButton = NamedControl(new QPushButton(QStringLiteral("Stop"), this), IDC_STOP);
    m_stopButton->setToolTip(QStringLiteral("End the run now and keep its samples"));
    connect(m_stopButton, &QPushButton::clicked, this, [this] { OnStop(); });

    m_presenter = std::make_unique<CRunPresenter>(
        *this, *m_parameters,
        CRunPresenter::Controls{m_startButton, m_stopButton, m_parameters->Trackbar(),
                                m_progressBar, m_plotView});

    BuildLayout();

    // The keyboard visits the method and the run parameters, then Start, the trackbar, Stop and the
    // plot modes. The plot-mode buttons take no focus from a click, so a field being edited keeps
    // it.
    QList<QWidget*> tabOrder = m_parameters->TabOrder();
    tabOrder.prepend(m_methodList);
    tabOrder << m_startButton << m_parameters->Trackbar() << m_stopButton;
    for (QWidget* control : tabOrder) {
        control->setFocusPolicy(Qt::StrongFocus);
    }
    for (QAbstractButton* button : m_parameters->PlotModes()->buttons()) {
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
    // Start and Stop at the foot. Middle: the method over the plot, the plot modes and the
    // progress bar under it. Right: a column for further panels, hidden while it holds none.
    // The method sits above the plot, not among the fields: the column of fields is what
    // sets the smallest height of the window.
    auto* left = new QVBoxLayout;
    left->addLayout(m_parameters->CreateFieldsLayout());
    left->addSpacing(12);
    left->addWidget(m_parameters->Trackbar());
    left->addWidget(m_parameters->CreateReductionLabel());
    left->addStretch(1);
    left->addWidget(m_startButton);
    left->addWidget(m_stopButton);

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(0);
    for (QAbstractButton* button : m_parameters->PlotModes()->buttons()) {
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        bottom->addWidget(button);
    }
    bottom->addSpacing(18);
    m_progressBar->setMinimumWidth(60);
    bottom->addWidget(m_progressBar, 1);

    auto* top = new QHBoxLayout;
    auto* methodLabel = new QLabel(QStringLiteral("Method"), this);
    methodLabel->setToolTip(m_methodList->toolTip());
    top->addWidget(methodLabel);
    top->addWidget(m_methodList, 1);
    top->addStretch(1);
    auto* middle = new QVBoxLayout;
    middle->addLayout(top);
    middle->addWidget(m_plotView, 1);
    middle->addLayout(bottom);

    m_sidePanel = new CSideColumn(this);

    auto* form = new QHBoxLayout(this);
    form->setContentsMargins(9, 9, 9, 9);
    form->addLayout(left, 0);
    form->addLayout(middle, 1);
    form->addWidget(m_sidePanel, 0);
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
    plot.SetUnits(ShownUnits());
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
    return m_parameters->Read();
}

void CVelkView::WriteForm() {
    m_parameters->Write();
}

bool CVelkView::IsTimerRunning() const {
    return m_presenter->IsTimerRunning();
}

int CVelkView::RepaintRequests() const {
    return m_presenter->RepaintRequests();
}

void CVelkView::SetSaveQuestion(std::function<bool()> question) {
    m_presenter->SetSaveQuestion(std::move(question));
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
    m_presenter->ShowPendingRunEnd();
}
bool CVelkView::IsMeasuring() const {
    return m_run->IsMeasuring();
}
bool CVelkView::StopRun() {
    const bool stopped = m_run->StopRun();
    m_presenter->ShowPendingRunEnd();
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

void CVelkView::OnStop() {
    m_run->OnStop();
    m_presenter->ShowPendingRunEnd();
}
void CVelkView::OnTimer() {
    m_run->OnTimer();
    emit ticked();
    // After every observer of a run's end has been told, never between them.
    m_presenter->ShowPendingRunEnd();
}
void CVelkView::OnReductionReleased() {
    m_run->OnReductionReleased();
}

void CVelkView::SetUnits(const UnitChoice& units) {
    m_units = units;
    m_analysis->SetUnits(ShownUnits());
    m_plotView->Refresh();
}

UnitChoice CVelkView::ShownUnits() const {
    return m_method ? m_method->units.Over(m_units) : m_units;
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
    if (m_method) {
        // The operator's thresholds are kept for the free form; the method's stay in force.
        m_freeSettings.m_dThreshold = dlg.m_dThreshold;
        m_freeSettings.m_tauThreshold = dlg.m_tauThreshold;
        m_settings = RunSettingsOf(*m_method, m_settings);
    }
    if (m_askForSample != dlg.m_askForSample) {
        m_askForSample = dlg.m_askForSample;
        emit askForSampleChanged();
    }
    if (!(dlg.m_units == m_units)) {
        SetUnits(dlg.m_units);
        emit unitsChanged();
    }
}

void CVelkView::Invalidate() {
    m_presenter->Invalidate();
}

QString CVelkView::MethodLabel(const Method& method) {
    return QStringLiteral("%1 (v%2)").arg(QString::fromStdString(method.name)).arg(method.version);
}

void CVelkView::ExpectMethod(const std::string& uid, const QString& label) {
    if (uid.empty() || m_method || !m_methods.empty()) {
        return;
    }
    m_expectedMethod = uid;
    const QSignalBlocker block(m_methodList);
    m_methodList->addItem(label);
    m_methodList->setCurrentIndex(m_methodList->count() - 1);
}

void CVelkView::SetMethods(std::vector<Method> methods) {
    m_methods = std::move(methods);
    const std::string wanted = m_method ? m_method->uid : m_expectedMethod;
    m_expectedMethod.clear();
    const QSignalBlocker block(m_methodList);
    m_methodList->clear();
    m_methodList->addItem(QStringLiteral("none"));
    int chosen = 0;
    for (const Method& method : m_methods) {
        m_methodList->addItem(MethodLabel(method));
        m_methodList->setItemData(m_methodList->count() - 1, QString::fromStdString(method.name),
                                  Qt::ToolTipRole);
        if (!wanted.empty() && method.uid == wanted) {
            chosen = m_methodList->count() - 1;
        }
    }
    m_methodList->setCurrentIndex(chosen);
    // The chosen method may have a newer version now, or be gone.
    OnMethodChosen();
}

bool CVelkView::ChooseMethod(const std::string& uid) {
    int index = uid.empty() ? 0 : -1;
    for (std::size_t i = 0; i < m_methods.size() && index < 0; ++i) {
        if (m_methods[i].uid == uid) {
            index = static_cast<int>(i) + 1;
        }
    }
    if (index < 0) {
        return false;
    }
    m_methodList->setCurrentIndex(index);
    OnMethodChosen();
    return true;
}

void CVelkView::OnMethodChosen() {
    const int index = m_methodList->currentIndex();
    std::optional<Method> chosen;
    if (index > 0 && index <= static_cast<int>(m_methods.size())) {
        chosen = m_methods[static_cast<std::size_t>(index - 1)];
    }
    const bool same = chosen && m_method && chosen->uid == m_method->uid &&
                      chosen->version == m_method->version &&
                      MethodToJson(*chosen) == MethodToJson(*m_method);
    if (same || (!chosen && !m_method)) {
        return;
    }
    // What the operator typed under the free form, kept before a method's values replace it.
    ReadForm();
    if (!m_method) {
        m_freeSettings = m_settings;
    }
    const RunSettings own = m_freeSettings;
    m_method = std::move(chosen);
    const RunSettings previous = m_settings;
    m_settings = m_method ? RunSettingsOf(*m_method, own) : own;
    // Only the method's fields change: D%, the port and the rest stay as they are.
    m_settings.m_dPercent = previous.m_dPercent;
    m_settings.m_comPort = previous.m_comPort;
    WriteForm();
    LockMethodFields();
    std::shared_ptr<MethodJob> job;
    if (m_method) {
        job = std::make_shared<MethodJob>();
        job->method = *m_method;
        if (m_readReferences) {
            job->references = m_readReferences(*m_method);
        }
    }
    // A golden batch's band lies on the plot while its method is chosen.
    FlowCurveBand band;
    if (job) {
        GoldenBand golden = GoldenBandOf(job->method, job->references);
        band = {std::move(golden.d), std::move(golden.low), std::move(golden.high),
                std::move(golden.name)};
    }
    m_plotView->Plot().SetBand(std::move(band));
    m_analysis->SetMethod(std::move(job));
    m_analysis->SetUnits(ShownUnits());
    Invalidate();
    emit methodChanged();
}

void CVelkView::LockMethodFields() {
    const MethodInstrument none;
    const MethodInstrument& in = m_method ? m_method->instrument : none;
    const std::pair<int, bool> fields[] = {
        {IDC_HEAD, in.head.has_value()},      {IDC_TAU_RANGE, in.tauRange.has_value()},
        {IDC_D_RANGE, in.dRange.has_value()}, {IDC_T0, in.t0.has_value()},
        {IDC_T1, in.t1.has_value()},          {IDC_T2, in.t2.has_value()}};
    for (const auto& [id, locked] : fields) {
        if (QWidget* field = Control(id)) {
            field->setEnabled(!locked);
        }
    }
}

#include "VelkView.h"

#include "AnalysisPanel.h"
#include "Clock.h"
#include "ConnectJob.h"
#include "Conversion.h"
#include "DataExchange.h"
#include "DialogUnits.h"
#include "FlowCurvePlot.h"
#include "Instrument.h"
#include "PainterSurface.h"
#include "Prompts.h"
#include "ReductionSlider.h"
#include "SerialPort.h"
#include "Settings.h"
#include "SetupDlg.h"
#include "VelkDoc.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

namespace {

constexpr int kFormWidthDlu = 488;
constexpr int kFormHeightDlu = 275;
// A closed drop-down list; the form's fixed layout in dialog units gives the list 51 units of
// height, which include the part that drops down.
constexpr int kClosedListHeightDlu = 14;
// The column of parameter labels ends where the lists and edits begin.
constexpr int kFieldColumnDlu = 30;
// The left column ends here; the plot begins to the right of it.
constexpr int kColumnEndDlu = 84;

void Place(QWidget* control, int id, int x, int y, int w, int h) {
    if (id != 0) {
        control->setObjectName(QString::number(id));
    }
    control->setGeometry(DialogUnitsToPixels(x, y, w, h));
}

// Static texts were sized for a narrower font than Linux desktops have; they may grow to the
// right up to limitDlu, where the next control begins, so no word is cut off.
QLabel* AddLabel(QWidget* form, const char* text, int x, int y, int w, int h, int limitDlu) {
    auto* label = new QLabel(QString::fromLatin1(text), form);
    Place(label, 0, x, y, w, h);
    const int needed = label->fontMetrics().horizontalAdvance(label->text()) + 2;
    const int room = DialogUnitsToPixelsX(limitDlu) - label->x() - 2;
    label->resize(std::clamp(needed, label->width(), std::max(label->width(), room)),
                  std::max(label->height(), label->fontMetrics().height()));
    return label;
}

QComboBox* AddList(QWidget* form, int id, int x, int y, const QStringList& items) {
    auto* list = new QComboBox(form);
    list->addItems(items);
    Place(list, id, x, y, 42, kClosedListHeightDlu);
    // The closed list shows its longest item whole; the column leaves room up to its edge.
    const int room = DialogUnitsToPixelsX(kColumnEndDlu) - list->x() - 2;
    list->resize(std::clamp(list->sizeHint().width(), list->width(), std::max(list->width(), room)),
                 list->height());
    return list;
}

QLineEdit* AddEdit(QWidget* form, int id, int x, int y) {
    auto* edit = new QLineEdit(form);
    edit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Place(edit, id, x, y, 42, 14);
    return edit;
}

QPushButton* AddPlotModeButton(QWidget* form, QButtonGroup* group, int id, const char* text,
                               int x) {
    auto* button = new QPushButton(QString::fromLatin1(text), form);
    button->setCheckable(true);
    // Operated with the mouse only, and without taking the focus from a field being edited.
    button->setFocusPolicy(Qt::NoFocus);
    Place(button, id, x, 252, 54, 18);
    group->addButton(button);
    return button;
}

} // namespace

int TextButtonWidth(const QAbstractButton* button) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const QSize text = button->fontMetrics().size(Qt::TextShowMnemonic, button->text());
    return button->style()->sizeFromContents(QStyle::CT_PushButton, &option, text, button).width();
}

std::int64_t CVelkView::CFormClock::NowMs() {
    return m_target ? m_target->NowMs() : ClockMs();
}

CVelkView::CVelkView(CVelkDoc* doc, ISerialPort& port, QWidget* parent)
    : QWidget(parent), m_doc(doc), m_port(port) {
    m_run = std::make_unique<CRunControl>(*m_doc, port, m_settings, static_cast<IRunView&>(*this),
                                          &m_clock);
    m_settings = LoadRunSettings(*OpenProfile());
    CreateControls();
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
    StoreRunSettings(*OpenProfile(), m_settings);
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
    connect(m_analysis, &CAnalysisPanel::fitCurveChanged, this,
            [this](const FlowCurveFit& fit) { SetFitCurve(fit); });
}

CAnalysisPanel* CVelkView::AnalysisPanel() const {
    return m_analysis;
}

void CVelkView::SetFitCurve(const FlowCurveFit& fit) {
    m_fitCurve = fit;
    update();
}

void CVelkView::CreateControls() {
    // Created in the order of the form's fixed layout in dialog units, which is also the z-order
    // and the keyboard's order.
    QStringList heads;
    for (const InstrumentHead& head : kHeads) {
        heads.append(QString::fromLatin1(head.name.data(), qsizetype(head.name.size())));
    }
    QStringList ranges;
    for (const std::string_view range : kRangeNames) {
        ranges.append(QString::fromLatin1(range.data(), qsizetype(range.size())));
    }
    m_headList = AddList(this, IDC_HEAD, 30, 16, heads);
    AddLabel(this, "Head", 7, 18, 18, 8, kFieldColumnDlu);
    m_tauRangeList = AddList(this, IDC_TAU_RANGE, 30, 40, ranges);
    m_dRangeList = AddList(this, IDC_D_RANGE, 30, 64, ranges);
    AddLabel(this, "Tau", 7, 42, 13, 8, kFieldColumnDlu);
    AddLabel(this, "D", 7, 66, 8, 8, kFieldColumnDlu);
    AddLabel(this, "D%", 7, 89, 13, 8, kFieldColumnDlu);
    m_dPercentEdit = AddEdit(this, IDC_D_PERCENT, 30, 87);
    AddLabel(this, "T0", 7, 112, 9, 8, kFieldColumnDlu);
    AddLabel(this, "T1", 7, 128, 9, 8, kFieldColumnDlu);
    AddLabel(this, "T2", 7, 144, 9, 8, kFieldColumnDlu);
    m_t0Edit = AddEdit(this, IDC_T0, 30, 110);
    m_t1Edit = AddEdit(this, IDC_T1, 30, 126);
    m_t2Edit = AddEdit(this, IDC_T2, 30, 142);

    m_startButton = new QPushButton(QStringLiteral("Start"), this);
    Place(m_startButton, IDC_START, 12, 228, 66, 18);
    connect(m_startButton, &QPushButton::clicked, this, [this] { OnStart(); });

    m_plotModeGroup = new QButtonGroup(this);
    m_plotModeGroup->setExclusive(true);
    for (const PlotModeInfo& mode : kPlotModes) {
        QPushButton* button = AddPlotModeButton(this, m_plotModeGroup, IDC_PLOT_TAU + mode.id,
                                                mode.buttonText, 96 + 54 * mode.id);
        connect(button, &QPushButton::clicked, this, [this] { OnPlotMode(); });
    }

    m_trackbar = new CReductionSlider(this);
    m_trackbar->setRange(0, 100);
    m_trackbar->setTickPosition(QSlider::NoTicks);
    m_trackbar->setValue(m_run->m_reduction);
    Place(m_trackbar, IDC_REDUCTION, 6, 180, 78, 15);
    m_trackbar->m_onReleased = [this] { OnReductionReleased(); };
    AddLabel(this, "Data reduction", 21, 198, 48, 8, kColumnEndDlu);

    m_progressBar = new QProgressBar(this);
    m_progressBar->setTextVisible(false);
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    Place(m_progressBar, IDC_PROGRESS, 270, 255, 197, 12);
    FitPlotModeButtons();

    m_stopButton = new QPushButton(QStringLiteral("Stop"), this);
    Place(m_stopButton, IDC_STOP, 12, 246, 66, 18);
    connect(m_stopButton, &QPushButton::clicked, this, [this] { OnStop(); });

    // The keyboard visits the run parameters, then Start, the trackbar and Stop.
    QWidget* const tabOrder[] = {m_headList, m_tauRangeList, m_dRangeList, m_dPercentEdit,
                                 m_t0Edit,   m_t1Edit,       m_t2Edit,     m_startButton,
                                 m_trackbar, m_stopButton};
    for (QWidget* control : tabOrder) {
        control->setFocusPolicy(Qt::StrongFocus);
    }
    for (std::size_t i = 1; i < std::size(tabOrder); ++i) {
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
    }

    setMinimumSize(FormSize());
    resize(FormSize());
}

void CVelkView::FitPlotModeButtons() {
    // The bottom row was drawn for a narrow font; with a desktop font "log tau (log D)" would
    // be cut off. The buttons grow alike and stay side by side; the progress bar gives way,
    // keeping its right edge and its gap to the buttons.
    const QList<QAbstractButton*> buttons = m_plotModeGroup->buttons();
    int width = buttons.front()->width();
    for (QAbstractButton* button : buttons) {
        width = std::max(width, TextButtonWidth(button));
    }
    int x = buttons.front()->x();
    for (QAbstractButton* button : buttons) {
        button->setGeometry(x, button->y(), width, button->height());
        x += width;
    }
    const int gap = DialogUnitsToPixelsX(270) - DialogUnitsToPixelsX(258);
    const QRect bar = m_progressBar->geometry();
    const int left = std::max(bar.left(), x + gap);
    m_progressBar->setGeometry(left, bar.top(), bar.right() + 1 - left, bar.height());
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
    dx.SliderPosition(m_trackbar, m_run->m_reduction);
}

void CVelkView::OnInitialUpdate() {
    WriteForm();
    // At start-up this disables Start, Stop and the trackbar; after File > New or Open while
    // connected it keeps them in step with the run instead of leaving them disabled.
    m_run->ApplyControlStates();
    m_analysis->Refresh();
    update();
}

void CVelkView::OnConnect() {
    if (m_connectJob->IsRunning()) {
        return;
    }
    m_run->OnConnect();
}

void CVelkView::StartConnect() {
    if (m_run->m_connected || m_run->m_measuring || m_connectJob->IsRunning()) {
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

void CVelkView::OnConnectFinished(ConnectFailure result, bool cancelled) {
    if (cancelled) {
        // The operator has moved on: no message, and a connection nobody wants is let go.
        if (result == ConnectFailure::None) {
            m_port.Close();
        }
    } else if (m_run->TakeConnectResult(result)) {
        m_run->StartIdleTicks();
    }
    emit connectingChanged();
    emit runStateChanged();
}
void CVelkView::OnDisconnect() {
    m_run->OnDisconnect();
}
bool CVelkView::IsMeasuring() const {
    return m_run->m_measuring;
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
}
void CVelkView::OnTimer() {
    m_run->OnTimer();
    emit ticked();
}
void CVelkView::OnReductionReleased() {
    m_run->OnReductionReleased();
}

void CVelkView::OnPlotMode() {
    ReadForm();
    Invalidate();
}

void CVelkView::OnOptions() {
    // The worker of a connect reads the port setting.
    if (m_connectJob->IsRunning()) {
        return;
    }
    // Parented to the main window so it stays modal to it and centred on it.
    CSetupDlg dlg(window());
    dlg.m_comPort = m_settings.m_comPort;
    dlg.m_dThreshold = m_settings.m_dThreshold;
    dlg.m_tauThreshold = m_settings.m_tauThreshold;
    if (dlg.DoModal() == IDOK) {
        m_settings.m_comPort = dlg.m_comPort;
        m_settings.m_dThreshold = dlg.m_dThreshold;
        m_settings.m_tauThreshold = dlg.m_tauThreshold;
    }
}

void CVelkView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    CPainterSurface surface(painter);
    DrawFlowCurve(surface, *m_doc, m_plotMode, DCountStep(m_settings.m_dRange), 1.0, &m_fitCurve);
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
    update();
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
    emit runStateChanged();
}

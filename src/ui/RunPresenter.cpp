// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunPresenter.h"

#include "AnalysisPanel.h"
#include "PlotView.h"
#include "Prompts.h"
#include "ReductionSlider.h"
#include "RunEndNotice.h"
#include "RunParameters.h"

#include <QGuiApplication>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

namespace {

// Passes a run's end on as a call.
class CRunEndSignal final : public IRunObserver {
  public:
    explicit CRunEndSignal(std::function<void()> ended) : m_ended(std::move(ended)) {}
    void OnRunEnded(const RunEnd&) override { m_ended(); }

  private:
    std::function<void()> m_ended;
};

} // namespace

CRunPresenter::CRunPresenter(QWidget& form, CRunParameters& parameters, const Controls& controls)
    : m_form(form), m_parameters(parameters), m_controls(controls) {
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &CRunPresenter::tick);
}

CRunPresenter::~CRunPresenter() {
    m_timer.stop();
    while (m_waitCursors > 0) {
        EndWaitCursor();
    }
}

void CRunPresenter::Present(CRunControl& run) {
    m_run = &run;
    m_runEndSignal = std::make_unique<CRunEndSignal>([this] {
        m_runEnded = true;
        emit runEnded(RunEndSummaryText());
    });
    run.AddObserver(m_runEndSignal.get());
    m_runEndNotice = std::make_unique<CRunEndNotice>(&m_form);
    run.AddObserver(m_runEndNotice.get());
}

void CRunPresenter::ShowPendingRunEnd() {
    m_runEndNotice->ShowPending();
}

QString CRunPresenter::RunEndSummaryText() const {
    return m_runEnded && m_run ? QString::fromStdString(RunEndSummary(m_run->LastRun()))
                               : QString();
}

void CRunPresenter::EnableStart(bool enable) {
    m_controls.start->setEnabled(enable);
}
void CRunPresenter::EnableStop(bool enable) {
    m_controls.stop->setEnabled(enable);
}
void CRunPresenter::EnableTrackbar(bool enable) {
    m_controls.trackbar->setEnabled(enable);
}

void CRunPresenter::SetProgressRange(int lower, int upper) {
    // An empty range would turn the bar into a busy indicator.
    m_controls.progress->setRange(lower, std::max(upper, lower + 1));
}

void CRunPresenter::SetProgressPos(int pos) {
    // QProgressBar ignores a value outside its range; the last tick of a run lies past the end.
    QProgressBar* bar = m_controls.progress;
    bar->setValue(std::clamp(pos, bar->minimum(), bar->maximum()));
}

void CRunPresenter::Invalidate() {
    ++m_repaintRequests;
    // Every change of the curve shown comes through here: Start, each fifth sample, Stop and
    // the trackbar's thinning.
    if (m_analysis) {
        m_analysis->Refresh();
    }
    // Samples appended during a run are drawn onto the kept picture; anything else (a new
    // run, a reduction, another mode) makes the plot redraw itself whole.
    m_controls.plot->Refresh();
}

void CRunPresenter::ShowMessage(const std::string& text, const std::string& detail) {
    VelkMessageBox(&m_form, QString::fromStdString(text), MsgButtons::Ok, MsgIcon::None,
                   QString::fromStdString(detail));
}

bool CRunPresenter::AskYesNo(const std::string& text) {
    return VelkMessageBox(&m_form, QString::fromStdString(text), MsgButtons::YesNo) == IDYES;
}

bool CRunPresenter::SetTimer(int, int periodMs) {
    m_timer.start(periodMs);
    return m_timer.isActive();
}

void CRunPresenter::KillTimer(int) {
    m_timer.stop();
}

void CRunPresenter::BeginWaitCursor() {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    ++m_waitCursors;
}

void CRunPresenter::EndWaitCursor() {
    if (m_waitCursors > 0) {
        --m_waitCursors;
        QGuiApplication::restoreOverrideCursor();
    }
}

bool CRunPresenter::ReadForm() {
    return m_parameters.Read();
}

void CRunPresenter::WriteForm() {
    m_parameters.Write();
}

int CRunPresenter::ReductionPosition() const {
    return m_parameters.Reduction();
}

void CRunPresenter::RunStateChanged() {
    // The empty plot's hint follows the connection.
    m_controls.plot->update();
    emit runStateChanged();
}

bool CRunPresenter::SaveModifiedBeforeStart() {
    return m_saveQuestion ? m_saveQuestion() : true;
}

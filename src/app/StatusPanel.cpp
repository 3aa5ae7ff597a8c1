// SPDX-License-Identifier: GPL-3.0-or-later
#include "StatusPanel.h"

#include "Conversion.h"
#include "SerialPort.h"
#include "SteadyLabel.h"
#include "VelkView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <cmath>

namespace {

// "m:ss", minutes unbounded: a run can last hours.
QString Clock(long long ms) {
    const long long seconds = std::max(0LL, ms) / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString Value(double v) {
    return QString::number(v, 'g', 4);
}

} // namespace

QString RunStatusText(const RunStatusFacts& facts) {
    const QString port = QString::fromStdString(facts.port);
    if (facts.connecting) {
        return QStringLiteral("Connecting to %1…").arg(port);
    }
    if (!facts.connected) {
        return facts.lost
                   ? QStringLiteral("Instrument lost on %1: connect again to go on").arg(port)
                   : QStringLiteral("Not connected");
    }
    const QString temp =
        std::isnan(facts.tempC)
            ? QString()
            : QStringLiteral(" · ") + QString::fromStdString(TemperatureText(facts.tempC));
    QString text = QStringLiteral("Connected to %1").arg(port);
    if (!facts.device.empty()) {
        text += QStringLiteral(" (%1)").arg(QString::fromStdString(facts.device));
    }
    if (facts.tempWait && facts.tempFirstReading) {
        return QStringLiteral("Waiting for the thermometer's first reading");
    }
    if (facts.tempWait) {
        return (facts.tempSteady
                    ? QStringLiteral("Temperature steady: the run starts in %1")
                          .arg(Clock(facts.tempWaitMs))
                    : QStringLiteral("Waiting for the temperature to reach its tolerance")) +
               QStringLiteral(" (Start now skips the wait)") + temp;
    }
    if (!facts.measuring) {
        return text + temp;
    }
    // During a run the connection goes without saying, and the line must fit the window.
    text = QStringLiteral("%1 of %2 · %3 samples")
               .arg(Clock(facts.elapsedMs), Clock(facts.totalMs))
               .arg(facts.samples);
    if (facts.samples > 0) {
        // A value the range cut off is no value: its conversion (τ = -3.19 Pa) is not shown.
        const bool dOut = (facts.flags & kDOutOfRange) != 0;
        const bool tauOut = (facts.flags & kTauOutOfRange) != 0;
        text += QStringLiteral(" · D %1, τ %2")
                    .arg(dOut ? QStringLiteral("out of range") : Value(facts.d) + " 1/s",
                         tauOut ? QStringLiteral("out of range") : Value(facts.tau) + " Pa");
        if (!dOut && !tauOut && std::fabs(facts.d) >= facts.dResolution) {
            text += QStringLiteral(", τ/D %1 Pa·s").arg(Value(facts.ratio));
        }
    }
    return text + temp;
}

CStatusPanel::CStatusPanel(CVelkView* view, QWidget* parent) : QWidget(parent), m_view(view) {
    setObjectName(QStringLiteral("statusPanel"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("statusText"));
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancelConnect"));
    m_cancel->setToolTip(QStringLiteral("Stop waiting for the instrument"));
    m_cancel->setFocusPolicy(Qt::NoFocus);
    m_cancel->hide();
    // Its text changes on every tick of a run. A plain label's new text asks for room, and the
    // layouts above passed that on to the main window: the whole window was laid out again
    // three times a second. The line takes the room the bar gives it, and a text too long for
    // a narrow window is cut rather than widening the window.
    layout->addWidget(new CSteadyLabel(m_label, this, CSteadyLabel::Width::Given), 1);
    layout->addWidget(m_cancel);
    connect(m_cancel, &QPushButton::clicked, m_view, &CVelkView::CancelConnect);
    Refresh();
}

RunStatusFacts CStatusPanel::Facts() const {
    RunStatusFacts facts;
    const CRunControl& run = m_view->Run();
    facts.port = "COM" + std::to_string(m_view->m_settings.m_comPort + 1);
    // The device as the connect handed it over: the port itself belongs to the connect's
    // worker while it runs, and this is read on every tick.
    facts.device = run.Device();
    facts.connecting = m_view->IsConnecting();
    facts.connected = run.IsConnected();
    facts.measuring = run.IsMeasuring();
    facts.lost = run.InstrumentLost();
    facts.tempC = run.CurrentTemperature().value_or(std::numeric_limits<double>::quiet_NaN());
    facts.tempWait = run.WaitingForTemperature();
    facts.tempFirstReading = run.WaitingForFirstReading();
    facts.tempWaitMs = run.TemperatureWaitRemainingMs();
    facts.tempSteady =
        facts.tempWait &&
        facts.tempWaitMs < static_cast<long long>(m_view->m_settings.m_tempWaitS * 1000.0);
    if (facts.measuring) {
        facts.elapsedMs = static_cast<long long>(run.NowMs()) - run.StartClock();
        facts.totalMs = static_cast<long long>(run.PlannedEnd()) - run.StartClock();
        facts.samples = run.SampleCount();
        if (!run.Samples().empty()) {
            const RunSample& last = run.Samples().back();
            facts.d = last.d;
            facts.tau = last.tau;
            facts.ratio = last.ratio;
            facts.flags = last.flags;
            facts.dResolution = DCountStep(m_view->m_settings.m_dRange);
        }
    }
    return facts;
}

void CStatusPanel::Refresh() {
    const bool measuring = m_view->Run().IsMeasuring();
    if (measuring && !m_wasMeasuring) {
        m_summary.clear();
    } else if (!measuring && m_wasMeasuring) {
        m_summary = QStringLiteral("Run ended: %1 samples").arg(m_view->Run().SampleCount());
    }
    m_wasMeasuring = measuring;
    const RunStatusFacts facts = Facts();
    QString text = RunStatusText(facts);
    if (!measuring && !facts.connecting && !m_summary.isEmpty()) {
        text += QStringLiteral(" · ") + m_summary;
    }
    m_label->setText(text);
    m_label->setToolTip(text);
    m_cancel->setVisible(facts.connecting);
}

void CStatusPanel::SetRunSummary(const QString& summary) {
    Refresh();
    m_summary = summary;
    Refresh();
}

QString CStatusPanel::Text() const {
    return m_label->text();
}

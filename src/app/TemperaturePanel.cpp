// SPDX-License-Identifier: GPL-3.0-or-later
#include "TemperaturePanel.h"

#include "DataFile.h"
#include "Prompts.h"
#include "RunControl.h"
#include "Settings.h"
#include "SteadyLabel.h"
#include "VelkView.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

QString Number(double value) {
    return std::isnan(value) ? QString() : QString::number(value, 'g', 10);
}

// "8N1": data bits, parity letter, stop bits.
QString FrameText(const LineSettings& line) {
    const char parity = line.parity == Parity::Odd ? 'O' : line.parity == Parity::Even ? 'E' : 'N';
    return QStringLiteral("%1%2%3")
        .arg(line.dataBits)
        .arg(QLatin1Char(parity))
        .arg(line.stopBits == StopBits::Two ? 2 : 1);
}

std::optional<LineSettings> ParseFrame(const QString& text, LineSettings line) {
    const QString t = text.trimmed().toUpper();
    if (t.size() != 3 || t[0] < QLatin1Char('5') || t[0] > QLatin1Char('8') ||
        !QStringLiteral("NOE").contains(t[1]) ||
        (t[2] != QLatin1Char('1') && t[2] != QLatin1Char('2'))) {
        return std::nullopt;
    }
    line.dataBits = static_cast<std::uint8_t>(t[0].digitValue());
    line.parity = t[1] == QLatin1Char('O')   ? Parity::Odd
                  : t[1] == QLatin1Char('E') ? Parity::Even
                                             : Parity::None;
    line.stopBits = t[2] == QLatin1Char('2') ? StopBits::Two : StopBits::One;
    return line;
}

} // namespace

CTemperatureStrip::CTemperatureStrip(const CVelkView* view, QWidget* parent)
    : QWidget(parent), m_view(view) {
    setObjectName(QStringLiteral("temperatureStrip"));
    setMinimumHeight(80);
    // It fills all of itself: the group box under it need not be drawn again with every reading.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CTemperatureStrip::TakeInSamples() {
    const CRunControl& run = m_view->Run();
    const auto samples = run.Samples();
    // A new run, or another run opened: its samples are looked at from the start.
    if (run.SamplesReplaced() != m_seenReplaced) {
        m_seenReplaced = run.SamplesReplaced();
        m_seenCount = 0;
        m_seenLow = 1e300;
        m_seenHigh = -1e300;
        m_seenLastMs = 0;
    }
    for (std::size_t i = m_seenCount; i < samples.size(); ++i) {
        const RunSample& s = samples[i];
        if (!std::isnan(s.tempC)) {
            m_seenLow = std::min(m_seenLow, s.tempC);
            m_seenHigh = std::max(m_seenHigh, s.tempC);
        }
        m_seenLastMs = std::max(m_seenLastMs, s.tMs);
    }
    m_seenCount = samples.size();
}

CTemperatureStrip::Scale CTemperatureStrip::CurrentScale() const {
    const CRunControl& run = m_view->Run();
    const RunTemperature& temp = run.RunningTemperature();
    Scale scale;
    scale.low = m_seenLow;
    scale.high = m_seenHigh;
    if (temp.HasTolerance()) {
        scale.low = std::min(scale.low, temp.setC - 2 * temp.tolK);
        scale.high = std::max(scale.high, temp.setC + 2 * temp.tolK);
    }
    if (scale.low <= scale.high && scale.high - scale.low < 0.1) {
        scale.low -= 0.05;
        scale.high += 0.05;
    }
    scale.spanMs = std::max<std::int64_t>(1000, m_seenLastMs);
    if (run.IsMeasuring()) {
        scale.spanMs = std::max(scale.spanMs, run.PlannedEnd() - run.StartClock());
    }
    return scale;
}

QRectF CTemperatureStrip::Area() const {
    return QRectF(rect()).adjusted(44, 6, -6, -16);
}

double CTemperatureStrip::X(std::int64_t tMs) const {
    const QRectF area = Area();
    return area.left() +
           static_cast<double>(tMs) / static_cast<double>(m_shown.spanMs) * area.width();
}

void CTemperatureStrip::Refresh() {
    TakeInSamples();
    const Scale scale = CurrentScale();
    if (scale != m_shown || m_seenReplaced != m_shownReplaced) {
        m_shown = scale;
        m_shownCount = m_seenCount;
        m_shownReplaced = m_seenReplaced;
        update();
        return;
    }
    if (m_seenCount == m_shownCount) {
        return;
    }
    // Only the new samples, from the last one drawn; a few pixels more take in the pen's width.
    const auto samples = m_view->Run().Samples();
    const double from = X(samples[m_shownCount - (m_shownCount > 0 ? 1 : 0)].tMs);
    const double to = X(samples[m_seenCount - 1].tMs);
    m_shownCount = m_seenCount;
    update(QRectF(from - 4, 0, to - from + 8, height()).toAlignedRect());
}

void CTemperatureStrip::paintEvent(QPaintEvent* event) {
    TakeInSamples();
    m_shown = CurrentScale();
    m_shownCount = m_seenCount;
    m_shownReplaced = m_seenReplaced;
    QPainter p(this);
    p.fillRect(rect(), palette().base());
    const auto samples = m_view->Run().Samples().first(m_shownCount);
    const RunTemperature& temp = m_view->Run().RunningTemperature();
    const double low = m_shown.low, high = m_shown.high;
    const QRectF area = Area();
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(area);
    if (low > high) {
        p.setPen(palette().color(QPalette::Text));
        p.drawText(area, Qt::AlignCenter, QStringLiteral("No temperature"));
        return;
    }
    const auto y = [&](double c) {
        return area.bottom() - (c - low) / (high - low) * area.height();
    };
    if (temp.HasTolerance()) {
        QRectF band(area.left(), y(temp.setC + temp.tolK), area.width(),
                    y(temp.setC - temp.tolK) - y(temp.setC + temp.tolK));
        p.fillRect(band.intersected(area), QColor(60, 160, 60, 50));
    }
    // The samples whose stretch of the line crosses what is painted, with one on either side.
    const QRect painted = event->rect();
    const auto before = [this](const RunSample& s, double x) { return X(s.tMs) < x; };
    auto first = std::lower_bound(samples.begin(), samples.end(), painted.left() - 3.0, before);
    auto last = std::lower_bound(first, samples.end(), painted.right() + 4.0, before);
    first = first == samples.begin() ? first : first - 1;
    last = last == samples.end() ? last : last + 1;
    QPainterPath path;
    bool drawing = false;
    for (auto it = first; it != last; ++it) {
        if (std::isnan(it->tempC)) {
            drawing = false; // a silent stretch stays a gap
            continue;
        }
        const QPointF point(X(it->tMs), y(it->tempC));
        drawing ? path.lineTo(point) : path.moveTo(point);
        drawing = true;
    }
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(200, 60, 40), 1.5));
    p.drawPath(path);
    p.setPen(palette().color(QPalette::Text));
    const QFontMetrics fm(font());
    DrawText(p, m_high, QString::number(high, 'f', 2), 42, area.top() - 2, Qt::AlignRight);
    DrawText(p, m_low, QString::number(low, 'f', 2), 42, area.bottom() - fm.height() + 2,
             Qt::AlignRight);
    DrawText(p, m_caption,
             QStringLiteral("°C against time, %1")
                 .arg(QString::fromStdString(DurationText(m_shown.spanMs))),
             area.center().x(), area.bottom() + 1, Qt::AlignHCenter);
}

void CTemperatureStrip::DrawText(QPainter& p, QStaticText& text, const QString& value, qreal x,
                                 qreal y, Qt::Alignment align) {
    if (text.text() != value) {
        text.setText(value);
        text.setTextFormat(Qt::PlainText);
        text.prepare(p.transform(), p.font());
    }
    const qreal width = text.size().width();
    const qreal left = align & Qt::AlignRight     ? x - width
                       : align & Qt::AlignHCenter ? x - width / 2
                                                  : x;
    p.drawStaticText(QPointF(left, y), text);
}

CTemperaturePanel::CTemperaturePanel(CVelkView* view, std::unique_ptr<ISerialPort> demoPort,
                                     QWidget* parent)
    : QWidget(parent), m_view(view), m_port(std::move(demoPort)) {
    setObjectName(QStringLiteral("temperaturePanel"));
    m_demo = m_port != nullptr;
    if (m_demo) {
        m_settings.device = "demo";
    } else {
        m_settings = LoadThermometerSettings(*OpenProfile());
        m_port = CreateSerialPort();
        m_port->SetPortOverrides(LoadPortOverrides(*OpenProfile()));
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_now = new QLabel(this);
    m_now->setObjectName(QStringLiteral("temperatureNow"));
    m_now->setWordWrap(true);
    // Two lines, the temperature and the set-point: the column must not squeeze them.
    m_now->setMinimumHeight(2 * m_now->fontMetrics().lineSpacing() + 2);
    m_strip = new CTemperatureStrip(view, this);
    auto* buttons = new QHBoxLayout;
    m_startNow = new QPushButton(QStringLiteral("Start now"), this);
    m_startNow->setObjectName(QStringLiteral("startNow"));
    m_startNow->setToolTip(QStringLiteral("Start the run without waiting for the temperature"));
    auto* settings = new QPushButton(QStringLiteral("Settings…"), this);
    settings->setObjectName(QStringLiteral("temperatureSettings"));
    buttons->addWidget(m_startNow);
    buttons->addWidget(settings);
    layout->addWidget(new CSteadyLabel(m_now, this));
    layout->addWidget(m_strip, 1);
    layout->addLayout(buttons);
    connect(m_startNow, &QPushButton::clicked, this, &CTemperaturePanel::OnStartNow);
    connect(settings, &QPushButton::clicked, this, [this] { EditSettings(); });
    connect(view, &CVelkView::runStateChanged, this, &CTemperaturePanel::Refresh);
    connect(view, &CVelkView::ticked, this, &CTemperaturePanel::Refresh);
    Refresh();
}

// The panel sits in the form's side column and goes after the form's run control, which
// therefore never reads a thermometer that is gone.
CTemperaturePanel::~CTemperaturePanel() = default;

void CTemperaturePanel::Reopen() {
    m_view->Run().SetThermometer(nullptr);
    m_thermometer.reset();
    m_problem.clear();
    if (m_settings.device.empty()) {
        return;
    }
    m_thermometer = std::make_unique<CThermometer>(*m_port, m_settings);
    if (!m_thermometer->Open()) {
        m_problem = QStringLiteral("The thermometer on %1 cannot be opened: %2")
                        .arg(QString::fromStdString(m_settings.device),
                             QString::fromStdString(PortFailureDetail(*m_port)));
        m_thermometer.reset();
        return;
    }
    m_view->Run().SetThermometer(m_thermometer.get());
}

void CTemperaturePanel::Refresh() {
    CRunControl& run = m_view->Run();
    // The thermometer is read while the instrument is connected: its ticks poll it.
    const bool connected = run.IsConnected();
    if (connected && !m_thermometer && m_problem.isEmpty() && !m_settings.device.empty()) {
        Reopen();
    } else if (!connected && m_thermometer) {
        run.SetThermometer(nullptr);
        m_thermometer->Close();
        m_thermometer.reset();
    } else if (!connected) {
        m_problem.clear();
    }
    m_startNow->setEnabled(run.WaitingForTemperature());
    m_now->setText(Text());
    m_strip->Refresh();
}

QString CTemperaturePanel::Text() const {
    const CRunControl& run = m_view->Run();
    if (!m_problem.isEmpty()) {
        return m_problem;
    }
    const std::optional<double> now = run.CurrentTemperature();
    QString text;
    switch (run.CurrentTempSource()) {
    case TempSource::Probe:
        text = now ? QString::fromStdString(TemperatureText(*now))
                   : QStringLiteral("The thermometer is not answering");
        break;
    case TempSource::Typed:
        text = QString::fromStdString(TemperatureText(*now)) + QStringLiteral(" (typed in)");
        break;
    case TempSource::None:
        text = m_settings.device.empty() ? QStringLiteral("No thermometer set up")
                                         : QStringLiteral("Thermometer read once connected");
        break;
    }
    const RunSettings& s = m_view->m_settings;
    if (!std::isnan(s.m_tempSetC)) {
        text += QStringLiteral("\nSet %1 ± %2 °C")
                    .arg(s.m_tempSetC, 0, 'f', 2)
                    .arg(s.m_tempTolK, 0, 'f', 2);
    }
    return text;
}

void CTemperaturePanel::OnStartNow() {
    m_view->Run().StartNow();
    Refresh();
}

void CTemperaturePanel::SetSettings(const ThermometerSettings& settings) {
    m_settings = settings;
    if (m_thermometer) {
        Reopen();
    } else {
        m_problem.clear();
    }
    Refresh();
}

bool CTemperaturePanel::EditSettings() {
    CTemperatureDlg dlg(m_settings, m_view->m_settings, this);
    if (dlg.exec() != QDialog::Accepted) {
        return false;
    }
    ThermometerSettings thermometer = m_settings;
    dlg.Take(thermometer, m_view->m_settings);
    {
        auto profile = OpenProfile();
        StoreRunSettings(*profile, m_view->m_settings);
        if (!m_demo) {
            StoreThermometerSettings(*profile, thermometer);
        }
    }
    SetSettings(thermometer);
    return true;
}

CTemperatureDlg::CTemperatureDlg(const ThermometerSettings& thermometer, const RunSettings& run,
                                 QWidget* parent)
    : QDialog(parent), m_thermometer(thermometer), m_run(run) {
    setObjectName(QStringLiteral("temperatureDlg"));
    setWindowTitle(QStringLiteral("Temperature"));
    auto* form = new QFormLayout;
    m_device = Field("device", QString::fromStdString(thermometer.device));
    m_device->setPlaceholderText(QStringLiteral("COM3 or /dev/ttyUSB1; empty: none"));
    m_baud = Field("baud", QString::number(thermometer.line.baudRate));
    m_frame = Field("frame", FrameText(thermometer.line));
    m_query = Field("query", QString::fromStdString(EscapeQuery(thermometer.query)));
    m_pattern = Field("pattern", QString::fromStdString(thermometer.pattern));
    m_pattern->setPlaceholderText(QStringLiteral("empty: the first number of the answer"));
    m_interval = Field("interval", Number(thermometer.intervalMs / 1000.0));
    m_timeout = Field("timeout", Number(thermometer.timeoutMs / 1000.0));
    m_set = Field("setPoint", Number(run.m_tempSetC));
    m_set->setPlaceholderText(QStringLiteral("none"));
    m_tol = Field("tolerance", Number(run.m_tempTolK));
    m_wait = Field("wait", Number(run.m_tempWaitS));
    m_typed = Field("typed", Number(run.m_tempTypedC));
    m_typed->setPlaceholderText(QStringLiteral("none"));
    form->addRow(QStringLiteral("Thermometer port:"), m_device);
    form->addRow(QStringLiteral("Baud:"), m_baud);
    form->addRow(QStringLiteral("Data bits, parity, stop bits:"), m_frame);
    form->addRow(QStringLiteral("Query:"), m_query);
    form->addRow(QStringLiteral("Answer pattern:"), m_pattern);
    form->addRow(QStringLiteral("Interval (s):"), m_interval);
    form->addRow(QStringLiteral("Time-out (s):"), m_timeout);
    form->addRow(QStringLiteral("Set-point (°C):"), m_set);
    form->addRow(QStringLiteral("Tolerance (K):"), m_tol);
    form->addRow(QStringLiteral("Steady before Start (s):"), m_wait);
    form->addRow(QStringLiteral("Measured by hand (°C):"), m_typed);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

QLineEdit* CTemperatureDlg::Field(const char* name, const QString& text) {
    auto* edit = new QLineEdit(text, this);
    edit->setObjectName(QString::fromLatin1(name));
    return edit;
}

bool CTemperatureDlg::Take(ThermometerSettings& thermometer, RunSettings& run) {
    const auto fail = [this](QLineEdit* field, const QString& why) {
        VelkMessageBox(this, why, MsgButtons::Ok, MsgIcon::Exclamation);
        field->setFocus();
        field->selectAll();
        return false;
    };
    // An empty field is "none" where none is allowed.
    const auto number = [](QLineEdit* field) -> std::optional<double> {
        const QString t = field->text().trimmed();
        if (t.isEmpty()) {
            return std::nan("");
        }
        return ParseNumber(t.toStdString());
    };
    ThermometerSettings t = m_thermometer;
    RunSettings r = m_run;
    t.device = m_device->text().trimmed().toStdString();
    const std::optional<double> baud = ParseNumber(m_baud->text().trimmed().toStdString());
    if (!baud || *baud < 50 || *baud > 4000000 || *baud != std::floor(*baud)) {
        return fail(m_baud, QStringLiteral("Please enter a baud rate such as 9600."));
    }
    t.line.baudRate = static_cast<std::uint32_t>(*baud);
    const std::optional<LineSettings> line = ParseFrame(m_frame->text(), t.line);
    if (!line) {
        return fail(m_frame, QStringLiteral("Please enter the frame as 8N1, 7E1, 8N2..."));
    }
    t.line = *line;
    const std::optional<std::string> query = UnescapeQuery(m_query->text().toStdString());
    if (!query) {
        return fail(m_query, QStringLiteral("The query has a broken escape (\\r, \\n, \\xHH)."));
    }
    t.query = *query;
    t.pattern = m_pattern->text().toStdString();
    const std::optional<double> interval = number(m_interval);
    const std::optional<double> timeout = number(m_timeout);
    if (!interval || !timeout || std::isnan(*interval) || std::isnan(*timeout)) {
        return fail(interval && !std::isnan(*interval) ? m_timeout : m_interval,
                    QStringLiteral("Please enter a number of seconds."));
    }
    t.intervalMs = static_cast<int>(std::lround(*interval * 1000.0));
    t.timeoutMs = static_cast<int>(std::lround(*timeout * 1000.0));
    if (const std::string why = CheckThermometerSettings(t); !why.empty()) {
        return fail(m_query, QString::fromStdString(why));
    }
    const struct {
        QLineEdit* field;
        double RunSettings::*value;
        ValueRange range;
        bool noneAllowed;
    } numbers[] = {
        {m_set, &RunSettings::m_tempSetC, kTempRange, true},
        {m_tol, &RunSettings::m_tempTolK, kTempToleranceRange, false},
        {m_wait, &RunSettings::m_tempWaitS, kTempWaitRange, false},
        {m_typed, &RunSettings::m_tempTypedC, kTempRange, true},
    };
    for (const auto& n : numbers) {
        const std::optional<double> v = number(n.field);
        if (!v || (std::isnan(*v) ? !n.noneAllowed : !n.range.Contains(*v))) {
            return fail(n.field,
                        QStringLiteral("Please enter a number between %1 and %2%3.")
                            .arg(n.range.low)
                            .arg(n.range.high)
                            .arg(n.noneAllowed ? QStringLiteral(", or nothing") : QString()));
        }
        r.*n.value = *v;
    }
    thermometer = t;
    run = r;
    return true;
}

void CTemperatureDlg::accept() {
    ThermometerSettings t;
    RunSettings r;
    if (Take(t, r)) {
        QDialog::accept();
    }
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "TrendsDlg.h"

#include "ArchiveStore.h"
#include "FlowCurvePlot.h"
#include "PainterSurface.h"
#include "Prompts.h"
#include "ReportModel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Okabe-Ito, as the flow-curve plot: the runs blue, the runs outside vermilion, the control
// limits the plot's sky blue and the method's limits its orange.
constexpr ChartColor kRunColor = ChartRgb(0x00, 0x72, 0xb2);
constexpr ChartColor kMeanColor = ChartRgb(0, 0, 0);
constexpr ChartColor kControlColor = ChartRgb(0x56, 0xb4, 0xe9);
constexpr ChartColor kLimitColor = ChartRgb(0xe6, 0x9f, 0x00);
constexpr int kClickReach = 8; // pixels

constexpr double kMsPerDay = 86400000.0;

QString Number(std::optional<double> value) {
    return value ? QString::fromStdString(FormatDigits(*value, kResultDigits))
                 : QStringLiteral("–");
}

} // namespace

QString TrendFiguresText(const Trend& t) {
    if (t.n == 0) {
        return QObject::tr("No run of %1 has a value of %2 in these days.")
            .arg(t.methodName, t.result);
    }
    const QString unit = t.unit.isEmpty() ? QString() : " " + t.unit;
    QStringList parts;
    parts << QObject::tr("n = %1").arg(t.n) << QObject::tr("mean %1%2").arg(Number(t.mean), unit)
          << QObject::tr("SD %1").arg(Number(t.sd));
    if (t.sigma) {
        parts << QObject::tr("σ %1 (%2)")
                     .arg(Number(t.sigma), t.estimate == SigmaEstimate::MovingRange
                                               ? QObject::tr("mean moving range / 1.128")
                                               : QObject::tr("standard deviation"))
              << QObject::tr("control limits %1 to %2")
                     .arg(Number(t.lowerControl), Number(t.upperControl));
    }
    if (t.low || t.high) {
        parts << QObject::tr("limits %1 to %2").arg(Number(t.low), Number(t.high));
    }
    const auto outsideLimits = std::count_if(t.points.begin(), t.points.end(),
                                             [](const TrendPoint& p) { return p.outsideLimits; });
    const auto outsideControl = std::count_if(t.points.begin(), t.points.end(),
                                              [](const TrendPoint& p) { return p.outsideControl; });
    parts << QObject::tr("%1 outside the limits, %2 outside the control limits")
                 .arg(outsideLimits)
                 .arg(outsideControl);
    return parts.join(QStringLiteral(" · "));
}

CTrendChart::CTrendChart(QWidget* parent) : QWidget(parent) {
    setMinimumSize(480, 300);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CTrendChart::SetTrend(const Trend& trend) {
    m_trend = trend;
    m_chart.reset();
    m_x.clear();
    m_y.clear();
    m_outX.clear();
    m_outY.clear();
    m_origin = trend.points.empty() ? QDateTime() : trend.points.front().startedUtc;
    for (const TrendPoint& p : trend.points) {
        const double x = static_cast<double>(m_origin.msecsTo(p.startedUtc)) / kMsPerDay;
        m_x.push_back(x);
        m_y.push_back(p.value);
        if (p.outsideLimits || p.outsideControl) {
            m_outX.push_back(x);
            m_outY.push_back(p.value);
        }
    }
    // The lines run across the runs' days; one run still gets a day's width.
    const double last = m_x.empty() ? 1.0 : std::max(m_x.back(), 1.0);
    m_lineX = {0.0, last};
    const auto line = [](std::optional<double> v) {
        return v ? std::vector<double>{*v, *v} : std::vector<double>{};
    };
    m_mean = line(trend.mean);
    m_lcl = line(trend.lowerControl);
    m_ucl = line(trend.upperControl);
    m_low = line(trend.low);
    m_high = line(trend.high);
    update();
}

void CTrendChart::Draw(QImage& image) {
    image.fill(Qt::white);
    QPainter painter(&image);
    CPainterSurface surface(painter);
    m_chart.emplace(surface, ChartRect{0, 0, image.width(), image.height()});
    CChart& c = *m_chart;
    c.m_dpiScale = m_scale * logicalDpiX() / 96.0;
    c.m_xTitle = m_origin.isValid()
                     ? tr("days since %1 (UTC)")
                           .arg(m_origin.toString(QStringLiteral("yyyy-MM-dd HH:mm")))
                           .toStdString()
                     : std::string("days");
    c.m_yTitle = (m_trend.result + (m_trend.unit.isEmpty() ? QString() : " [" + m_trend.unit + "]"))
                     .toStdString();
    const auto add = [&](const std::vector<double>& x, const std::vector<double>& y,
                         const ChartLook& look) {
        if (y.empty()) {
            return;
        }
        c.AddSeries(static_cast<int>(y.size()), x.data(), y.data(), 0, kChartDouble, kChartDouble,
                    1, 1, nullptr, nullptr);
        c.SetLook(c.m_seriesCount - 1, look);
    };
    ChartLook lineLook;
    lineLook.marks = false;
    lineLook.line = true;
    ChartLook limits = lineLook;
    limits.color = kLimitColor;
    limits.name = "limits";
    add(m_lineX, m_low, limits);
    limits.name = m_low.empty() ? "limits" : nullptr;
    add(m_lineX, m_high, limits);
    ChartLook control = lineLook;
    control.color = kControlColor;
    control.name = "mean ± 3σ";
    add(m_lineX, m_lcl, control);
    control.name = nullptr;
    add(m_lineX, m_ucl, control);
    ChartLook mean = lineLook;
    mean.color = kMeanColor;
    mean.name = "mean";
    add(m_lineX, m_mean, mean);
    ChartLook runs;
    runs.color = kRunColor;
    runs.shape = ChartShape::Circle;
    runs.line = true;
    runs.name = "runs";
    add(m_x, m_y, runs);
    ChartLook out;
    out.color = kOutOfRangeColor;
    out.shape = ChartShape::Diamond;
    out.name = "outside";
    add(m_outX, m_outY, out);
    if (c.m_seriesCount == 0) {
        c.m_axesWithoutSeries = true;
        c.m_knownExtents = ChartView{};
        c.m_note = tr("No runs to show.").toStdString();
    }
    if (c.Draw() != 1) {
        m_chart.reset();
    }
}

void CTrendChart::paintEvent(QPaintEvent*) {
    m_scale = devicePixelRatioF();
    QImage image(static_cast<int>(std::lround(width() * m_scale)),
                 static_cast<int>(std::lround(height() * m_scale)), QImage::Format_RGB32);
    Draw(image);
    image.setDevicePixelRatio(m_scale);
    QPainter(this).drawImage(QPoint(0, 0), image);
}

std::optional<QPoint> CTrendChart::PointAt(int i) const {
    if (!m_chart || i < 0 || i >= static_cast<int>(m_x.size())) {
        return std::nullopt;
    }
    const auto k = static_cast<std::size_t>(i);
    return QPoint(static_cast<int>(std::lround(m_chart->XToPixel(m_x[k]) / m_scale)),
                  static_cast<int>(std::lround(m_chart->YToPixel(m_y[k]) / m_scale)));
}

std::optional<qint64> CTrendChart::RunAt(QPoint pos) const {
    std::optional<qint64> best;
    int bestDistance = kClickReach * kClickReach + 1;
    for (int i = 0; i < static_cast<int>(m_x.size()); ++i) {
        const std::optional<QPoint> at = PointAt(i);
        if (!at) {
            return std::nullopt;
        }
        const QPoint d = *at - pos;
        const int distance = d.x() * d.x() + d.y() * d.y();
        if (distance < bestDistance) {
            bestDistance = distance;
            best = m_trend.points[static_cast<std::size_t>(i)].id;
        }
    }
    return best;
}

void CTrendChart::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        if (const std::optional<qint64> id = RunAt(event->position().toPoint())) {
            emit runClicked(*id);
            return;
        }
    }
    QWidget::mousePressEvent(event);
}

CTrendsDlg::CTrendsDlg(CArchiveStore& store, const QString& method, QWidget* parent)
    : QDialog(parent), m_store(store) {
    setWindowTitle(tr("Trends"));
    auto* layout = new QVBoxLayout(this);
    auto* choices = new QHBoxLayout;
    m_methodCombo = new QComboBox(this);
    m_resultCombo = new QComboBox(this);
    m_sigmaCombo = new QComboBox(this);
    m_sigmaCombo->addItem(tr("σ from the moving range"),
                          QString::fromLatin1(SigmaEstimateName(SigmaEstimate::MovingRange)));
    m_sigmaCombo->addItem(tr("σ from the standard deviation"),
                          QString::fromLatin1(SigmaEstimateName(SigmaEstimate::StandardDeviation)));
    m_sigmaCombo->setToolTip(
        tr("Moving range: the mean difference of consecutive runs / 1.128; a drift between "
           "runs does not widen the limits meant to show it. Standard deviation: of all values."));
    auto* methodLabel = new QLabel(tr("&Method:"), this);
    methodLabel->setBuddy(m_methodCombo);
    auto* resultLabel = new QLabel(tr("&Result:"), this);
    resultLabel->setBuddy(m_resultCombo);
    choices->addWidget(methodLabel);
    choices->addWidget(m_methodCombo, 1);
    choices->addWidget(resultLabel);
    choices->addWidget(m_resultCombo, 1);
    choices->addWidget(m_sigmaCombo);
    m_dateCheck = new QCheckBox(tr("&Started from"), this);
    m_fromEdit = new QDateEdit(QDate::currentDate().addYears(-1), this);
    m_untilEdit = new QDateEdit(QDate::currentDate(), this);
    for (QDateEdit* edit : {m_fromEdit, m_untilEdit}) {
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        edit->setEnabled(false);
    }
    choices->addWidget(m_dateCheck);
    choices->addWidget(m_fromEdit);
    choices->addWidget(new QLabel(tr("to"), this));
    choices->addWidget(m_untilEdit);
    layout->addLayout(choices);

    m_chart = new CTrendChart(this);
    m_chart->setToolTip(tr("Click a run to open it"));
    layout->addWidget(m_chart, 1);
    m_figures = new QLabel(this);
    m_figures->setWordWrap(true);
    m_figures->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_figures);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    layout->addWidget(buttons);
    resize(960, 600);

    if (const auto methods = m_store.ListMethods()) {
        for (const Method& m : *methods) {
            const QString name = QString::fromStdString(m.name);
            QStringList results;
            for (const ResultDefinition& r : m.results) {
                results << QString::fromStdString(r.name);
            }
            m_methodCombo->addItem(name, results);
        }
    }
    const int chosen = m_methodCombo->findText(method);
    m_methodCombo->setCurrentIndex(chosen >= 0 ? chosen : 0);
    FillResults();

    connect(m_methodCombo, &QComboBox::currentIndexChanged, this, [this] {
        FillResults();
        Reload();
    });
    for (QComboBox* combo : {m_resultCombo, m_sigmaCombo}) {
        connect(combo, &QComboBox::currentIndexChanged, this, [this] { Reload(); });
    }
    connect(m_dateCheck, &QCheckBox::toggled, this, [this](bool on) {
        m_fromEdit->setEnabled(on);
        m_untilEdit->setEnabled(on);
        Reload();
    });
    connect(m_fromEdit, &QDateEdit::dateChanged, this, [this] { Reload(); });
    connect(m_untilEdit, &QDateEdit::dateChanged, this, [this] { Reload(); });
    connect(m_chart, &CTrendChart::runClicked, this, &CTrendsDlg::OpenRun);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    Reload();
}

void CTrendsDlg::FillResults() {
    const QSignalBlocker quiet(m_resultCombo);
    m_resultCombo->clear();
    m_resultCombo->addItems(m_methodCombo->currentData().toStringList());
}

bool CTrendsDlg::Reload() {
    if (m_methodCombo->count() == 0 || m_resultCombo->count() == 0) {
        m_chart->SetTrend({});
        m_figures->setText(tr("The archive holds no method with results yet."));
        return true;
    }
    TrendQuery query;
    query.method = m_methodCombo->currentText();
    query.result = m_resultCombo->currentText();
    query.estimate = ParseSigmaEstimate(m_sigmaCombo->currentData().toString())
                         .value_or(SigmaEstimate::MovingRange);
    if (m_dateCheck->isChecked()) {
        // The user's days, both included, as UTC bounds.
        query.fromUtc = m_fromEdit->date().startOfDay().toUTC();
        query.untilUtc = m_untilEdit->date().addDays(1).startOfDay().toUTC();
    }
    const std::optional<Trend> trend = m_store.LoadTrend(query);
    if (!trend) {
        m_chart->SetTrend({});
        m_figures->setText(m_store.LastError());
        VelkMessageBox(this, tr("The trend cannot be read from the archive."), MsgButtons::Ok,
                       MsgIcon::Error, m_store.LastError());
        return false;
    }
    m_chart->SetTrend(*trend);
    m_figures->setText(TrendFiguresText(*trend));
    return true;
}

bool CTrendsDlg::OpenRun(qint64 id) {
    const std::optional<RunData> run = m_store.LoadRun(id);
    if (!run) {
        VelkMessageBox(this, tr("The run cannot be read from the archive."), MsgButtons::Ok,
                       MsgIcon::Error, m_store.LastError());
        return false;
    }
    emit runOpened(*run);
    return true;
}

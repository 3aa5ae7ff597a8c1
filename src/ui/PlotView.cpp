// SPDX-License-Identifier: GPL-3.0-or-later
#include "PlotView.h"

#include "Conversion.h"
#include "PainterSurface.h"

#include <QContextMenuEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QRubberBand>
#if VELK_HAVE_SVG
#include <QSvgGenerator>
#endif
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

static_assert(kFlowTauOutOfRange == kTauOutOfRange && kFlowDOutOfRange == kDOutOfRange);

namespace {

// A hover finds a point this many pixels (at 96 dpi) from the mouse.
constexpr int kHoverReach = 8;
// One wheel notch zooms by this factor.
constexpr double kWheelZoom = 1.25;

QString Number(double v) {
    return QString::number(v, 'g', 4);
}

} // namespace

std::optional<PlotFileFormat> PlotFileFormatOf(const QString& path) {
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == QLatin1String("png")) {
        return PlotFileFormat::Png;
    }
    if (ext == QLatin1String("svg")) {
        return PlotFileFormat::Svg;
    }
    if (ext == QLatin1String("pdf")) {
        return PlotFileFormat::Pdf;
    }
    return std::nullopt;
}

CPlotView::CPlotView(QWidget* parent) : QWidget(parent) {
    // The picture covers the whole widget; nothing beneath needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    // Home resets the view; clicks leave the focus where the operator was typing.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setToolTip({});
}

CPlotView::~CPlotView() = default;

QSize CPlotView::sizeHint() const {
    // The plot of the form's fixed layout, with the picture's margins.
    return {577, 397};
}

QSize CPlotView::minimumSizeHint() const {
    return {200, 140};
}

void CPlotView::Redraw() {
    m_canvas.Invalidate();
    update();
}

void CPlotView::ResetView() {
    Plot().ResetView();
    Redraw();
}

bool CPlotView::AddOverlay(const QString& name, std::vector<double> d, std::vector<double> tau) {
    const auto& overlays = Plot().Overlays();
    // A colour no shown overlay has, so a removal and an addition never give two alike.
    int k = 0;
    while (k < kFlowMaxOverlays &&
           std::any_of(overlays.begin(), overlays.end(),
                       [k](const FlowCurveOverlay& o) { return o.color == OverlayColor(k); })) {
        ++k;
    }
    FlowCurveOverlay overlay;
    overlay.name = name.toStdString();
    overlay.color = OverlayColor(k);
    overlay.d = std::move(d);
    overlay.tau = std::move(tau);
    if (!Plot().AddOverlay(std::move(overlay))) {
        return false;
    }
    Redraw();
    return true;
}

void CPlotView::RemoveOverlay(int index) {
    Plot().RemoveOverlay(index);
    Redraw();
}

std::optional<int> CPlotView::OverlayAt(QPoint pos) const {
    const CChart* chart = Plot().Chart();
    if (!chart) {
        return std::nullopt;
    }
    const QPoint p = ToImage(pos);
    // The overlays are the chart's first series.
    const int series = chart->LegendHit(p.x(), p.y());
    if (series < 0 || series >= static_cast<int>(Plot().Overlays().size())) {
        return std::nullopt;
    }
    return series;
}

std::unique_ptr<QMenu> CPlotView::ContextMenuAt(QPoint pos) {
    const std::optional<int> overlay = OverlayAt(pos);
    if (!overlay) {
        return nullptr;
    }
    auto menu = std::make_unique<QMenu>(this);
    const QString name = QString::fromStdString(Plot().Overlays()[*overlay].name);
    QAction* remove = menu->addAction(QStringLiteral("Remove \"%1\"").arg(name));
    const int index = *overlay;
    connect(remove, &QAction::triggered, this, [this, index] { RemoveOverlay(index); });
    return menu;
}

void CPlotView::contextMenuEvent(QContextMenuEvent* event) {
    if (std::unique_ptr<QMenu> menu = ContextMenuAt(event->pos())) {
        menu->exec(event->globalPos());
    }
}

double CPlotView::ImageScale() const {
    return devicePixelRatioF();
}

QPoint CPlotView::ToImage(QPointF pos) const {
    const double s = ImageScale();
    return {static_cast<int>(std::lround(pos.x() * s)), static_cast<int>(std::lround(pos.y() * s))};
}

QString CPlotView::HoverTextAt(QPoint pos) const {
    const QPoint p = ToImage(pos);
    const int reach = static_cast<int>(std::lround(kHoverReach * ImageScale()));
    const std::optional<FlowCurveHit> hit = Plot().HitTest(p.x(), p.y(), reach);
    if (!hit) {
        return {};
    }
    const UnitChoice& units = Plot().Units();
    const ShownValue tau = InUnits(hit->tau, "Pa", units);
    const ShownValue ratio = InUnits(hit->ratio, "Pa·s", units);
    QString text = QStringLiteral("D = %1 1/s, τ = %2 %3, τ/D = %4 %5")
                       .arg(Number(hit->d), Number(tau.value), QString::fromStdString(tau.unit),
                            Number(ratio.value), QString::fromStdString(ratio.unit));
    if (hit->outOfRange != 0) {
        // The values are the range's limit: the reading says only that the true one is beyond.
        text = QStringLiteral("out of range (%1): ")
                   .arg(hit->outOfRange == kFlowDOutOfRange     ? QStringLiteral("D")
                        : hit->outOfRange == kFlowTauOutOfRange ? QStringLiteral("τ")
                                                                : QStringLiteral("τ and D")) +
               text;
    }
    if (hit->overlay >= 0) {
        text =
            QString::fromStdString(Plot().Overlays()[static_cast<std::size_t>(hit->overlay)].name) +
            QStringLiteral(": ") + text;
    }
    return text;
}

void CPlotView::SetHover(const QString& text) {
    if (text == m_hoverText) {
        return;
    }
    m_hoverText = text;
    emit hoverChanged(text);
}

void CPlotView::paintEvent(QPaintEvent* event) {
    ++m_paints;
    if (m_sync) {
        m_sync(Plot());
    }
    const double s = ImageScale();
    const QSize size(static_cast<int>(std::lround(width() * s)),
                     static_cast<int>(std::lround(height() * s)));
    const QImage& image = m_canvas.Update(size, s * logicalDpiX() / 96.0);
    QPainter painter(this);
    // Only the part asked for: a neighbour's repaint must not cost the whole picture.
    const QRectF target = QRectF(event->rect());
    const QRectF source(target.x() * s, target.y() * s, target.width() * s, target.height() * s);
    painter.drawImage(target, image, source);
}

void CPlotView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    if (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) {
        m_bandIsRange = !(event->modifiers() & Qt::ShiftModifier);
        m_bandFrom = event->position().toPoint();
        if (!m_band) {
            m_band = new QRubberBand(QRubberBand::Rectangle, this);
        }
        m_band->setGeometry(QRect(m_bandFrom, QSize()));
        m_band->show();
        return;
    }
    m_dragFrom = event->position().toPoint();
}

void CPlotView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (m_band && m_band->isVisible()) {
        QRect band = QRect(m_bandFrom, pos).normalized();
        if (m_bandIsRange) {
            // A range of D: the whole height, as the fit takes every tau within it.
            band.setTop(0);
            band.setBottom(height() - 1);
        }
        m_band->setGeometry(band);
        return;
    }
    if (m_dragFrom) {
        const QPoint from = ToImage(*m_dragFrom);
        const QPoint to = ToImage(pos);
        if (Plot().PanBy(to.x() - from.x(), to.y() - from.y())) {
            m_dragFrom = pos;
            Redraw();
        }
        return;
    }
    const QString text = HoverTextAt(pos);
    SetHover(text);
    if (text.isEmpty()) {
        QToolTip::hideText();
    } else {
        QToolTip::showText(event->globalPosition().toPoint(), text, this);
    }
}

void CPlotView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    if (m_band && m_band->isVisible()) {
        m_band->hide();
        const QRect box = QRect(m_bandFrom, event->position().toPoint()).normalized();
        const QPoint a = ToImage(box.topLeft());
        const QPoint b = ToImage(box.bottomRight());
        if (m_bandIsRange) {
            const CChart* chart = Plot().Chart();
            if (chart != nullptr && b.x() - a.x() >= 2) {
                // D below 0 is no shear rate to fit from: the range starts at 0 then.
                const double low = std::max(chart->PixelToX(a.x()), 0.0);
                const double high = chart->PixelToX(b.x());
                if (std::isfinite(low) && std::isfinite(high) && high > low) {
                    emit fitRangeDragged(low, high);
                }
            }
            return;
        }
        if (Plot().ZoomTo(ChartRect{a.x(), a.y(), b.x(), b.y()})) {
            Redraw();
        }
        return;
    }
    m_dragFrom.reset();
}

void CPlotView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_dragFrom.reset();
        ResetView();
    }
}

void CPlotView::wheelEvent(QWheelEvent* event) {
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0) {
        event->ignore();
        return;
    }
    const QPoint p = ToImage(event->position());
    if (Plot().ZoomAbout(p.x(), p.y(), std::pow(kWheelZoom, notches))) {
        Redraw();
    }
    event->accept();
}

void CPlotView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Home) {
        ResetView();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CPlotView::leaveEvent(QEvent* event) {
    SetHover({});
    QWidget::leaveEvent(event);
}

void CPlotView::Render(QPainter& painter, QSize size, double dpiScale) const {
    // A copy, so the picture on screen and its kept state stay as they are.
    CFlowCurvePlot plot = Plot();
    CPainterSurface dc(painter);
    painter.fillRect(QRect(QPoint(0, 0), size), Qt::white);
    const ChartRect rect = ChartRectInPicture(size.width(), size.height());
    if (!plot.Draw(dc, rect, dpiScale)) {
        dc.Rectangle(rect.left, rect.top, rect.right + 1, rect.bottom + 1);
    }
}

bool CPlotView::Export(const QString& path, QSize size, QString* error) const {
    const std::optional<PlotFileFormat> format = PlotFileFormatOf(path);
    auto fail = [error](const QString& why) {
        if (error) {
            *error = why;
        }
        return false;
    };
    if (!format) {
        return fail(QStringLiteral("Choose a file name ending in .png, .svg or .pdf."));
    }
    if (size.width() < 100 || size.height() < 100) {
        return fail(QStringLiteral("The picture must be at least 100 × 100 pixels."));
    }
    switch (*format) {
    case PlotFileFormat::Png: {
        QImage image = CreateChartImage(size.width(), size.height());
        {
            QPainter painter(&image);
            Render(painter, size, 1.0);
        }
        if (!image.save(path, "PNG")) {
            return fail(QStringLiteral("Could not write %1.").arg(path));
        }
        return true;
    }
    case PlotFileFormat::Svg: {
#if !VELK_HAVE_SVG
        return fail(QStringLiteral("This build of Velk cannot write SVG; choose .png or .pdf."));
#else
        QSvgGenerator svg;
        svg.setFileName(path);
        svg.setSize(size);
        svg.setViewBox(QRect(QPoint(0, 0), size));
        svg.setResolution(96);
        svg.setTitle(QStringLiteral("Flow curve"));
        QPainter painter;
        if (!painter.begin(&svg)) {
            return fail(QStringLiteral("Could not write %1.").arg(path));
        }
        Render(painter, size, 1.0);
        return painter.end();
#endif
    }
    case PlotFileFormat::Pdf: {
        QPdfWriter pdf(path);
        pdf.setResolution(96);
        // One page the size of the picture: a point is 1/72 inch, a pixel 1/96.
        pdf.setPageLayout(QPageLayout(QPageSize(QSizeF(size.width() * 0.75, size.height() * 0.75),
                                                QPageSize::Point, QString(), QPageSize::ExactMatch),
                                      QPageLayout::Portrait, QMarginsF()));
        QPainter painter;
        if (!painter.begin(&pdf)) {
            return fail(QStringLiteral("Could not write %1.").arg(path));
        }
        Render(painter, size, 1.0);
        return painter.end();
    }
    }
    return false;
}

void CPlotView::Print(QPagedPaintDevice& printer, const QString& caption) const {
    QPainter painter;
    if (!painter.begin(&printer)) {
        return;
    }
    // Laid out at 96 dpi on the page's printable area, then scaled to the printer's dots. A
    // landscape page is about 1000 such units wide: at the screen's scale the labels would come
    // out at 9 points, so text and marks are drawn half as large again.
    constexpr double kPaperScale = 1.5;
    const QRect page = painter.viewport();
    const double toPixels = 96.0 / printer.logicalDpiX();
    painter.scale(1.0 / toPixels, 1.0 / toPixels);
    const int width = static_cast<int>(page.width() * toPixels);
    int top = 0;
    if (!caption.isEmpty()) {
        QFont font = painter.font();
        font.setPixelSize(static_cast<int>(12 * kPaperScale + 0.5));
        painter.setFont(font);
        const int height = painter.fontMetrics().height();
        painter.drawText(QRect(0, 0, width, height), Qt::AlignLeft | Qt::AlignVCenter, caption);
        top = height + height / 2;
    }
    const QSize size(width, static_cast<int>(std::min(page.height() * toPixels - top,
                                                      page.width() * toPixels * 3 / 4)));
    painter.translate(0, top);
    Render(painter, size, kPaperScale);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReportPage.h"

#include "AtomicFile.h"
#include "FlowCurvePlot.h"
#include "PainterSurface.h"
#include "VelkVersion.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// The page is laid out in 1/96 inch units and scaled to the device.
constexpr double kUnitsPerInch = 96.0;
constexpr double kMargin = 54.0;
constexpr double kBody = 11.0; // pixel height of body text
constexpr double kLine = 16.0; // body line pitch
constexpr double kPlotHeight = 330.0;
const QColor kInk(0x20, 0x20, 0x20);
const QColor kMuted(0x60, 0x60, 0x60);
const QColor kRule(0xb0, 0xb0, 0xb0);

QFont Font(double pixels, bool bold = false) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(static_cast<int>(std::lround(pixels)));
    font.setBold(bold);
    // Without shaping there are no ligatures: "fi" stays two letters for search and copy.
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

QString Q(const std::string& text) {
    return QString::fromUtf8(text.c_str());
}

// Draws text in a column of width w at (x, y = top), wrapped; returns the height taken.
double Paragraph(QPainter& p, double x, double y, double w, const QString& text,
                 Qt::Alignment align = Qt::AlignLeft) {
    const QRectF box(x, y, w, 1000.0);
    QRectF used;
    p.drawText(box, static_cast<int>(align | Qt::AlignTop | Qt::TextWordWrap), text, &used);
    return std::max(used.height(), kLine);
}

double Heading(QPainter& p, double x, double y, double w, const QString& text) {
    y += 8.0;
    p.setFont(Font(13.0, true));
    p.setPen(kInk);
    p.drawText(QRectF(x, y, w, 20.0), Qt::AlignLeft | Qt::AlignTop, text);
    y += 19.0;
    p.setPen(QPen(kRule, 0.75));
    p.drawLine(QPointF(x, y), QPointF(x + w, y));
    return y + 5.0;
}

// Label/value pairs in two aligned columns; the notes span both below them.
double Details(QPainter& p, double x, double y, double w, const ReportModel& run) {
    std::vector<std::pair<std::string, std::string>> rows = DetailRows(run);
    std::string notes;
    std::erase_if(rows, [&notes](const auto& row) {
        if (row.first == "Notes") {
            notes = row.second;
            return true;
        }
        return row.first == "Sample"; // the title carries it
    });
    const double gap = 24.0;
    const double colW = (w - gap) / 2.0;
    const double labelW = 112.0;
    const std::size_t half = (rows.size() + 1) / 2;
    double bottom = y;
    for (int col = 0; col < 2; ++col) {
        double cy = y;
        const double cx = x + col * (colW + gap);
        for (std::size_t i = col == 0 ? 0 : half; i < (col == 0 ? half : rows.size()); ++i) {
            p.setFont(Font(kBody, true));
            p.setPen(kMuted);
            p.drawText(QRectF(cx, cy, labelW, kLine), Qt::AlignLeft | Qt::AlignTop,
                       Q(rows[i].first));
            p.setFont(Font(kBody));
            p.setPen(kInk);
            cy += Paragraph(p, cx + labelW, cy, colW - labelW, Q(rows[i].second));
        }
        bottom = std::max(bottom, cy);
    }
    if (!notes.empty()) {
        p.setFont(Font(kBody, true));
        p.setPen(kMuted);
        p.drawText(QRectF(x, bottom, labelW, kLine), Qt::AlignLeft | Qt::AlignTop,
                   QStringLiteral("Notes"));
        p.setFont(Font(kBody));
        p.setPen(kInk);
        bottom += Paragraph(p, x + labelW, bottom, w - labelW, Q(notes));
    }
    return bottom;
}

// The flow curve with the shown fit through the fitted range, as vectors.
void Plot(QPainter& p, const QRectF& area, const ReportModel& run, const ReportAnalysis& ra,
          const std::vector<double>& ratio) {
    const int count = static_cast<int>(std::min(run.d.size(), run.tau.size()));
    CFlowCurvePlot plot;
    plot.SetSamples(run.d.data(), run.tau.data(), ratio.data(), count);
    plot.SetMode(kPlotTau);
    if (ra.shown != nullptr) {
        double lo = INFINITY, hi = -INFINITY;
        for (int i = 0; i < count; ++i) {
            const double d = run.d[static_cast<std::size_t>(i)];
            if (d > 0.0 && std::isfinite(d)) {
                lo = std::min(lo, d);
                hi = std::max(hi, d);
            }
        }
        if (lo < hi) {
            std::vector<double> fd, ft;
            constexpr int kFitPoints = 200;
            for (int i = 0; i <= kFitPoints; ++i) {
                fd.push_back(lo + (hi - lo) * i / kFitPoints);
                ft.push_back(EvaluateFlowModel(*ra.shown, fd.back()));
            }
            plot.SetFit(std::move(fd), std::move(ft), std::string(ra.shown->Name()) + " model");
        }
    }
    // Drawn at twice the unit resolution so the chart's whole-pixel positions are fine on paper.
    constexpr double kFine = 2.0;
    p.save();
    p.scale(1.0 / kFine, 1.0 / kFine);
    CPainterSurface surface(p);
    const ChartRect rect{
        static_cast<int>(area.left() * kFine), static_cast<int>(area.top() * kFine),
        static_cast<int>(area.right() * kFine), static_cast<int>(area.bottom() * kFine)};
    plot.Draw(surface, rect, kFine);
    p.restore();
}

// The fit table: one line per parameter, the shown model's lines bold. The viscosity curves are
// listed when one of them is shown or best; the others are named below the table, so that four
// more models of up to five parameters do not push the warnings off the page.
double FitTable(QPainter& p, double x, double y, double w, const ReportAnalysis& ra) {
    const double cols[] = {0.0, 170.0, 245.0, 330.0, 420.0, 490.0, w};
    const auto cell = [&](int c, double cy, const QString& text, Qt::Alignment align) {
        p.drawText(QRectF(x + cols[c] + 4.0, cy, cols[c + 1] - cols[c] - 8.0, kLine),
                   static_cast<int>(align | Qt::AlignTop), text);
    };
    p.setFont(Font(kBody, true));
    p.setPen(kMuted);
    const QString head[] = {QStringLiteral("Model"), QStringLiteral("Parameter"),
                            QStringLiteral("Value"), QStringLiteral("Std error"),
                            QStringLiteral("Unit"),  QStringLiteral("R²")};
    for (int c = 0; c < 6; ++c) {
        cell(c, y, head[c], c == 2 || c == 3 ? Qt::AlignRight : Qt::AlignLeft);
    }
    y += kLine + 2.0;
    QStringList unlisted;
    for (const ModelFit& fit : ra.analysis.fits) {
        const bool shown = &fit == ra.shown;
        const bool best = ra.analysis.best && *ra.analysis.best == fit.model;
        if (IsViscosityModel(fit.model) && !shown && !best) {
            unlisted << QString::fromUtf8(fit.Name());
            continue;
        }
        p.setPen(QPen(kRule, 0.5));
        p.drawLine(QPointF(x, y - 1.0), QPointF(x + w, y - 1.0));
        p.setFont(Font(kBody, shown));
        p.setPen(fit.ok ? kInk : kMuted);
        QString name = QString::fromUtf8(fit.Name());
        if (best) {
            name += QStringLiteral(" (best)");
        }
        cell(0, y, name, Qt::AlignLeft);
        if (!fit.ok) {
            p.drawText(QRectF(x + cols[1] + 4.0, y, w - cols[1] - 4.0, kLine),
                       Qt::AlignLeft | Qt::AlignTop,
                       QStringLiteral("cannot fit: ") + Q(fit.failure));
            y += kLine;
            continue;
        }
        for (int j = 0; j < fit.ParameterCount(); ++j) {
            const FitParameter& param = fit.parameters[static_cast<std::size_t>(j)];
            cell(1, y, QString::fromUtf8(FlowParameterKey(fit.model, j)), Qt::AlignLeft);
            cell(2, y, Q(FormatSignificant(param.value, 3)), Qt::AlignRight);
            cell(3, y,
                 param.stdError ? QStringLiteral("± ") + Q(FormatSignificant(*param.stdError, 2))
                                : QStringLiteral("at bound"),
                 Qt::AlignRight);
            cell(4, y, QString::fromUtf8(FlowParameterUnit(fit.model, j)), Qt::AlignLeft);
            if (j == 0) {
                cell(5, y, fit.r2 ? QString::number(*fit.r2, 'f', 4) : QStringLiteral("–"),
                     Qt::AlignLeft);
            }
            y += kLine;
        }
    }
    if (!unlisted.isEmpty()) {
        p.setFont(Font(kBody));
        p.setPen(kMuted);
        y += 2.0 + Paragraph(p, x, y + 2.0, w,
                             QStringLiteral("Also fitted, not listed: ") +
                                 unlisted.join(QStringLiteral(", ")) +
                                 QStringLiteral(" (velk-fit lists every model)."));
    }
    return y;
}

double Results(QPainter& p, double x, double y, double w, const ReportAnalysis& ra) {
    const double labelW = 112.0;
    const auto row = [&](const QString& label, const QString& value) {
        p.setFont(Font(kBody, true));
        p.setPen(kMuted);
        p.drawText(QRectF(x, y, labelW, kLine), Qt::AlignLeft | Qt::AlignTop, label);
        p.setFont(Font(kBody));
        p.setPen(kInk);
        y += Paragraph(p, x + labelW, y, w - labelW, value);
    };
    if (ra.yield) {
        row(QStringLiteral("Yield stress"),
            Q(FormatSignificant(ra.yield->value, 3)) + QStringLiteral(" Pa (") +
                QString::fromUtf8(FlowModelName(ra.yield->model)) + QStringLiteral(")"));
    }
    const LoopArea& loop = ra.analysis.loop;
    if (loop.hasDownCurve) {
        QString text = Q(FormatSignificant(loop.area, 3)) + QStringLiteral(" Pa/s");
        if (loop.percent) {
            text += QStringLiteral(", ") + Q(FormatSignificant(*loop.percent, 3)) +
                    QStringLiteral(" % of the area under the up-curve");
        }
        row(QStringLiteral("Loop area"), text);
    } else {
        row(QStringLiteral("Loop area"), QStringLiteral("none: the run has no down-curve"));
    }
    return y;
}

void Page(QPainter& p, double width, double height, const ReportModel& run, int page, int pages) {
    const double x = kMargin;
    const double w = width - 2 * kMargin;
    double y = kMargin;
    const int count = static_cast<int>(std::min(run.d.size(), run.tau.size()));
    const ReportAnalysis ra = AnalyseReport(run);

    p.setPen(kInk);
    p.setFont(Font(22.0, true));
    p.drawText(QRectF(x, y, w, 30.0), Qt::AlignLeft | Qt::AlignTop,
               QStringLiteral("Flow curve report"));
    p.setFont(Font(14.0));
    p.setPen(kMuted);
    p.drawText(QRectF(x, y + 6.0, w, 30.0), Qt::AlignRight | Qt::AlignTop,
               run.sample.empty() ? QStringLiteral("Sample not named") : Q(run.sample));
    y += 34.0;
    p.setPen(QPen(kInk, 1.5));
    p.drawLine(QPointF(x, y), QPointF(x + w, y));
    y += 10.0;
    y = Details(p, x, y, w, run);

    y = Heading(p, x, y + 4.0, w, QStringLiteral("Flow curve"));
    const QRectF plotArea(x, y + 4.0, w, kPlotHeight);
    if (count == 0) {
        p.setPen(QPen(kRule, 1.0));
        p.drawRect(plotArea);
        p.setFont(Font(14.0));
        p.setPen(kMuted);
        p.drawText(plotArea, Qt::AlignCenter, QStringLiteral("No points: the run is empty."));
    } else {
        std::vector<double> ratio(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            ratio[static_cast<std::size_t>(i)] =
                run.tau[static_cast<std::size_t>(i)] / run.d[static_cast<std::size_t>(i)];
        }
        Plot(p, plotArea, run, ra, ratio);
    }
    y = plotArea.bottom() + 4.0;

    y = Heading(p, x, y, w, QStringLiteral("Flow models"));
    p.setFont(Font(kBody));
    p.setPen(kInk);
    if (count < 2) {
        y += Paragraph(p, x, y, w,
                       count == 0 ? QStringLiteral("Nothing to fit: the run has no points.")
                                  : QStringLiteral("Nothing to fit: the run has one point only, "
                                                   "too few for a flow curve."));
    } else {
        const char* segment = SegmentName(ra.analysis.segment);
        y += Paragraph(p, x, y, w,
                       QStringLiteral("Least squares on τ over the %1-curve: %2 of %3 points.")
                           .arg(QString::fromUtf8(segment))
                           .arg(ra.analysis.fittedPoints)
                           .arg(ra.analysis.points));
        y = FitTable(p, x, y + 2.0, w, ra);
        y = Results(p, x, y + 6.0, w, ra);
    }

    y = Heading(p, x, y + 2.0, w, QStringLiteral("End of run and warnings"));
    p.setFont(Font(kBody));
    p.setPen(kInk);
    y += Paragraph(p, x, y, w,
                   QStringLiteral("End of run: ") +
                       (run.endReason.empty() ? QStringLiteral("not recorded in a data file")
                                              : Q(run.endReason)));
    if (ra.warnings.empty()) {
        y += Paragraph(p, x, y, w, QStringLiteral("No warnings."));
    }
    for (const std::string& warning : ra.warnings) {
        y += Paragraph(p, x, y, w, QStringLiteral("• ") + Q(warning));
    }

    p.setFont(Font(9.0));
    p.setPen(kMuted);
    const double footer = height - kMargin + 14.0;
    p.drawText(QRectF(x, footer, w, 14.0), Qt::AlignLeft | Qt::AlignTop,
               QStringLiteral("Velk ") + Q(run.programVersion));
    p.drawText(QRectF(x, footer, w, 14.0), Qt::AlignRight | Qt::AlignTop,
               QStringLiteral("Page %1 of %2").arg(page).arg(pages));
}

} // namespace

QPageSize ReportPageSize(const QLocale& locale) {
    switch (locale.territory()) {
    case QLocale::UnitedStates:
    case QLocale::Canada:
    case QLocale::Mexico:
    case QLocale::Chile:
    case QLocale::Colombia:
    case QLocale::CostaRica:
    case QLocale::DominicanRepublic:
    case QLocale::ElSalvador:
    case QLocale::Guatemala:
    case QLocale::Nicaragua:
    case QLocale::Panama:
    case QLocale::Philippines:
    case QLocale::PuertoRico:
    case QLocale::Venezuela:
        return QPageSize(QPageSize::Letter);
    default:
        return QPageSize(QPageSize::A4);
    }
}

const char* ReportProgramVersion() {
    return VELK_VERSION;
}

bool PaintReport(QPagedPaintDevice& device, std::span<const ReportModel> runs) {
    QPainter painter;
    if (!painter.begin(&device)) {
        return false;
    }
    const double scale = device.logicalDpiX() / kUnitsPerInch;
    const double width = device.width() / scale;
    const double height = device.height() / scale;
    const int pages = std::max<int>(1, static_cast<int>(runs.size()));
    for (int i = 0; i < pages; ++i) {
        if (i > 0) {
            device.newPage();
        }
        painter.save();
        painter.scale(scale, scale);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setRenderHint(QPainter::TextAntialiasing, true);
        static const ReportModel kNone;
        Page(painter, width, height, runs.empty() ? kNone : runs[static_cast<std::size_t>(i)],
             i + 1, pages);
        painter.restore();
    }
    return painter.end();
}

bool WriteReportPdf(std::span<const ReportModel> runs, const std::string& path,
                    const QPageSize& pageSize, std::string& error) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setPageSize(pageSize);
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setResolution(600);
        writer.setCreator(QStringLiteral("Velk ") + QString::fromUtf8(VELK_VERSION));
        writer.setTitle(runs.empty() || runs[0].sample.empty()
                            ? QStringLiteral("Flow curve report")
                            : QStringLiteral("Flow curve report: ") + Q(runs[0].sample));
        if (!PaintReport(writer, runs)) {
            error = "Can't write " + path + ": the report cannot be drawn.";
            return false;
        }
    }
    return WriteFileAtomically(path, buffer.data().toStdString(), error) == SaveStatus::Ok;
}

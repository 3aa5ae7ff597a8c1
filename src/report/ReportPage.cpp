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
#include <functional>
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

// Lines of notes the first page shows; longer notes continue on a page of their own, so the end
// of the run and the warnings always stay on the first page.
constexpr int kNotesLinesOnFirstPage = 4;

// Where the page's text goes, and the page count: the report is laid out twice, once to count
// the pages and once to paint them with "Page n of N".
struct PageFlow {
    QPagedPaintDevice* device = nullptr; // null while counting: nothing is painted
    QPainter* painter = nullptr;
    double scale = 1.0, width = 0.0, height = 0.0;
    int page = 0;  // this page, from 1
    int total = 0; // 0 while counting
    std::string version;

    double Bottom() const { return height - kMargin; }
    void Footer() {
        QPainter& p = *painter;
        p.setFont(Font(9.0));
        p.setPen(kMuted);
        const double x = kMargin;
        const double w = width - 2 * kMargin;
        const double footer = height - kMargin + 14.0;
        p.drawText(QRectF(x, footer, w, 14.0), Qt::AlignLeft | Qt::AlignTop,
                   QStringLiteral("Velk ") + Q(version));
        p.drawText(QRectF(x, footer, w, 14.0), Qt::AlignRight | Qt::AlignTop,
                   total > 0 ? QStringLiteral("Page %1 of %2").arg(page).arg(total)
                             : QStringLiteral("Page %1").arg(page));
    }
    // Ends the page and starts the next one; the first call starts page 1.
    void NewPage() {
        if (page > 0) {
            Footer();
            painter->restore();
            device->newPage();
        }
        ++page;
        painter->save();
        painter->scale(scale, scale);
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setRenderHint(QPainter::TextAntialiasing, true);
    }
    void End() {
        if (page > 0) {
            Footer();
            painter->restore();
        }
    }
};

// The height text takes when wrapped in a column of width w, in the painter's current font.
double TextHeight(QPainter& p, double w, const QString& text) {
    const QRectF used =
        p.boundingRect(QRectF(0, 0, w, 100000.0),
                       static_cast<int>(Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap), text);
    return std::max(used.height(), kLine);
}

// The longest start of text that fits in lines wrapped lines of width w, cut at a word, with
// "…" added; the whole text when it fits.
QString FirstLines(QPainter& p, double w, const QString& text, int lines, bool& cut) {
    const double limit = lines * p.fontMetrics().lineSpacing() + 0.5;
    cut = TextHeight(p, w, text) > limit;
    if (!cut) {
        return text;
    }
    int low = 0, high = static_cast<int>(text.size());
    while (low < high) {
        const int mid = (low + high + 1) / 2;
        if (TextHeight(p, w, text.left(mid) + QStringLiteral(" …")) <= limit) {
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    int at = low;
    const int space = static_cast<int>(text.lastIndexOf(QLatin1Char(' '), low));
    if (space > low / 2) {
        at = space;
    }
    return text.left(at) + QStringLiteral(" …");
}

// Label/value pairs in two aligned columns; the notes span both below them, shortened to a few
// lines when longer (notesCut then says so).
double Details(QPainter& p, double x, double y, double w, const ReportModel& run, bool& notesCut) {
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
    notesCut = false;
    if (!notes.empty()) {
        p.setFont(Font(kBody, true));
        p.setPen(kMuted);
        p.drawText(QRectF(x, bottom, labelW, kLine), Qt::AlignLeft | Qt::AlignTop,
                   QStringLiteral("Notes"));
        p.setFont(Font(kBody));
        p.setPen(kInk);
        QString shown = FirstLines(p, w - labelW, Q(notes), kNotesLinesOnFirstPage, notesCut);
        if (notesCut) {
            shown += QStringLiteral(" (continued after the results)");
        }
        bottom += Paragraph(p, x + labelW, bottom, w - labelW, shown);
    }
    return bottom;
}

// The flow curve with the shown fit through the fitted range, as vectors, with a caption that
// names the sample, the run and its date, so a print of it stays identified on its own.
// Drawn at twice the unit resolution so the chart's whole-pixel positions are fine on paper.
void DrawOnPaper(QPainter& p, const QRectF& area, CFlowCurvePlot& plot) {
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

void Plot(QPainter& p, const QRectF& area, const ReportModel& run, const ReportAnalysis& ra,
          const std::vector<double>& ratio) {
    const int count = static_cast<int>(std::min(run.d.size(), run.tau.size()));
    CFlowCurvePlot plot;
    plot.SetSamples(run.d.data(), run.tau.data(), ratio.data(), count,
                    run.flags.size() >= static_cast<std::size_t>(count) ? run.flags.data()
                                                                        : nullptr);
    plot.SetMode(kPlotTau);
    plot.SetUnits(run.units);
    if (ra.shown != nullptr && ra.analysis.fittedDRange) {
        // Only over the shear rates the model was fitted on: beyond them it is a guess.
        const auto [lo, hi] = *ra.analysis.fittedDRange;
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
    DrawOnPaper(p, area, plot);
}

// The fit table: one line per parameter, R², RMSE and AICc on each model's first line, so the
// "(best)" can be checked against every model fitted; the shown model's lines bold. A viscosity
// curve that is neither shown nor best keeps its one line of R², RMSE and AICc without its
// parameters: four more models of up to five parameters would crowd the page, and off the best
// they are often poorly determined (errors larger than the values). velk-fit lists them all.
double FitTable(QPainter& p, double x, double y, double w, const ReportAnalysis& ra,
                const UnitChoice& units) {
    const double cols[] = {0.0, 150.0, 222.0, 290.0, 355.0, 410.0, 480.0, 560.0, w};
    const auto cell = [&](int c, double cy, const QString& text, Qt::Alignment align) {
        p.drawText(QRectF(x + cols[c] + 4.0, cy, cols[c + 1] - cols[c] - 8.0, kLine),
                   static_cast<int>(align | Qt::AlignTop), text);
    };
    p.setFont(Font(kBody, true));
    p.setPen(kMuted);
    const QString head[] = {
        QStringLiteral("Model"), QStringLiteral("Parameter"), QStringLiteral("Value"),
        QStringLiteral("Std error"), QStringLiteral("Unit"), QStringLiteral("R²"),
        // A longer unit would not fit the column: it is named below.
        units.stress == StressUnit::Pascal ? QStringLiteral("RMSE [Pa]") : QStringLiteral("RMSE"),
        QStringLiteral("AICc")};
    for (int c = 0; c < 8; ++c) {
        cell(c, y, head[c], c == 1 || c == 4 || c == 0 ? Qt::AlignLeft : Qt::AlignRight);
    }
    y += kLine + 2.0;
    const auto statistics = [&](const ModelFit& fit, double cy) {
        // R² close to 1 needs its digits after the point: 0.99987, not 1.000.
        cell(5, cy, fit.r2 ? QString::number(*fit.r2, 'f', 5) : QStringLiteral("–"),
             Qt::AlignRight);
        cell(6, cy, Q(FormatDigits(StressIn(fit.rmse, units.stress), kResultDigits)),
             Qt::AlignRight);
        cell(7, cy, QString::number(fit.aicc, 'f', 2), Qt::AlignRight);
    };
    bool parametersLeftOut = false;
    for (const ModelFit& fit : ra.analysis.fits) {
        const bool shown = &fit == ra.shown;
        const bool best = ra.analysis.best && *ra.analysis.best == fit.model;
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
        if (IsViscosityModel(fit.model) && !shown && !best) {
            p.setPen(kMuted);
            p.drawText(QRectF(x + cols[1] + 4.0, y, cols[5] - cols[1] - 8.0, kLine),
                       Qt::AlignLeft | Qt::AlignTop, QStringLiteral("parameters not listed"));
            p.setPen(kInk);
            statistics(fit, y);
            parametersLeftOut = true;
            y += kLine;
            continue;
        }
        for (int j = 0; j < fit.ParameterCount(); ++j) {
            const FitParameter& param = fit.parameters[static_cast<std::size_t>(j)];
            const char* siUnit = FlowParameterUnit(fit.model, j);
            const double perUnit = SiPerUnit(siUnit, units);
            cell(1, y, QString::fromUtf8(FlowParameterKey(fit.model, j)), Qt::AlignLeft);
            cell(2, y, Q(FormatDigits(param.value / perUnit, kResultDigits)), Qt::AlignRight);
            cell(3, y,
                 param.stdError ? QStringLiteral("± ") +
                                      Q(FormatDigits(*param.stdError / perUnit, kErrorDigits))
                                : QStringLiteral("at bound"),
                 Qt::AlignRight);
            cell(4, y, Q(UnitIn(siUnit, units)), Qt::AlignLeft);
            if (j == 0) {
                statistics(fit, y);
            }
            y += kLine;
        }
    }
    if (units.stress != StressUnit::Pascal) {
        p.setFont(Font(kBody));
        p.setPen(kMuted);
        y += 2.0 + Paragraph(p, x, y + 2.0, w,
                             QStringLiteral("RMSE in ") + Q(UnitName(units.stress)) +
                                 QStringLiteral("."));
    }
    if (parametersLeftOut) {
        p.setFont(Font(kBody));
        p.setPen(kMuted);
        y += 2.0 + Paragraph(p, x, y + 2.0, w,
                             QStringLiteral("A viscosity curve's parameters are listed when it "
                                            "is the best or the chosen model; velk-fit lists "
                                            "every model's."));
    }
    return y;
}

double Results(QPainter& p, double x, double y, double w, const ReportAnalysis& ra,
               const UnitChoice& units) {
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
            Q(FormatDigits(StressIn(ra.yield->value, units.stress), kResultDigits)) +
                QStringLiteral(" ") + Q(UnitIn("Pa", units)) + QStringLiteral(" (") +
                QString::fromUtf8(FlowModelName(ra.yield->model)) + QStringLiteral(")"));
    }
    const LoopArea& loop = ra.analysis.loop;
    if (loop.area) {
        const ShownValue area = InUnits(*loop.area, "Pa/s", units);
        QString text =
            Q(FormatDigits(area.value, kResultDigits)) + QStringLiteral(" ") + Q(area.unit);
        if (loop.percent) {
            text += QStringLiteral(", ") + Q(FormatDigits(*loop.percent, kResultDigits)) +
                    QStringLiteral(" % of the area under the up-curve");
        }
        row(QStringLiteral("Loop area"), text);
    } else {
        row(QStringLiteral("Loop area"), QStringLiteral("no loop: ") + Q(loop.noLoop));
    }
    return y;
}

// The QC method's results, each against its limits, and the verdict, large: on this page when
// the block fits below y, else at the top of a new one. Returns the y it ends at.
double MethodResultsBlock(PageFlow& flow, double y, const ReportModel::MethodBlock& m) {
    QPainter& p = *flow.painter;
    const double x = kMargin;
    const double w = flow.width - 2 * kMargin;
    const double height =
        8.0 + 19.0 + 5.0 + kLine + 2.0 + kLine * static_cast<double>(m.results.size() + 1) + 52.0;
    if (y + height > flow.Bottom()) {
        flow.NewPage();
        y = kMargin;
    }
    y = Heading(p, x, y + 6.0, w,
                QStringLiteral("Results: ") + Q(m.name) +
                    QStringLiteral(", version %1").arg(m.version));
    const double cols[] = {0.0, 150.0, 240.0, 320.0, 440.0, w};
    const auto cell = [&](int c, double cy, const QString& text, Qt::Alignment align) {
        p.drawText(QRectF(x + cols[c] + 4.0, cy, cols[c + 1] - cols[c] - 8.0, kLine),
                   static_cast<int>(align | Qt::AlignTop), text);
    };
    p.setFont(Font(kBody, true));
    p.setPen(kMuted);
    const QString head[] = {QStringLiteral("Result"), QStringLiteral("Value"),
                            QStringLiteral("Unit"), QStringLiteral("Limits"),
                            QStringLiteral("Pass/fail")};
    for (int c = 0; c < 5; ++c) {
        cell(c, y, head[c], c == 1 ? Qt::AlignRight : Qt::AlignLeft);
    }
    y += kLine + 2.0;
    for (const ResultValue& r : m.results) {
        p.setPen(QPen(kRule, 0.5));
        p.drawLine(QPointF(x, y - 1.0), QPointF(x + w, y - 1.0));
        p.setFont(Font(kBody));
        p.setPen(kInk);
        cell(0, y, Q(r.name), Qt::AlignLeft);
        if (r.value) {
            cell(1, y, Q(FormatDigits(*r.value, kResultDigits)), Qt::AlignRight);
            cell(2, y, Q(r.unit), Qt::AlignLeft);
            cell(3, y, Q(LimitsText(r)), Qt::AlignLeft);
        } else {
            // No value: the reason takes the value, unit and limits columns.
            p.setPen(kMuted);
            p.drawText(QRectF(x + cols[1] + 4.0, y, cols[4] - cols[1] - 8.0, kLine),
                       Qt::AlignLeft | Qt::AlignTop,
                       p.fontMetrics().elidedText(QStringLiteral("no value: ") + Q(r.reason),
                                                  Qt::ElideRight,
                                                  static_cast<int>(cols[4] - cols[1] - 8.0)));
            p.setPen(kInk);
        }
        if (r.pass) {
            p.setFont(Font(kBody, true));
            cell(4, y, *r.pass ? QStringLiteral("PASS") : QStringLiteral("FAIL"), Qt::AlignLeft);
        }
        y += kLine;
    }
    y += 10.0;
    p.setFont(Font(30.0, true));
    p.setPen(kInk);
    p.drawText(QRectF(x, y, w, 40.0), Qt::AlignLeft | Qt::AlignTop,
               m.pass ? QStringLiteral("Verdict: PASS") : QStringLiteral("Verdict: FAIL"));
    return y + 42.0;
}

// Text that may run over pages, paragraph by paragraph, from y; returns the y it ends at.
double Flowing(PageFlow& flow, double y, const QString& heading, const QStringList& paragraphs) {
    QPainter& p = *flow.painter;
    const double x = kMargin;
    const double w = flow.width - 2 * kMargin;
    y = Heading(p, x, y, w, heading);
    for (const QString& text : paragraphs) {
        p.setFont(Font(kBody));
        p.setPen(kInk);
        // A paragraph taller than a page is split at its lines by the page break: the text
        // that does not fit is carried on, not dropped.
        QString rest = text;
        while (!rest.isEmpty()) {
            const int lines = static_cast<int>((flow.Bottom() - y) / p.fontMetrics().lineSpacing());
            if (lines < 1) {
                flow.NewPage();
                y = Heading(p, x, kMargin, w, heading + QStringLiteral(" (continued)"));
                p.setFont(Font(kBody));
                p.setPen(kInk);
                continue;
            }
            bool cut = false;
            QString part = FirstLines(p, w, rest, lines, cut);
            if (cut) {
                part.chop(2); // the " …" that marks a shortened text
                if (part.isEmpty()) {
                    // Not one word fits in the room left: a word wider than the page is broken.
                    part = rest.left(std::max<qsizetype>(1, rest.size() / std::max(lines, 1) / 4));
                }
                rest = rest.mid(part.size()).trimmed();
            } else {
                rest.clear();
            }
            y += Paragraph(p, x, y, w, part);
        }
    }
    return y;
}

// Every point of the run: t, D, tau, tau/D and the flags, as the exports write them.
void PointsTable(PageFlow& flow, const ReportModel& run) {
    QPainter& p = *flow.painter;
    const double x = kMargin;
    const double w = flow.width - 2 * kMargin;
    const double cols[] = {0.0, 80.0, 170.0, 260.0, 360.0, w};
    const double pitch = 13.0;
    const std::vector<PointRow> rows = PointRows(run);
    std::size_t next = 0;
    while (next < rows.size()) {
        flow.NewPage();
        double y =
            Heading(p, x, kMargin, w,
                    next == 0 ? QStringLiteral("Points") : QStringLiteral("Points (continued)"));
        p.setFont(Font(10.0, true));
        p.setPen(kMuted);
        const QString head[] = {
            QStringLiteral("t [s]"), QStringLiteral("D [1/s]"),
            QStringLiteral("τ [") + Q(UnitIn("Pa", run.units)) + QStringLiteral("]"),
            QStringLiteral("τ/D [") + Q(UnitIn("Pa·s", run.units)) + QStringLiteral("]"),
            QStringLiteral("flags")};
        const auto cell = [&](int c, double cy, const QString& text) {
            p.drawText(QRectF(x + cols[c] + 4.0, cy, cols[c + 1] - cols[c] - 8.0, pitch),
                       static_cast<int>((c < 4 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop),
                       text);
        };
        for (int c = 0; c < 5; ++c) {
            cell(c, y, head[c]);
        }
        y += pitch + 2.0;
        p.setFont(Font(10.0));
        p.setPen(kInk);
        for (; next < rows.size() && y + pitch <= flow.Bottom(); ++next, y += pitch) {
            const PointRow& row = rows[next];
            // Times on the same decimals down the column (0.30, 10.20), not to four digits
            // (0.3000 beside 10.20); a viscosity at D = 0 has no value rather than "inf".
            const ShownPoint shown = ShownPointOf(row, run.units);
            cell(0, y, QString::number(row.t, 'f', 2));
            cell(1, y, Q(FormatDigits(row.d, kResultDigits)));
            cell(2, y, Q(FormatDigits(shown.tau, kResultDigits)));
            cell(3, y,
                 std::isfinite(shown.ratio) ? Q(FormatDigits(shown.ratio, kResultDigits))
                                            : QStringLiteral("–"));
            cell(4, y, Q(row.flags));
        }
    }
}

void Pages(PageFlow& flow, const ReportModel& run) {
    QPainter& p = *flow.painter;
    const double x = kMargin;
    const double w = flow.width - 2 * kMargin;
    double y = kMargin;
    const int count = static_cast<int>(std::min(run.d.size(), run.tau.size()));
    const ReportAnalysis ra = AnalyseReport(run);
    flow.NewPage();

    p.setPen(kInk);
    p.setFont(Font(22.0, true));
    // A method's own title may be long: it takes the line's left part and wraps below, the
    // sample keeps the right.
    p.setFont(Font(14.0));
    const QString sample = run.sample.empty() ? QStringLiteral("Sample not named") : Q(run.sample);
    const double sampleW = std::min(
        w / 3.0, p.boundingRect(QRectF(x, y, w, 30.0), Qt::AlignLeft, sample).width() + 12.0);
    p.setPen(kMuted);
    p.drawText(QRectF(x, y + 6.0, w, 30.0), Qt::AlignRight | Qt::AlignTop, sample);
    p.setPen(kInk);
    p.setFont(Font(22.0, true));
    const QRectF titleBox =
        p.boundingRect(QRectF(x, y, w - sampleW, 200.0),
                       Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, Q(ReportTitleOf(run)));
    p.drawText(QRectF(x, y, w - sampleW, titleBox.height()),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, Q(ReportTitleOf(run)));
    y += std::max(34.0, titleBox.height() + 4.0);
    p.setPen(QPen(kInk, 1.5));
    p.drawLine(QPointF(x, y), QPointF(x + w, y));
    y += 10.0;
    bool notesCut = false;
    y = Details(p, x, y, w, run, notesCut);

    y = Heading(p, x, y + 4.0, w, QStringLiteral("Flow curve"));
    p.setFont(Font(kBody));
    p.setPen(kMuted);
    p.drawText(QRectF(x, y, w, kLine), Qt::AlignLeft | Qt::AlignTop, Q(PlotCaptionOf(run)));
    y += kLine;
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
        QString basis = QStringLiteral("Least squares on τ over the %1-curve: %2 of %3 points.")
                            .arg(QString::fromUtf8(segment))
                            .arg(ra.analysis.fittedPoints)
                            .arg(ra.analysis.points);
        if (ra.analysis.outOfRange > 0) {
            basis += QStringLiteral(" %1 out-of-range %2 left out.")
                         .arg(ra.analysis.outOfRange)
                         .arg(ra.analysis.outOfRange == 1 ? QStringLiteral("reading")
                                                          : QStringLiteral("readings"));
        }
        y += Paragraph(p, x, y, w, basis);
        // A method may leave the fit table out: its results block is what the lab files.
        if (!run.method || run.method->report.fits) {
            y = FitTable(p, x, y + 2.0, w, ra, run.units);
        }
        y = Results(p, x, y + 6.0, w, ra, run.units);
    }

    QStringList end;
    end << QStringLiteral("End of run: ") + (run.endReason.empty()
                                                 ? QStringLiteral("not recorded in a data file")
                                                 : Q(run.endReason));
    if (ra.warnings.empty()) {
        end << QStringLiteral("No warnings.");
    }
    for (const std::string& warning : ra.warnings) {
        end << QStringLiteral("• ") + Q(warning);
    }
    y = Flowing(flow, y + 2.0, QStringLiteral("End of run and warnings"), end);
    if (run.method) {
        y = MethodResultsBlock(flow, y, *run.method);
    }
    if (run.records) {
        const ReportModel::RecordBlock& r = *run.records;
        QStringList lines;
        lines << QStringLiteral("Run uid: ") + Q(r.uid);
        lines << QStringLiteral("Fingerprint (SHA-256): ") +
                     (r.fingerprint.empty() ? QStringLiteral("none, the run had not ended")
                                            : Q(r.fingerprint));
        if (r.signatures.empty()) {
            lines << QStringLiteral("No electronic signatures.");
        }
        for (const std::string& signature : r.signatures) {
            lines << QStringLiteral("• ") + Q(signature);
        }
        if (r.anyVoid) {
            lines << QStringLiteral("A signature marked VOID no longer stands: the run was changed "
                                    "after it was given.");
        }
        y = Flowing(flow, y + 2.0, QStringLiteral("Record and signatures"), lines);
    }

    if (notesCut) {
        for (const auto& [label, value] : DetailRows(run)) {
            if (label == "Notes") {
                y = Flowing(flow, y + 6.0, QStringLiteral("Notes"), {Q(value)});
            }
        }
    }
    if (count > 0) {
        PointsTable(flow, run);
    }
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

namespace {

// Lays out pages on device; total 0 counts only (the footers say "Page n"). Returns the pages
// used, or -1 when the painter cannot start.
int PaintFlow(QPagedPaintDevice& device, int total, const std::function<void(PageFlow&)>& pages) {
    QPainter painter;
    if (!painter.begin(&device)) {
        return -1;
    }
    PageFlow flow;
    flow.device = &device;
    flow.painter = &painter;
    flow.scale = device.logicalDpiX() / kUnitsPerInch;
    flow.width = device.width() / flow.scale;
    flow.height = device.height() / flow.scale;
    flow.total = total;
    pages(flow);
    flow.End();
    return painter.end() ? flow.page : -1;
}

bool PaintCounted(QPagedPaintDevice& device, const std::function<void(PageFlow&)>& pages) {
    // The pages are counted on a scratch writer of the same page and resolution first: notes,
    // warnings and the points table decide how many there are.
    QBuffer scratch;
    scratch.open(QIODevice::WriteOnly);
    QPdfWriter counter(&scratch);
    counter.setPageLayout(device.pageLayout());
    counter.setResolution(device.logicalDpiX());
    const int total = PaintFlow(counter, 0, pages);
    return total >= 0 && PaintFlow(device, total, pages) >= 0;
}

// A PDF of the pages paint draws, written atomically: a failure leaves the target as it was.
bool WritePdf(const std::string& path, const QPageSize& pageSize, const QString& title,
              const std::function<bool(QPagedPaintDevice&)>& paint, std::string& error) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setPageSize(pageSize);
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setResolution(600);
        writer.setCreator(QStringLiteral("Velk ") + QString::fromUtf8(VELK_VERSION));
        writer.setTitle(title);
        if (!paint(writer)) {
            error = "Can't write " + path + ": the report cannot be drawn.";
            return false;
        }
    }
    return WriteFileAtomically(path, buffer.data().toStdString(), error) == SaveStatus::Ok;
}

} // namespace

bool PaintReport(QPagedPaintDevice& device, std::span<const ReportModel> runs) {
    return PaintCounted(device, [runs](PageFlow& flow) {
        static const ReportModel kNone;
        const std::size_t count = std::max<std::size_t>(1, runs.size());
        for (std::size_t i = 0; i < count; ++i) {
            const ReportModel& run = runs.empty() ? kNone : runs[i];
            flow.version = run.programVersion;
            Pages(flow, run);
        }
    });
}

bool WriteReportPdf(std::span<const ReportModel> runs, const std::string& path,
                    const QPageSize& pageSize, std::string& error) {
    return WritePdf(
        path, pageSize,
        // The method's title where it gives one, as on the page.
        [&] {
            const QString title = Q(ReportTitleOf(runs.empty() ? ReportModel{} : runs[0]));
            return runs.empty() || runs[0].sample.empty()
                       ? title
                       : title + QStringLiteral(": ") + Q(runs[0].sample);
        }(),
        [runs](QPagedPaintDevice& device) { return PaintReport(device, runs); }, error);
}

namespace {

// The runs' curves and the mean curve, as the report draws a run's curve.
void ReplicatePlot(QPainter& p, const QRectF& area, const ReplicateSummary& s) {
    CFlowCurvePlot plot;
    plot.SetMode(kPlotTau);
    plot.SetUnits(s.units);
    for (const FlowCurveOverlay& curve : s.curves) {
        plot.AddOverlay(curve);
    }
    if (!s.meanD.empty()) {
        plot.SetFit(s.meanD, s.meanTau, "mean curve");
    }
    DrawOnPaper(p, area, plot);
}

QString Optional(const std::optional<double>& value) {
    return value ? Q(FormatDigits(*value, kResultDigits)) : QStringLiteral("–");
}

void ReplicatePages(PageFlow& flow, const ReplicateSummary& s) {
    QPainter& p = *flow.painter;
    const double x = kMargin;
    const double w = flow.width - 2 * kMargin;
    double y = kMargin;
    flow.NewPage();
    p.setPen(kInk);
    p.setFont(Font(22.0, true));
    p.drawText(QRectF(x, y, w, 30.0), Qt::AlignLeft | Qt::AlignTop,
               QStringLiteral("Replicate summary"));
    p.setFont(Font(14.0));
    p.setPen(kMuted);
    p.drawText(QRectF(x, y + 6.0, w, 30.0), Qt::AlignRight | Qt::AlignTop, Q(s.title));
    y += 34.0;
    p.setPen(QPen(kInk, 1.5));
    p.drawLine(QPointF(x, y), QPointF(x + w, y));
    y += 6.0;

    y = Heading(p, x, y, w, QStringLiteral("Results over %1 runs").arg(s.runs.size()));
    const double cols[] = {0.0, 130.0, 210.0, 270.0, 360.0, 450.0, w};
    const auto cell = [&](int c, double cy, const QString& text, Qt::Alignment align) {
        p.drawText(QRectF(x + cols[c] + 4.0, cy, cols[c + 1] - cols[c] - 8.0, kLine),
                   static_cast<int>(align | Qt::AlignTop), text);
    };
    p.setFont(Font(kBody, true));
    p.setPen(kMuted);
    const QString head[] = {QStringLiteral("Result"), QStringLiteral("Unit"),
                            QStringLiteral("n"),      QStringLiteral("Mean"),
                            QStringLiteral("SD"),     QStringLiteral("CV %")};
    for (int c = 0; c < 6; ++c) {
        cell(c, y, head[c], c >= 2 ? Qt::AlignRight : Qt::AlignLeft);
    }
    y += kLine + 2.0;
    for (const ReplicateSummary::Row& r : s.rows) {
        if (y + kLine > flow.Bottom()) {
            flow.NewPage();
            y = kMargin;
        }
        p.setPen(QPen(kRule, 0.5));
        p.drawLine(QPointF(x, y - 1.0), QPointF(x + w, y - 1.0));
        p.setFont(Font(kBody));
        p.setPen(kInk);
        cell(0, y, Q(r.name), Qt::AlignLeft);
        cell(1, y, Q(r.unit), Qt::AlignLeft);
        cell(2, y,
             r.n == r.runs ? QString::number(r.n) : QStringLiteral("%1 of %2").arg(r.n).arg(r.runs),
             Qt::AlignRight);
        cell(3, y, Optional(r.mean), Qt::AlignRight);
        cell(4, y, Optional(r.sd), Qt::AlignRight);
        cell(5, y, r.cvPercent ? Q(FormatDigits(*r.cvPercent, 3)) : QStringLiteral("–"),
             Qt::AlignRight);
        y += kLine;
    }
    p.setFont(Font(kBody));
    p.setPen(kMuted);
    y += 2.0 + Paragraph(p, x, y + 2.0, w,
                         QStringLiteral("SD is the sample standard deviation (n − 1); CV is "
                                        "SD / |mean|. \"n of N\": N runs have the result, n of "
                                        "them a value."));

    if (y + 40.0 + kPlotHeight > flow.Bottom()) {
        flow.NewPage();
        y = kMargin;
    }
    y = Heading(p, x, y + 4.0, w, QStringLiteral("Flow curves and their mean"));
    p.setFont(Font(kBody));
    p.setPen(kMuted);
    y += Paragraph(p, x, y, w, Q(s.meanNote));
    const QRectF plotArea(x, y + 4.0, w, kPlotHeight);
    ReplicatePlot(p, plotArea, s);
    y = plotArea.bottom() + 4.0;

    QStringList runs;
    for (const std::string& run : s.runs) {
        runs << Q(run);
    }
    Flowing(flow, y, QStringLiteral("Runs"), runs);
}

} // namespace

bool PaintReplicateSummary(QPagedPaintDevice& device, const ReplicateSummary& summary) {
    return PaintCounted(device, [&summary](PageFlow& flow) {
        flow.version = VELK_VERSION;
        ReplicatePages(flow, summary);
    });
}

bool WriteReplicateSummaryPdf(const ReplicateSummary& summary, const std::string& path,
                              const QPageSize& pageSize, std::string& error) {
    return WritePdf(
        path, pageSize, QStringLiteral("Replicate summary: ") + Q(summary.title),
        [&summary](QPagedPaintDevice& device) { return PaintReplicateSummary(device, summary); },
        error);
}

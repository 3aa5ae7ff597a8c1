// SPDX-License-Identifier: GPL-3.0-or-later
// The flow-curve plot against the real limit of painting its points and against a plotting
// library, in one program with the contenders interleaved; the ratios are printed at the end.
//
// The limit draws each of the 16384 points as the 3 x 3 square the plot once used (black ring,
// white centre) at precomputed pixels: two fillRect calls per square, or direct writes into the
// QImage. It has no axes, labels or legend, so it is a floor, not a competitor.
//
// QCustomPlot, when installed, draws the same points into a picture of the same size with its
// axes, ticks and labels, as Velk draws its own; both have their ranges worked out before the
// timed loop. Its graph is given the points unsorted, as they are: told they were sorted by D,
// it takes the range from the first and last point and draws an almost empty plot quickly.
// --save_pictures=DIR writes every contender's picture, to look at.

#include "Chart.h"
#include "FlowCurvePlot.h"
#include "PainterSurface.h"
#include "PlotCanvas.h"

#include <benchmark/benchmark.h>

#include <QPainter>

#ifdef VELK_BENCH_QCUSTOMPLOT
#include <QApplication>
#include <qcustomplot.h>
using BenchApp = QApplication;
#else
#include <QGuiApplication>
using BenchApp = QGuiApplication;
#endif

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kPoints = 16384;

// --save_pictures=DIR: each contender writes its last picture there, to see that each drew
// what it claims (same points, same size, a finished chart).
std::string g_pictureDir;

void SavePicture(const QImage& img, const char* name) {
    if (!g_pictureDir.empty()) {
        img.save(QString::fromStdString(g_pictureDir + "/" + name + ".png"));
    }
}
constexpr int kWidth = 570;
constexpr int kHeight = 390;
constexpr int kOverlays = 10;

// A loop of a shear-thinning sample: D up to its top and down again, with a little scatter.
struct Run {
    std::vector<double> d;
    std::vector<double> tau;
    std::vector<double> ratio;
    explicit Run(double k = 3.0) : d(kPoints), tau(kPoints), ratio(kPoints) {
        for (int i = 0; i < kPoints; ++i) {
            const int j = i < kPoints / 2 ? i : kPoints - 1 - i;
            d[i] = 0.5 + j * 0.122;
            tau[i] = k * std::pow(d[i], 0.6) * (i < kPoints / 2 ? 1.0 : 0.92) +
                     0.05 * std::sin(i * 0.37);
            ratio[i] = tau[i] / d[i];
        }
    }
};

const Run& TheRun() {
    static const Run run;
    return run;
}

const std::vector<Run>& Overlays() {
    static const std::vector<Run> runs = [] {
        std::vector<Run> r;
        for (int k = 0; k < kOverlays; ++k) {
            r.emplace_back(2.0 + 0.3 * k);
        }
        return r;
    }();
    return runs;
}

// The run's points at the pixels of a plot area like the chart's, for the limits.
const std::vector<QPoint>& LimitPixels() {
    static const std::vector<QPoint> pixels = [] {
        const Run& run = TheRun();
        std::vector<QPoint> p(kPoints);
        for (int i = 0; i < kPoints; ++i) {
            p[i] = QPoint(40 + static_cast<int>(run.d[i] / 1000.0 * 500),
                          360 - static_cast<int>(run.tau[i] / 200.0 * 340));
        }
        return p;
    }();
    return pixels;
}

void BM_VelkFlowPlot(benchmark::State& state) {
    const Run& run = TheRun();
    QImage img = CreateChartImage(kWidth, kHeight);
    CFlowCurvePlot plot;
    plot.SetSamples(run.d.data(), run.tau.data(), run.ratio.data(), kPoints);
    for (auto _ : state) {
        QPainter painter(&img);
        CPainterSurface dc(painter);
        benchmark::DoNotOptimize(plot.Draw(dc, ChartRectInPicture(kWidth, kHeight)));
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
    SavePicture(img, "velk_flow_plot");
}

// The plain chart with the squares of its original look, for comparison with the above.
void BM_ChartSquares(benchmark::State& state) {
    const Run& run = TheRun();
    QImage img = CreateChartImage(kWidth, kHeight);
    for (auto _ : state) {
        QPainter painter(&img);
        CPainterSurface dc(painter);
        CChart chart(dc, ChartRectInPicture(kWidth, kHeight));
        chart.AddSeries(kPoints, run.d.data(), run.tau.data(), 2, kChartDouble, kChartDouble, 1, 1,
                        nullptr, nullptr);
        benchmark::DoNotOptimize(chart.Draw());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
    SavePicture(img, "chart_squares");
}

void BM_LimitFillRect(benchmark::State& state) {
    const std::vector<QPoint>& pixels = LimitPixels();
    QImage img = CreateChartImage(kWidth, kHeight);
    for (auto _ : state) {
        QPainter painter(&img);
        painter.fillRect(QRect(0, 0, kWidth, kHeight), Qt::white);
        for (const QPoint& p : pixels) {
            painter.fillRect(QRect(p.x() - 1, p.y() - 1, 3, 3), Qt::black);
            painter.fillRect(QRect(p.x(), p.y(), 1, 1), Qt::white);
        }
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
    SavePicture(img, "limit_fillrect");
}

void BM_LimitPixelWrites(benchmark::State& state) {
    const std::vector<QPoint>& pixels = LimitPixels();
    QImage img = CreateChartImage(kWidth, kHeight);
    for (auto _ : state) {
        img.fill(Qt::white);
        uchar* bits = img.bits();
        const qsizetype stride = img.bytesPerLine();
        for (const QPoint& p : pixels) {
            for (int dy = -1; dy <= 1; ++dy) {
                auto* line = reinterpret_cast<std::uint32_t*>(bits + (p.y() + dy) * stride);
                for (int dx = -1; dx <= 1; ++dx) {
                    line[p.x() + dx] = dx == 0 && dy == 0 ? 0xffffffffu : 0xff000000u;
                }
            }
        }
        benchmark::DoNotOptimize(bits);
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
    SavePicture(img, "limit_pixel_writes");
}

// Ten runs overlaid and the view moved, as one step of a pan: the whole picture again.
void BM_VelkOverlay10Pan(benchmark::State& state) {
    QImage img = CreateChartImage(kWidth, kHeight);
    CFlowCurvePlot plot;
    int k = 0;
    for (const Run& r : Overlays()) {
        plot.AddOverlay({"run " + std::to_string(++k), OverlayColor(k), r.d, r.tau});
    }
    {
        QPainter painter(&img);
        CPainterSurface dc(painter);
        plot.Draw(dc, ChartRectInPicture(kWidth, kHeight));
    }
    int step = 0;
    for (auto _ : state) {
        QPainter painter(&img);
        CPainterSurface dc(painter);
        plot.PanBy(++step % 2 == 0 ? 3 : -3, 0);
        benchmark::DoNotOptimize(plot.Draw(dc, ChartRectInPicture(kWidth, kHeight)));
    }
    state.SetItemsProcessed(state.iterations() * kPoints * kOverlays);
    SavePicture(img, "velk_overlay10_pan");
}

// A repaint during a run: five new samples (the form repaints on every fifth) onto the kept
// picture. The down-curve stays inside the ranges, so no full draw is needed.
void BM_VelkRunRepaint5(benchmark::State& state) {
    const Run& run = TheRun();
    CPlotCanvas canvas;
    const QSize size(kWidth, kHeight);
    const int start = kPoints / 2 + 100;
    int count = start;
    canvas.Plot().SetSamples(run.d.data(), run.tau.data(), run.ratio.data(), count);
    canvas.Update(size);
    for (auto _ : state) {
        if (count + 5 > kPoints) {
            state.PauseTiming();
            count = start;
            canvas.Plot().SetSamples(run.d.data(), run.tau.data(), run.ratio.data(), count);
            canvas.Update(size);
            state.ResumeTiming();
        }
        count += 5;
        canvas.Plot().SetSamples(run.d.data(), run.tau.data(), run.ratio.data(), count);
        benchmark::DoNotOptimize(canvas.Update(size).constBits());
    }
    state.counters["full_draws"] = canvas.FullDraws();
}

#ifdef VELK_BENCH_QCUSTOMPLOT
// QCustomPlot drawing the same points into a picture of the same size, axes rescaled to them
// once, the whole plot (axes, ticks, labels, data) drawn on every iteration.
enum class QcpLook {
    Default, // QCPGraph as it comes: a line through the points in key order, no markers
    Squares, // the same with 5-pixel squares at every point, the size of Velk's marks
    Curve,   // QCPCurve: the line in sample order, as Velk joins a run's points
};

void QCustomPlotDraw(benchmark::State& state, QcpLook look, const char* picture) {
    const Run& run = TheRun();
    QCustomPlot plot;
    plot.resize(kWidth, kHeight);
    const QVector<double> d(run.d.begin(), run.d.end());
    const QVector<double> tau(run.tau.begin(), run.tau.end());
    if (look == QcpLook::Curve) {
        auto* curve = new QCPCurve(plot.xAxis, plot.yAxis);
        curve->setData(d, tau);
    } else {
        // Not "already sorted": the loop goes up and down in D, and QCPGraph's reduction to a
        // few points per pixel column is only right on data sorted by key, which it sorts once.
        QCPGraph* graph = plot.addGraph();
        graph->setData(d, tau);
        if (look == QcpLook::Squares) {
            graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssSquare, 5));
        }
    }
    plot.rescaleAxes();
    QImage img = CreateChartImage(kWidth, kHeight);
    for (auto _ : state) {
        QCPPainter painter(&img);
        plot.toPainter(&painter, kWidth, kHeight);
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
    SavePicture(img, picture);
}

void BM_QCustomPlotDefault(benchmark::State& state) {
    QCustomPlotDraw(state, QcpLook::Default, "qcustomplot_default");
}
void BM_QCustomPlotSquares(benchmark::State& state) {
    QCustomPlotDraw(state, QcpLook::Squares, "qcustomplot_squares");
}
void BM_QCustomPlotCurve(benchmark::State& state) {
    QCustomPlotDraw(state, QcpLook::Curve, "qcustomplot_curve");
}
BENCHMARK(BM_QCustomPlotDefault)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QCustomPlotSquares)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QCustomPlotCurve)->Unit(benchmark::kMicrosecond);
#endif

BENCHMARK(BM_VelkFlowPlot)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChartSquares)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LimitFillRect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LimitPixelWrites)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VelkOverlay10Pan)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VelkRunRepaint5)->Unit(benchmark::kMicrosecond);

// Prints the runs as usual and keeps each benchmark's time per iteration for the ratios.
class CRatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred || r.iterations == 0) {
                continue;
            }
            // With repetitions, the median of them; without, the one run.
            const bool aggregate = r.run_type == Run::RT_Aggregate;
            if (aggregate && r.aggregate_name != "median") {
                continue;
            }
            const double us =
                r.GetAdjustedRealTime() * (r.time_unit == benchmark::kMillisecond ? 1000.0 : 1.0);
            if (aggregate || m_times.count(r.run_name.function_name) == 0) {
                m_times[r.run_name.function_name] = us;
            }
        }
    }

    void PrintRatios() const {
        auto t = [&](const char* name) {
            const auto it = m_times.find(name);
            return it == m_times.end() ? 0.0 : it->second;
        };
        auto ratio = [&](const char* what, const char* a, const char* b) {
            if (t(a) > 0 && t(b) > 0) {
                std::printf("  %-44s %6.2fx\n", what, t(a) / t(b));
            }
        };
        std::printf("\nRatios (time / time, medians):\n");
        ratio("flow plot / fillRect limit", "BM_VelkFlowPlot", "BM_LimitFillRect");
        ratio("flow plot / pixel-write limit", "BM_VelkFlowPlot", "BM_LimitPixelWrites");
        ratio("flow plot / QCustomPlot default", "BM_VelkFlowPlot", "BM_QCustomPlotDefault");
        ratio("flow plot / QCustomPlot with squares", "BM_VelkFlowPlot", "BM_QCustomPlotSquares");
        ratio("flow plot / QCustomPlot curve (sample order)", "BM_VelkFlowPlot",
              "BM_QCustomPlotCurve");
        ratio("QCustomPlot default / fillRect limit", "BM_QCustomPlotDefault", "BM_LimitFillRect");
        ratio("chart, 3x3 squares / fillRect limit", "BM_ChartSquares", "BM_LimitFillRect");
        ratio("run repaint (5 samples) / full flow plot", "BM_VelkRunRepaint5", "BM_VelkFlowPlot");
        if (t("BM_VelkOverlay10Pan") > 0) {
            std::printf("  %-44s %6.2f ms (goal < 8 ms)\n", "10 x 16384 overlaid, one pan step",
                        t("BM_VelkOverlay10Pan") / 1000.0);
        }
    }

  private:
    std::map<std::string, double> m_times;
};

} // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    BenchApp app(argc, argv);
    // Interleaved repetitions unless told otherwise: a load change on a shared machine then
    // hits every contender alike.
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--save_pictures=", 0) == 0) {
            g_pictureDir = a.substr(16);
        } else {
            args.push_back(argv[i]);
        }
    }
    std::string repetitions = "--benchmark_repetitions=5";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    bool told = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        told = told || std::string(args[i]).rfind("--benchmark_repetitions", 0) == 0;
    }
    if (!told) {
        args.push_back(repetitions.data());
        args.push_back(interleave.data());
        args.push_back(aggregates.data());
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}

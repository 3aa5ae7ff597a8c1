// A full chart draw of a whole run against the bare cost of painting its markers.

#include "Chart.h"
#include "PainterSurface.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QPainter>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kPoints = 16384;
constexpr int kWidth = 570;
constexpr int kHeight = 390;

struct Run {
    std::vector<double> d;
    std::vector<double> tau;
    Run() : d(kPoints), tau(kPoints) {
        // A shear-thinning curve: tau grows like D^0.6, with a little scatter.
        for (int i = 0; i < kPoints; ++i) {
            d[i] = 0.5 + i * 0.061;
            tau[i] = 3.0 * std::pow(d[i], 0.6) + 0.05 * std::sin(i * 0.37);
        }
    }
};

const Run& TheRun() {
    static const Run run;
    return run;
}

void BM_ChartDraw(benchmark::State& state) {
    const Run& run = TheRun();
    QImage img = CreateChartImage(kWidth, kHeight);
    for (auto _ : state) {
        QPainter painter(&img);
        CPainterSurface dc(painter);
        CChart chart(dc, {3, 3, kWidth - 4, kHeight - 5});
        chart.AddSeries(kPoints, run.d.data(), run.tau.data(), 2, kChartDouble, kChartDouble, 1, 1,
                        nullptr, nullptr);
        benchmark::DoNotOptimize(chart.Draw());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

// The limit: the same squares at precomputed pixels and the frame, straight on QPainter.
void BM_BarePainterLimit(benchmark::State& state) {
    const Run& run = TheRun();
    std::vector<QPoint> pixels(kPoints);
    for (int i = 0; i < kPoints; ++i) {
        pixels[i] = QPoint(40 + static_cast<int>(run.d[i] / 1000.0 * 500),
                           360 - static_cast<int>(run.tau[i] / 200.0 * 340));
    }
    QImage img = CreateChartImage(kWidth, kHeight);
    for (auto _ : state) {
        QPainter painter(&img);
        painter.setRenderHint(QPainter::Antialiasing, false);
        QPen pen(Qt::black, 1);
        pen.setCosmetic(true);
        painter.setPen(pen);
        painter.setBrush(Qt::white);
        painter.fillRect(QRect(0, 0, kWidth, kHeight), Qt::white);
        painter.drawRect(QRect(40, 3, 523, 355));
        for (const QPoint& p : pixels) {
            painter.drawRect(QRect(p.x() - 1, p.y() - 1, 2, 2));
        }
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

BENCHMARK(BM_ChartDraw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BarePainterLimit)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

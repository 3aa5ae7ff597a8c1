// SPDX-License-Identifier: GPL-3.0-or-later
// The peer of Velk's probe: a bare Qt main window of Velk's size, reported at the same moments.
// For a run it shows what a run's window must show at the least, at Velk's pace: a progress
// bar and a status line every 300 ms tick, and a results table of Velk's shape refilled every
// fifth tick, for as long as Velk's run lasted.

#include "Probe.h"

#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QStatusBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cstdio>
#include <string>

namespace {

constexpr int kTickMs = 300;
constexpr int kTableRows = 12;
constexpr int kTableColumns = 4;

struct RunWindow {
    QProgressBar* progress = nullptr;
    QLabel* status = nullptr;
    QTableWidget* table = nullptr;
};

RunWindow BuildRunWindow(QMainWindow& window) {
    RunWindow run;
    auto* central = new QWidget(&window);
    auto* layout = new QVBoxLayout(central);
    run.table = new QTableWidget(kTableRows, kTableColumns, central);
    run.table->verticalHeader()->hide();
    run.table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(run.table, 1);
    run.progress = new QProgressBar(central);
    run.progress->setTextVisible(false);
    layout->addWidget(run.progress);
    window.setCentralWidget(central);
    run.status = new QLabel(window.statusBar());
    window.statusBar()->addWidget(run.status, 1);
    return run;
}

void Tick(const RunWindow& run, int tick, int ticks) {
    run.progress->setRange(0, ticks);
    run.progress->setValue(tick);
    const double d = 0.5 + tick, tau = 2.0 + 0.75 * tick;
    run.status->setText(QStringLiteral("%1:%2 of %3:%4 · %5 samples · D %6 1/s, τ %7 Pa")
                            .arg(tick * kTickMs / 60000)
                            .arg(tick * kTickMs / 1000 % 60, 2, 10, QLatin1Char('0'))
                            .arg(ticks * kTickMs / 60000)
                            .arg(ticks * kTickMs / 1000 % 60, 2, 10, QLatin1Char('0'))
                            .arg(tick)
                            .arg(d, 0, 'g', 4)
                            .arg(tau, 0, 'g', 4));
    if (tick % 5 != 0) {
        return;
    }
    for (int r = 0; r < kTableRows; ++r) {
        for (int c = 0; c < kTableColumns; ++c) {
            const QString text = QString::number(tau * (r + 1) / (c + 2), 'g', 6);
            if (QTableWidgetItem* item = run.table->item(r, c)) {
                item->setText(text);
            } else {
                run.table->setItem(r, c, new QTableWidgetItem(text));
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    const probe::Options options = probe::TakeOptions(argc, argv);
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bare"));
    if (options.width > 0 && options.height > 0) {
        window.resize(options.width, options.height);
    }
    RunWindow run;
    if (options.mode == "run") {
        run = BuildRunWindow(window);
    } else if (options.text) {
        // The least a window that shows anything readable does: load a font and lay out a line.
        window.setCentralWidget(new QLabel(QStringLiteral("Velk"), &window));
    }
    window.show();
    int tick = 0;
    long long started = 0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    const int ticks = std::max(1, options.runMs / kTickMs);
    QObject::connect(&timer, &QTimer::timeout, &app, [&] {
        Tick(run, ++tick, ticks);
        if (tick >= ticks) {
            timer.stop();
            probe::Report("run", probe::CpuUs() - started,
                          " run_ms=" + std::to_string(tick * kTickMs));
            app.quit();
        }
    });
    CAfterFirstPaint::Call(&window, [&] {
        if (probe::OnFirstPaint(window, options)) {
            return;
        }
        if (options.mode == "run") {
            started = probe::CpuUs();
            probe::Report("start", started);
            timer.start(kTickMs);
        }
    });
    return app.exec();
}

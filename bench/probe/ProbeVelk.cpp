// SPDX-License-Identifier: GPL-3.0-or-later
// Velk as a user starts it (the same steps as its main), with the probe's moments reported:
// the first paint, the window idle a while later, and a whole demo run from Start to its end
// with the simulated instrument, answering the sample question as a user would.

#include "Probe.h"

#include "MainFrame.h"
#include "ProcessStart.h"
#include "Prompts.h"
#include "RunControl.h"
#include "VelkApp.h"
#include "VelkView.h"

#include <QAction>

#include <cstdio>
#include <string>

namespace {

// The run is the simulated instrument's; any other question means the probe measures
// something else than it says, so it is reported.
class CProbePrompts final : public IPrompts {
  public:
    int MessageBox(QWidget*, const QString& text, MsgButtons, MsgIcon, const QString&) override {
        std::fprintf(stderr, "probe: unexpected message: %s\n", qPrintable(text));
        return IDNO;
    }
    QString GetOpenFileName(QWidget*) override { return {}; }
    QString GetSaveFileName(QWidget*, const QString&) override { return {}; }
    std::optional<QString> AskText(QWidget*, const QString&, const QString&) override {
        return QStringLiteral("probe sample");
    }
};

void Run(CMainFrame& frame) {
    CVelkView& view = *frame.GetView();
    auto started = std::make_shared<long long>(-1);
    auto startedNs = std::make_shared<long long>(0);
    QObject::connect(&view, &CVelkView::runStateChanged, &frame, [&view, started, startedNs] {
        if (*started < 0 && view.Run().IsConnected() && !view.IsMeasuring()) {
            *started = probe::CpuUs();
            *startedNs = probe::MonotonicNs();
            probe::Report("start", *started);
            // After the connect's own signal has gone round, as a click on Start would be.
            QTimer::singleShot(0, &view, [&view] { view.OnStart(); });
        }
    });
    QObject::connect(&view, &CVelkView::runEnded, &frame, [started, startedNs] {
        QTimer::singleShot(0, qApp, [started, startedNs] {
            probe::Report("run", probe::CpuUs() - *started,
                          " run_ms=" +
                              std::to_string((probe::MonotonicNs() - *startedNs) / 1000000));
            qApp->quit();
        });
    });
    frame.m_connectAction->trigger();
}

} // namespace

int main(int argc, char** argv) {
    const probe::Options options = probe::TakeOptions(argc, argv);
    PrepareProcess();
    CVelkApp app(argc, argv);
    CProbePrompts prompts;
    SetPrompts(&prompts);
    int exitCode = 0;
    if (!app.InitInstance(&exitCode)) {
        return exitCode;
    }
    CMainFrame& frame = *app.MainFrame();
    probe::CFirstPaint painted(&frame, [&] {
        probe::Report("paint", probe::CpuUs(),
                      " size=" + std::to_string(frame.width()) + "x" +
                          std::to_string(frame.height()));
        if (options.mode == "paint") {
            app.quit();
        } else if (options.mode == "idle") {
            QTimer::singleShot(options.idleMs, &app, [&app] {
                probe::Report("idle", probe::CpuUs());
                app.quit();
            });
        } else if (options.mode == "run") {
            Run(frame);
        }
    });
    const int code = app.exec();
    SetPrompts(nullptr);
    return code;
}

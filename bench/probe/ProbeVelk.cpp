// SPDX-License-Identifier: GPL-3.0-or-later
// Velk as a user starts it (the same steps as its main), with the probe's moments reported:
// the first paint, the window idle a while later, a whole demo run from Start to its end with
// the simulated instrument (answering the sample question as a user would), and the Runs
// window's first paint.

#include "Probe.h"

#include "MainFrame.h"
#include "ProcessStart.h"
#include "Prompts.h"
#include "RunControl.h"
#include "VelkApp.h"
#include "VelkView.h"

#include <QAction>
#include <QHash>

#include <algorithm>
#include <memory>
#include <vector>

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

// Which widgets laid themselves out again during the run, and how often: text that changes
// on every tick must not lay the whole window out again.
class CLayoutCounter final : public QObject {
  public:
    CLayoutCounter() { qApp->installEventFilter(this); }
    ~CLayoutCounter() override {
        std::vector<std::pair<int, QString>> rows;
        for (auto it = m_counts.begin(); it != m_counts.end(); ++it) {
            rows.emplace_back(it.value(), it.key());
        }
        std::sort(rows.rbegin(), rows.rend());
        for (const auto& [count, name] : rows) {
            std::fprintf(stderr, "probe: %6d layout requests %s\n", count, qPrintable(name));
        }
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) {
            ++m_counts[(watched->parent()
                            ? QString::fromLatin1(watched->parent()->metaObject()->className()) +
                                  QLatin1Char('/')
                            : QString()) +
                       QString::fromLatin1(watched->metaObject()->className()) + QLatin1Char(' ') +
                       watched->objectName()];
        }
        return false;
    }

  private:
    QHash<QString, int> m_counts;
};

std::unique_ptr<CLayoutCounter> g_layouts;

void Run(CMainFrame& frame) {
    CVelkView& view = *frame.GetView();
    auto started = std::make_shared<long long>(-1);
    auto startedNs = std::make_shared<long long>(0);
    QObject::connect(&view, &CVelkView::runStateChanged, &frame, [&view, started, startedNs] {
        if (*started < 0 && view.Run().IsConnected() && !view.IsMeasuring()) {
            *started = probe::CpuUs();
            if (qEnvironmentVariableIsSet("VELK_PROBE_LAYOUTS")) {
                g_layouts = std::make_unique<CLayoutCounter>();
            }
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
            g_layouts.reset();
            qApp->quit();
        });
    });
    frame.m_connectAction->trigger();
}

// File > Runs... on the archive the profile names: the moment its window has first been painted,
// then it closes and the program ends.
void OpenRunsWindow(CMainFrame& frame) {
    class CDialogPaint final : public QObject {
      public:
        explicit CDialogPaint(QWidget* frame) : m_frame(frame) { qApp->installEventFilter(this); }

      protected:
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint && watched->isWidgetType()) {
                QWidget* window = static_cast<QWidget*>(watched)->window();
                if (window != m_frame && !m_seen) {
                    m_seen = true;
                    QTimer::singleShot(0, window, [window] {
                        probe::Report("runs", probe::CpuUs());
                        window->close();
                    });
                }
            }
            return false;
        }

      private:
        QWidget* m_frame;
        bool m_seen = false;
    };
    CDialogPaint painted(&frame);
    frame.Action(QStringLiteral("runs"))->trigger();
    qApp->quit();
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
    CAfterFirstPaint::Call(&frame, [&] {
        if (probe::OnFirstPaint(frame, options)) {
            return;
        }
        if (options.mode == "run") {
            Run(frame);
        } else if (options.mode == "runs") {
            // After the archive's opening at start-up, as a user's first click would come.
            QTimer::singleShot(options.idleMs, &frame, [&frame] { OpenRunsWindow(frame); });
        }
    });
    const int code = app.exec();
    SetPrompts(nullptr);
    return code;
}

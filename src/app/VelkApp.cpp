// SPDX-License-Identifier: GPL-3.0-or-later
#include "VelkApp.h"

#include "ArchiveStore.h"
#include "MainFrame.h"
#include "Prompts.h"
#include "RunRecorder.h"
#include "SerialPort.h"
#include "Settings.h"
#include "SimulatedSerialPort.h"
#include "VelkDoc.h"
#include "VelkVersion.h"
#include "VelkView.h"

#include <QCommandLineParser>
#include <QIcon>
#include <QSettings>

#include <cstdio>

void FollowTheFormTimes(CSimulatedSerialPort& port, const CVelkView& view) {
    const RunSettings& settings = view.m_settings;
    port.SetProgramSource([&settings] {
        return RunProgram{settings.m_t0, settings.m_t1, settings.m_t2};
    });
}

CVelkApp::CVelkApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Velk"));
    setApplicationVersion(QStringLiteral(VELK_VERSION));
    setOrganizationName(QStringLiteral("Velk"));
    setDesktopFileName(QStringLiteral("velk"));
    InitVelkResources();
    setWindowIcon(QIcon(QStringLiteral(":/velk/velk.svg")));
}

// The frame goes first: its form may still close the port to the simulator.
CVelkApp::~CVelkApp() {
    m_mainFrame.reset();
    m_demoPort.reset();
}

bool CVelkApp::InitInstance(int* exitCode) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Records flow curves from a rheometer on a serial port."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption demo(
        QStringLiteral("demo"),
        QStringLiteral("Connect every COM port to a simulated instrument, to try the program "
                       "without one."));
    parser.addOption(demo);
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("A data file to open."),
                                 QStringLiteral("[FILE]"));
    if (!parser.parse(arguments())) {
        std::fprintf(stderr, "velk: %s\n", qPrintable(parser.errorText()));
        *exitCode = 2;
        return false;
    }
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText() + QLatin1Char('\n')), stdout);
        *exitCode = 0;
        return false;
    }
    if (parser.isSet(version)) {
        std::printf("velk %s\n", qPrintable(applicationVersion()));
        *exitCode = 0;
        return false;
    }
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) {
        std::fprintf(stderr, "velk: one FILE at most\n");
        *exitCode = 2;
        return false;
    }

    if (parser.isSet(demo)) {
        // Every COM port reaches the simulated instrument, in process; nothing of it goes
        // into the profile, so the next ordinary start reaches the real ports.
        m_demoPort = std::make_unique<CSimulatedSerialPort>();
    } else {
        auto profile = OpenProfile();
        g_serialPort.SetPortOverrides(LoadPortOverrides(*profile));
    }

    m_mainFrame =
        std::make_unique<CMainFrame>(std::make_unique<CVelkDoc>(), nullptr, m_demoPort.get());
    if (m_demoPort) {
        FollowTheFormTimes(*m_demoPort, *m_mainFrame->GetView());
    }
    m_mainFrame->show();
    {
        auto profile = OpenProfile();
        m_mainFrame->EnableArchive(
            {DefaultArchivePath(), LoadArchiveSettings(*profile).serverConninfo});
    }
    // A file that cannot be opened leaves an untitled document to work on; its message says why.
    if (files.isEmpty() || !m_mainFrame->OpenDocumentFile(files.front())) {
        m_mainFrame->InitialUpdateView();
    }
    return true;
}

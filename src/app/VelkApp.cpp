// SPDX-License-Identifier: GPL-3.0-or-later
#include "VelkApp.h"

#include "ArchiveStore.h"
#include "MainFrame.h"
#include "Prompts.h"
#include "RunRecorder.h"
#include "SerialPort.h"
#include "SessionLock.h"
#include "Settings.h"
#include "SimulatedSerialPort.h"
#include "VelkDoc.h"
#include "VelkVersion.h"
#include "VelkView.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QIcon>
#include <QSettings>
#include <QTimer>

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
    setWindowIcon(VelkIcon("velk"));
}

// The frame goes first: its form may still close the port to the simulator.
CVelkApp::~CVelkApp() {
    m_idleLock.reset();
    m_mainFrame.reset();
    m_demoPort.reset();
    m_accounts.reset();
}

bool CVelkApp::SignInIfNeeded() {
    {
        // Reading makes no archive: a first start keeps no accounts.
        CArchiveStore probe;
        if (!probe.OpenLocal(DefaultArchivePath(), ArchiveAccess::Read) ||
            !probe.HasAccounts().value_or(false)) {
            return true;
        }
    }
    m_accounts = std::make_unique<CArchiveStore>();
    if (!m_accounts->OpenLocal(DefaultArchivePath())) {
        VelkMessageBox(nullptr,
                       QStringLiteral("The archive with the Velk accounts cannot be opened."),
                       MsgButtons::Ok, MsgIcon::Error, m_accounts->LastError());
        return false;
    }
    CSignInDlg dlg(*m_accounts, CSignInDlg::Purpose::Start);
    if (dlg.exec() != QDialog::Accepted) {
        return false;
    }
    static QElapsedTimer clock;
    clock.start();
    m_idleLock = std::make_unique<CIdleLock>(m_accounts->LoadPolicy().idleLockMinutes,
                                             [] { return clock.elapsed(); });
    installEventFilter(m_idleLock.get());
    auto* check = new QTimer(m_idleLock.get());
    connect(check, &QTimer::timeout, m_idleLock.get(), &CIdleLock::Check);
    check->start(10000);
    connect(m_idleLock.get(), &CIdleLock::lockDue, this, &CVelkApp::LockWindow);
    return true;
}

void CVelkApp::LockWindow() {
    // Modal over the window: the run's timer goes on, nothing else can be done until a Velk
    // account signs in (and acts from then on).
    // Neither Escape nor its close button ends it: only a sign-in, or the program's end.
    CSignInDlg dlg(*m_accounts, CSignInDlg::Purpose::Unlock, m_mainFrame.get());
    dlg.exec();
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

    if (!SignInIfNeeded()) {
        *exitCode = 0;
        return false;
    }
    m_mainFrame =
        std::make_unique<CMainFrame>(std::make_unique<CVelkDoc>(), nullptr, m_demoPort.get());
    if (m_demoPort) {
        FollowTheFormTimes(*m_demoPort, *m_mainFrame->GetView());
    }
    {
        auto profile = OpenProfile();
        m_mainFrame->EnableArchive(
            {DefaultArchivePath(), LoadArchiveSettings(*profile).serverConninfo},
            CMainFrame::ArchiveStart::AfterFirstPaint);
    }
    // A file that cannot be opened leaves an untitled document to work on; its message says why.
    if (files.isEmpty() || !m_mainFrame->OpenDocumentFile(files.front())) {
        m_mainFrame->InitialUpdateView();
    }
    // Shown once it has its panels and its size: a window resized just after it was shown kept
    // its first size on some desktops, and the side column was cut off.
    m_mainFrame->show();
    return true;
}

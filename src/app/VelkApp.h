// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>

#include <memory>

class CArchiveStore;
class CIdleLock;
class CMainFrame;
class CSimulatedSerialPort;
class CVelkView;

// --demo: the simulated instrument runs the program the form's T0, T1 and T2 describe, taken
// when a run's first trigger starts it, that is the values Start has just read from the form.
void FollowTheFormTimes(CSimulatedSerialPort& port, const CVelkView& view);

// The program: reads the command line, sets up the serial ports, opens the main window.
class CVelkApp : public QApplication {
    Q_OBJECT
  public:
    CVelkApp(int& argc, char** argv);
    ~CVelkApp() override;

    // false when the program should end at once; exitCode then says how.
    bool InitInstance(int* exitCode);

    CMainFrame* MainFrame() const { return m_mainFrame.get(); }

  private:
    // --demo's instrument. Declared before the frame so that it outlives the form, which may
    // still talk to it.
    std::unique_ptr<CSimulatedSerialPort> m_demoPort;
    std::unique_ptr<CMainFrame> m_mainFrame;
    // Where the archive keeps Velk accounts: the connection that signs people in, and the
    // window's lock after the idle time the admin set.
    std::unique_ptr<CArchiveStore> m_accounts;
    std::unique_ptr<CIdleLock> m_idleLock;

    // Signs the user in where the archive keeps Velk accounts; false when they quit instead.
    bool SignInIfNeeded();
    void LockWindow();
};

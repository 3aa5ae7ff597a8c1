// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>

#include <memory>

class CMainFrame;
class CInstrumentSimulator;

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
    // Declared before the frame so that it outlives the form, which may still talk to it.
    std::unique_ptr<CInstrumentSimulator> m_simulator;
    std::unique_ptr<CMainFrame> m_mainFrame;
};

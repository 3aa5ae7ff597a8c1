// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProcessStart.h"
#include "VelkApp.h"

#include <QByteArray>

#include <cstring>

int main(int argc, char** argv) {
    PrepareProcess();
    // --help and --version must work in a terminal without a display.
    for (int i = 1; i < argc; ++i) {
        for (const char* option : {"-h", "--help", "-v", "--version"}) {
            if (std::strcmp(argv[i], option) == 0 &&
                qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
                qputenv("QT_QPA_PLATFORM", "offscreen");
            }
        }
    }
    CVelkApp app(argc, argv);
    int exitCode = 0;
    if (!app.InitInstance(&exitCode)) {
        return exitCode;
    }
    return app.exec();
}

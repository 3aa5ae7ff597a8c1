#include "VelkApp.h"

int main(int argc, char** argv) {
    CVelkApp app(argc, argv);
    int exitCode = 0;
    if (!app.InitInstance(&exitCode)) {
        return exitCode;
    }
    return app.exec();
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "PtyLine.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

bool OpenPtyLine(PtyLine& line) {
    line.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    if (line.master < 0 || ::grantpt(line.master) != 0 || ::unlockpt(line.master) != 0 ||
        ::ptsname_r(line.master, name, sizeof name) != 0) {
        CloseFd(line.master);
        return false;
    }
    line.slaveKeeper = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.slaveKeeper < 0 || ::pipe2(line.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        CloseFd(line.slaveKeeper);
        CloseFd(line.master);
        return false;
    }
    termios tio{};
    if (::tcgetattr(line.slaveKeeper, &tio) == 0) {
        ::cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        ::cfsetspeed(&tio, B9600);
        ::tcsetattr(line.slaveKeeper, TCSANOW, &tio);
    }
    ::fcntl(line.master, F_SETFL, ::fcntl(line.master, F_GETFL) | O_NONBLOCK);
    line.slavePath = name;
    return true;
}

void WakePtyLine(const PtyLine& line) {
    const char wake = 1;
    [[maybe_unused]] const auto n = ::write(line.wake[1], &wake, 1);
}

void HangUpPtyLine(PtyLine& line) {
    CloseFd(line.master);
    CloseFd(line.slaveKeeper);
}

void ClosePtyLine(PtyLine& line) {
    HangUpPtyLine(line);
    CloseFd(line.wake[0]);
    CloseFd(line.wake[1]);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// The file descriptors of a simulated device on a pseudo-terminal: the end the simulator
// plays, the far end held open so that the program's close and reopen find the line as a real
// one, and a pipe that wakes the simulator's thread.
struct PtyLine {
    int master = -1;
    int slaveKeeper = -1;
    int wake[2] = {-1, -1};
    std::string slavePath;
};

// Opens the pair raw at 9600 baud (no echo, no line editing: a CR reaches the simulator as
// it was sent), the master non-blocking. On failure everything is closed again.
bool OpenPtyLine(PtyLine& line);
// Wakes the simulator's thread, which then ends.
void WakePtyLine(const PtyLine& line);
// The line hangs up: both ends of the pty close; the wake pipe stays.
void HangUpPtyLine(PtyLine& line);
// Everything closed, once the thread has ended.
void ClosePtyLine(PtyLine& line);
void CloseFd(int& fd);

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The first call in every program's main, before anything else opens a file:
// - descriptors 0, 1 and 2 that the caller left closed (`2>&-`) are opened on /dev/null, so
//   the next file or serial port opened cannot become stderr and receive progress text;
// - SIGXFSZ is ignored, so a file-size limit fails a save with a message (EFBIG) instead of
//   killing the program halfway through it;
// - on Windows, Qt's regular-expression JIT is turned off (see ProcessStart_win.cpp).
void PrepareProcess();

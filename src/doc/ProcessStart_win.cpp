// SPDX-License-Identifier: GPL-3.0-or-later
// A handle opened later never takes the place of a closed standard one on Windows, and there is
// no file-size signal to kill a save. What is left is Qt's regular-expression JIT: it keeps a
// thread_local stack, and with MinGW's emulated TLS a thread's storage is freed before its
// thread_local destructors run. Every thread that had matched a pattern then faulted on its way
// out, which left the C++ runtime's thread-key lock held and hung the program's exit. PCRE2's
// interpreter, used instead, keeps nothing per thread.
#include "ProcessStart.h"

#include <cstdlib>

void PrepareProcess() {
    // Read once, at the first pattern Qt compiles: this must come before any.
    _putenv_s("QT_ENABLE_REGEXP_JIT", "0");
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Nothing to prepare on Windows: a handle opened later never takes the place of a closed
// standard one, and there is no file-size signal to kill a save.
#include "ProcessStart.h"

void PrepareProcess() {}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// The operating-system account the program runs as: who did what, when the lab keeps no Velk
// accounts. "unknown" when the system cannot say.
std::string OsUserName();

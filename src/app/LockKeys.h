// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

// Caps, Num and Scroll Lock as the windowing system reports them. Qt has no portable query, so
// this asks X11 directly when the program runs there; elsewhere (Wayland, offscreen) the state
// is unknown and the indicators stay blank.
struct LockKeyState {
    bool caps = false;
    bool num = false;
    bool scroll = false;
};

std::optional<LockKeyState> QueryLockKeys();

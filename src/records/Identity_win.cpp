// SPDX-License-Identifier: GPL-3.0-or-later
#include "Identity.h"

#include <windows.h>

std::string OsUserName() {
    wchar_t name[257];
    DWORD size = sizeof name / sizeof name[0];
    if (!GetUserNameW(name, &size) || size == 0) {
        return "unknown";
    }
    const int wide = static_cast<int>(size - 1);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, name, wide, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, name, wide, text.data(), bytes, nullptr, nullptr);
    return text.empty() ? "unknown" : text;
}

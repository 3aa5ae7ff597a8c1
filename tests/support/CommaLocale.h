// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <clocale>
#include <cstdlib>

// Switches the C library to a locale that writes 1,5 for one and a half (generated at build
// time into VELK_TEST_LOCPATH). Returns false where no such locale could be made.
inline bool UseCommaLocale() {
#ifdef _WIN32
    // Windows has its locales built in, under its own names.
    if (std::setlocale(LC_ALL, "German_Germany.1252") == nullptr) {
        return false;
    }
#else
    ::setenv("LOCPATH", VELK_TEST_LOCPATH, 1);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        return false;
    }
#endif
    return std::localeconv()->decimal_point[0] == ',';
}

// Back to the locale tests start in.
inline void UseCLocale() {
    std::setlocale(LC_ALL, "C");
}

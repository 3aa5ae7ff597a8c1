// SPDX-License-Identifier: GPL-3.0-or-later
#include "Identity.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

std::string OsUserName() {
    // The account itself, not $USER, which anyone may set.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_name != nullptr) {
        return found->pw_name;
    }
    return "uid " + std::to_string(geteuid());
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "Session.h"

namespace {
std::optional<Account>& Current() {
    static std::optional<Account> account;
    return account;
}
} // namespace

QString SessionUser() {
    return Current() ? Current()->name : OsActor();
}

const std::optional<Account>& SessionAccount() {
    return Current();
}

void SetSessionAccount(std::optional<Account> account) {
    Current() = std::move(account);
}

bool SessionAllows(Permission permission) {
    return !Current() || RoleAllows(Current()->role, permission);
}

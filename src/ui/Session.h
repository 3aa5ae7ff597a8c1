// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ArchiveRecords.h"

#include <QString>

#include <optional>

// Who uses the program now: the Velk account signed in, or, where the lab keeps no Velk
// accounts, the operating-system account. Every audit row the window writes names it.
QString SessionUser();
const std::optional<Account>& SessionAccount();
void SetSessionAccount(std::optional<Account> account);

// Whether the session may do what permission covers: a signed-in account by its role; without
// Velk accounts (none signed in) the operating-system user may do all but sign.
bool SessionAllows(Permission permission);

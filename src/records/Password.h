// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The rules an admin sets for Velk accounts.
struct AccountPolicy {
    int minLength = 10;           // characters (UTF-8 code points)
    bool lettersAndDigits = true; // at least one letter and one digit
    int maxFailures = 5;          // failed sign-ins in a row before the account is locked
    int idleLockMinutes = 15;     // the window locks after this long without input; 0: never
    int maxPasswordDays = 0;      // a password older than this must be replaced; 0: never
};

// Why password breaks the policy, as a sentence; empty when it does not.
std::string PasswordProblem(const AccountPolicy& policy, std::string_view password);

// Argon2id (libsodium's crypto_pwhash_str, its interactive limits): the text stored in place of
// the password, salt and parameters included. nullopt when memory for it is lacking.
std::optional<std::string> HashPassword(std::string_view password);

// Whether password is the one hashed, in constant time.
bool PasswordMatches(const std::string& hash, std::string_view password);

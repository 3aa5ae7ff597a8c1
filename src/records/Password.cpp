// SPDX-License-Identifier: GPL-3.0-or-later
#include "Password.h"

#include "Sha256.h"

#include <sodium.h>

#include <cctype>

std::string PasswordProblem(const AccountPolicy& policy, std::string_view password) {
    int length = 0;
    bool letter = false;
    bool digit = false;
    for (unsigned char c : password) {
        // Continuation bytes do not start a character.
        if ((c & 0xC0) != 0x80) {
            ++length;
        }
        letter = letter || std::isalpha(c) != 0 || c >= 0x80;
        digit = digit || std::isdigit(c) != 0;
    }
    if (length < policy.minLength) {
        return "The password needs at least " + std::to_string(policy.minLength) + " characters.";
    }
    if (policy.lettersAndDigits && !(letter && digit)) {
        return "The password needs at least one letter and one digit.";
    }
    return {};
}

std::optional<std::string> HashPassword(std::string_view password) {
    if (!RecordsCryptoReady()) {
        return std::nullopt;
    }
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(
            hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0) {
        return std::nullopt;
    }
    return std::string(hash);
}

bool PasswordMatches(const std::string& hash, std::string_view password) {
    if (!RecordsCryptoReady() || hash.empty()) {
        return false;
    }
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

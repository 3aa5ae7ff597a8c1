// SPDX-License-Identifier: GPL-3.0-or-later
#include "Sha256.h"

#include <sodium.h>

#include <cstring>

static_assert(sizeof(crypto_hash_sha256_state) <= 256, "the state buffer is too small");

bool RecordsCryptoReady() {
    // sodium_init is thread-safe and returns 1 once it has run.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

CSha256::CSha256() {
    RecordsCryptoReady();
    crypto_hash_sha256_init(reinterpret_cast<crypto_hash_sha256_state*>(m_state.data()));
}

void CSha256::Add(std::string_view bytes) {
    crypto_hash_sha256_update(reinterpret_cast<crypto_hash_sha256_state*>(m_state.data()),
                              reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string CSha256::HexDigest() {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(reinterpret_cast<crypto_hash_sha256_state*>(m_state.data()), digest);
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return std::string(hex);
}

std::string Sha256Hex(std::string_view bytes) {
    CSha256 hash;
    hash.Add(bytes);
    return hash.HexDigest();
}

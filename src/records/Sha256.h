// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// SHA-256 (libsodium's), fed in pieces so that a run of any length is hashed without holding
// its canonical text whole.
class CSha256 {
  public:
    CSha256();
    void Add(std::string_view bytes);
    // Lower-case hex, 64 characters. Ends the hash: make a new one for more.
    std::string HexDigest();

  private:
    alignas(64) std::array<unsigned char, 256> m_state{};
};

// The lower-case hex SHA-256 of bytes.
std::string Sha256Hex(std::string_view bytes);

// Whether libsodium could be set up; every function here needs it. Safe to call often.
bool RecordsCryptoReady();

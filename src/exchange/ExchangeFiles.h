// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

// A whole file's bytes, read without hanging on a FIFO or device; nullopt with error naming the
// file when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path, std::string& error);

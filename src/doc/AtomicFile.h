#pragma once

#include <string>
#include <string_view>

// Replaces path with bytes so that a reader sees either the old file or the whole new one,
// never a part: the bytes go to a new file in the same folder, are flushed to the disk and
// then renamed over path. A new file gets the permissions the umask gives; a replaced file
// keeps its mode. On failure path is untouched, no temporary file is left and error says why.
bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string& error);

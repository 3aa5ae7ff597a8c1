// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

// How a save went, or would go. ReadOnly is kept apart from the other failures because it is
// the one a user may overrule ("Replace the read-only file?").
enum class SaveStatus { Ok, ReadOnly, Failed };

struct SaveOptions {
    // Replace a file that has no write permission; only after the user said so.
    bool replaceReadOnly = false;
};

// Checks, without writing anything, that path can be saved: its folder exists and may be
// written, and the file there, if any, is a regular file that may be written. A link is
// followed to the file it names, but not a link another user planted in a shared sticky folder
// (as the kernel's protected_symlinks refuses to), nor a dangling or looping one. Ok or the
// reason in error, which names path.
SaveStatus CheckSaveTarget(const std::string& path, std::string& error, SaveOptions options = {});

// Replaces path with bytes so that a reader sees either the old file or the whole new one,
// never a part: after the checks above, the bytes go to a new file in the same folder, are
// flushed to the disk and then renamed over path (over the file a link names, not the link).
// A new file gets the permissions the umask gives; a replaced file keeps its mode. On failure
// path is untouched, no temporary file is left and error says why.
SaveStatus WriteFileAtomically(const std::string& path, std::string_view bytes, std::string& error,
                               SaveOptions options = {});

// The file path leads to, its links followed one at a time as a save follows them, refusing the
// same links (another user's in a shared sticky folder, dangling, looping); path itself when it
// is no link or names nothing yet. Empty, with error set, when refused. For files a library opens
// by name and whose links it resolves itself, out of the kernel's protected_symlinks (SQLite).
std::string ResolveLinks(const std::string& path, std::string& error);

// Opens path for reading without hanging on a FIFO: refuses anything but a regular file (a
// link to one is fine). The descriptor (close-on-exec, blocking) or -1 with error set.
int OpenRegularFileForReading(const std::string& path, std::string& error);

// Empty when path is a regular file or does not exist, else why it cannot be read as a file.
std::string NotARegularFile(const std::string& path);

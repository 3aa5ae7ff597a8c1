// SPDX-License-Identifier: GPL-3.0-or-later
// WriteFileAtomically on Windows: a new file beside the target, flushed, then moved over it
// with MoveFileExW, which replaces in one step on NTFS.
#include "AtomicFile.h"

#include <algorithm>
#include <string>
#include <windows.h>

namespace {

std::wstring Widen(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          size);
    return wide;
}

std::string SystemText(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD size = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message;
    if (size > 0 && text != nullptr) {
        const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), nullptr,
                                                0, nullptr, nullptr);
        message.resize(static_cast<std::size_t>(bytes > 0 ? bytes : 0));
        ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), message.data(), bytes,
                              nullptr, nullptr);
    }
    ::LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == '.' || message.back() == ' ')) {
        message.pop_back();
    }
    return message.empty() ? "error " + std::to_string(error) : message;
}

std::string Failure(const std::string& path, DWORD error) {
    return "Can't save " + path + ": " + SystemText(error) + ".";
}

bool WriteAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD put = 0;
        if (!::WriteFile(file, bytes.data(), chunk, &put, nullptr)) {
            return false;
        }
        bytes.remove_prefix(put);
    }
    return true;
}

} // namespace

bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string& error) {
    const std::size_t slash = path.find_last_of("\\/");
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) {
        error = Failure(path, ERROR_DIRECTORY);
        return false;
    }
    const std::wstring target = Widen(path);
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    // Moving over a folder or a device would destroy it instead of writing to it.
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        error = "Can't save " + path + ": it is not a regular file.";
        return false;
    }
    // A read-only file stays as it is, as the owner meant; MoveFileEx would replace it.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        error = Failure(path, ERROR_ACCESS_DENIED);
        return false;
    }

    // A name taken by a temporary file left behind by a crash is skipped, not overwritten.
    std::wstring temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD err = ERROR_SUCCESS;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temp = Widen(folder + "." + name + "." + std::to_string(::GetCurrentProcessId()) + "." +
                     std::to_string(attempt) + ".tmp");
        file = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        err = file == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
        if (err != ERROR_SUCCESS && err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        error = Failure(path, err);
        return false;
    }
    if (!WriteAll(file, bytes)) {
        err = ::GetLastError();
    }
    // Without the flush a power cut after the move can leave an empty file in place of both.
    if (err == ERROR_SUCCESS && !::FlushFileBuffers(file)) {
        err = ::GetLastError();
    }
    if (!::CloseHandle(file) && err == ERROR_SUCCESS) {
        err = ::GetLastError();
    }
    if (err == ERROR_SUCCESS &&
        !::MoveFileExW(temp.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        err = ::GetLastError();
    }
    if (err != ERROR_SUCCESS) {
        ::DeleteFileW(temp.c_str());
        error = Failure(path, err);
        return false;
    }
    return true;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Saving and opening files on Windows: a new file beside the target, flushed, then moved over
// it with MoveFileExW, which replaces in one step on NTFS.
#include "AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <sys/stat.h>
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

// Attributes kept from a replaced file, as its mode is on other systems.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// Empty for a regular file, else what it is instead.
std::string NotRegularText(DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return "it is a folder, not a regular file";
    }
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        return "it is a device, not a regular file";
    }
    return {};
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

struct Target {
    std::wstring path; // the file to replace: requested, or what its link leads to
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    bool Exists() const { return attributes != INVALID_FILE_ATTRIBUTES; }
};

// A symbolic link is followed to the file it names, so that the move replaces that file and
// not the link; the system resolves the whole chain when the file is opened.
bool ResolveTarget(const std::string& requested, Target& target, std::string& error) {
    target.path = Widen(requested);
    target.attributes = ::GetFileAttributesW(target.path.c_str());
    if (!target.Exists()) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_FILE_NOT_FOUND) {
            return true; // a new file; its folder is checked next
        }
        error = Failure(requested, err);
        return false;
    }
    if ((target.attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return true;
    }
    const HANDLE file = ::CreateFileW(target.path.c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = Failure(requested, ::GetLastError());
        return false;
    }
    std::wstring final(MAX_PATH, L'\0');
    DWORD length =
        ::GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()), 0);
    if (length >= final.size()) {
        final.resize(length);
        length =
            ::GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()), 0);
    }
    const DWORD err = length == 0 || length >= final.size() ? ::GetLastError() : ERROR_SUCCESS;
    ::CloseHandle(file);
    if (err != ERROR_SUCCESS) {
        error = Failure(requested, err);
        return false;
    }
    final.resize(length);
    target.path = final;
    target.attributes = ::GetFileAttributesW(target.path.c_str());
    if (!target.Exists()) {
        error = Failure(requested, ::GetLastError());
        return false;
    }
    return true;
}

SaveStatus Check(const std::string& requested, const Target& target, std::string& error,
                 SaveOptions options) {
    const std::string name = requested.substr(FolderOf(requested).size());
    if (name.empty()) {
        error = Failure(requested, ERROR_DIRECTORY);
        return SaveStatus::Failed;
    }
    // Moving over a folder or a device would destroy it instead of writing to it.
    if (target.Exists()) {
        if (const std::string why = NotRegularText(target.attributes); !why.empty()) {
            error = "Can't save " + requested + ": " + why + ".";
            return SaveStatus::Failed;
        }
    }
    // The temporary file is made in the folder and moved there. Whether the folder may be
    // written is up to its access list, which only the attempt itself tells for sure.
    std::wstring folder(target.path);
    const std::size_t slash = folder.find_last_of(L"\\/");
    folder = slash == std::wstring::npos ? L"." : folder.substr(0, slash + 1);
    const DWORD folderAttributes = ::GetFileAttributesW(folder.c_str());
    if (folderAttributes == INVALID_FILE_ATTRIBUTES) {
        error = Failure(requested, ::GetLastError());
        return SaveStatus::Failed;
    }
    if ((folderAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = Failure(requested, ERROR_DIRECTORY);
        return SaveStatus::Failed;
    }
    // MoveFileEx would replace a read-only file; the owner meant it to stay as it is.
    if (target.Exists() && !options.replaceReadOnly &&
        (target.attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        error = "Can't save " + requested + ": " + SystemText(ERROR_ACCESS_DENIED) +
                " (the file is read-only).";
        return SaveStatus::ReadOnly;
    }
    return SaveStatus::Ok;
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

std::string ResolveLinks(const std::string& path, std::string&) {
    // Windows has no sticky shared folders whose links another user plants.
    return path;
}

SaveStatus CheckSaveTarget(const std::string& path, std::string& error, SaveOptions options) {
    Target target;
    return ResolveTarget(path, target, error) ? Check(path, target, error, options)
                                              : SaveStatus::Failed;
}

SaveStatus WriteFileAtomically(const std::string& requested, std::string_view bytes,
                               std::string& error, SaveOptions options) {
    Target target;
    if (!ResolveTarget(requested, target, error)) {
        return SaveStatus::Failed;
    }
    if (const SaveStatus status = Check(requested, target, error, options);
        status != SaveStatus::Ok) {
        return status;
    }
    std::wstring folder(target.path);
    const std::size_t slash = folder.find_last_of(L"\\/");
    folder = slash == std::wstring::npos ? L"" : folder.substr(0, slash + 1);

    // A name taken by a temporary file left behind by a crash is skipped, not overwritten.
    std::wstring temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD err = ERROR_SUCCESS;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temp = folder + Widen(".velk" + std::to_string(::GetCurrentProcessId()) + "-" +
                              std::to_string(attempt) + ".tmp");
        file = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        err = file == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
        if (err != ERROR_SUCCESS && err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        error = Failure(requested, err);
        return SaveStatus::Failed;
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
    // A read-only file refuses to be replaced; the user agreed to it (checked above), and the
    // new file gets the attribute back.
    const DWORD kept = target.Exists() ? target.attributes & kKeptAttributes : 0;
    const bool readOnly = (kept & FILE_ATTRIBUTE_READONLY) != 0;
    if (err == ERROR_SUCCESS && readOnly &&
        !::SetFileAttributesW(target.path.c_str(), target.attributes & ~FILE_ATTRIBUTE_READONLY)) {
        err = ::GetLastError();
    }
    if (err == ERROR_SUCCESS &&
        !::MoveFileExW(temp.c_str(), target.path.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        err = ::GetLastError();
        if (readOnly) {
            ::SetFileAttributesW(target.path.c_str(), target.attributes);
        }
    }
    if (err != ERROR_SUCCESS) {
        ::DeleteFileW(temp.c_str());
        error = Failure(requested, err);
        return SaveStatus::Failed;
    }
    if (kept != 0) {
        ::SetFileAttributesW(target.path.c_str(), kept);
    }
    return SaveStatus::Ok;
}

int OpenRegularFileForReading(const std::string& path, std::string& error) {
    // Opening a folder fails with a bare "Permission denied"; this says what it is.
    if (const std::string why = NotARegularFile(path); !why.empty()) {
        error = "Can't open " + why;
        return -1;
    }
    // Binary: the C library's text mode would turn CR LF into LF and stop at a Ctrl-Z byte.
    const int fd = ::_wopen(Widen(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        error = "Can't open " + path + ": " + std::strerror(errno) + ".";
        return -1;
    }
    // A device name (NUL, COM1) opens as a character device, whatever folder it is given in.
    struct _stat64 info {};
    if (::_fstat64(fd, &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
        error = "Can't open " + path + ": it is a device, not a regular file.";
        ::_close(fd);
        return -1;
    }
    return fd;
}

std::string NotARegularFile(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return {};
    }
    const std::string why = NotRegularText(attributes);
    return why.empty() ? why : path + ": " + why + ".";
}

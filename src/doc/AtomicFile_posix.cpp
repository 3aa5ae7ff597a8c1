// SPDX-License-Identifier: GPL-3.0-or-later
#include "AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The kernel gives up after 40 links in one lookup; so do we.
constexpr int kMaxLinks = 40;

std::string Failure(const std::string& path, int err, const char* verb = "save") {
    return std::string("Can't ") + verb + " " + path + ": " + std::strerror(err) + ".";
}

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a regular file";
}

std::string NotRegularText(mode_t mode) {
    const std::string kind = KindOf(mode);
    return kind.rfind("not ", 0) == 0 ? "it is " + kind : "it is " + kind + ", not a regular file";
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

// The kernel's protected_symlinks rule: in a sticky, world-writable folder (/tmp) a link is
// followed only by its owner or when the folder's owner also owns the link. Without this, root
// saving to /tmp/x would write wherever another user pointed x.
bool MayFollow(const std::string& link, const struct stat& linkInfo) {
    struct stat folder {};
    if (::stat(FolderOf(link).c_str(), &folder) != 0) {
        return false;
    }
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return !shared || linkInfo.st_uid == ::geteuid() || linkInfo.st_uid == folder.st_uid;
}

struct Target {
    std::string path; // the file to replace: requested, or what its links lead to
    bool exists = false;
    struct stat info {};
};

// Follows links by hand, one at a time, so each can be checked; the folders on the way are the
// kernel's to check.
std::optional<Target> ResolveTarget(const std::string& requested, std::string& error,
                                    const char* verb = "save") {
    Target target;
    target.path = requested;
    for (int links = 0;; ++links) {
        if (::lstat(target.path.c_str(), &target.info) != 0) {
            if (errno == ENOENT && links == 0) {
                return target; // a new file; its folder is checked next
            }
            error = errno == ENOENT
                        ? std::string("Can't ") + verb + " " + requested + ": it is a link to " +
                              target.path + ", which does not exist."
                        : Failure(requested, errno, verb);
            return std::nullopt;
        }
        if (!S_ISLNK(target.info.st_mode)) {
            target.exists = true;
            return target;
        }
        if (links == kMaxLinks) {
            error = Failure(requested, ELOOP, verb);
            return std::nullopt;
        }
        if (!MayFollow(target.path, target.info)) {
            error = std::string("Can't ") + verb + " " + requested +
                    ": it is a link that another user made in a shared folder.";
            return std::nullopt;
        }
        std::string next(static_cast<std::size_t>(target.info.st_size) + 1, '\0');
        const ssize_t length = ::readlink(target.path.c_str(), next.data(), next.size());
        if (length < 0 || static_cast<std::size_t>(length) >= next.size()) {
            error = Failure(requested, length < 0 ? errno : ENAMETOOLONG, verb);
            return std::nullopt;
        }
        next.resize(static_cast<std::size_t>(length));
        target.path = next.front() == '/' ? next : FolderOf(target.path) + next;
    }
}

bool IsReadOnly(const Target& target) {
    // Root may write anything, yet a file nobody may write is still meant to stay as it is.
    if ((target.info.st_mode & 0222) == 0) {
        return true;
    }
    return ::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES;
}

SaveStatus Check(const std::string& requested, const Target& target, std::string& error,
                 SaveOptions options) {
    if (requested.empty() || target.path.back() == '/') {
        error = Failure(requested, EISDIR);
        return SaveStatus::Failed;
    }
    if (target.exists && !S_ISREG(target.info.st_mode)) {
        error = "Can't save " + requested + ": " + NotRegularText(target.info.st_mode) + ".";
        return SaveStatus::Failed;
    }
    // The temporary file is made in the folder and renamed there.
    const std::string folder = FolderOf(target.path);
    struct stat folderInfo {};
    if (::stat(folder.c_str(), &folderInfo) != 0) {
        error = Failure(requested, errno);
        return SaveStatus::Failed;
    }
    if (!S_ISDIR(folderInfo.st_mode)) {
        error = Failure(requested, ENOTDIR);
        return SaveStatus::Failed;
    }
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        error = Failure(requested, errno);
        return SaveStatus::Failed;
    }
    if (target.exists && !options.replaceReadOnly && IsReadOnly(target)) {
        error =
            "Can't save " + requested + ": " + std::strerror(EACCES) + " (the file is read-only).";
        return SaveStatus::ReadOnly;
    }
    return SaveStatus::Ok;
}

} // namespace

SaveStatus CheckSaveTarget(const std::string& path, std::string& error, SaveOptions options) {
    const std::optional<Target> target = ResolveTarget(path, error);
    return target ? Check(path, *target, error, options) : SaveStatus::Failed;
}

SaveStatus WriteFileAtomically(const std::string& requested, std::string_view bytes,
                               std::string& error, SaveOptions options) {
    const std::optional<Target> target = ResolveTarget(requested, error);
    if (!target) {
        return SaveStatus::Failed;
    }
    if (const SaveStatus status = Check(requested, *target, error, options);
        status != SaveStatus::Ok) {
        return status;
    }
    const std::string& path = target->path;
    const std::string folder = FolderOf(path);

    // Mode 0666 lets the umask decide, as for any new file; a name taken by a temporary file
    // left behind by a crash is skipped rather than overwritten. The name is short so that a
    // target name of up to the 255-byte limit still has a temporary beside it.
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp =
            folder + ".velk" + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        error = Failure(requested, errno);
        return SaveStatus::Failed;
    }

    int err = 0;
    if (target->exists) {
        if (::fchmod(fd, target->info.st_mode & 07777) != 0) {
            err = errno;
        }
        // Only root can give the file back to its owner; anyone else keeps their own.
        if (err == 0 &&
            (target->info.st_uid != ::geteuid() || target->info.st_gid != ::getegid())) {
            [[maybe_unused]] const int ignored =
                ::fchown(fd, target->info.st_uid, target->info.st_gid);
        }
    }
    // A file-size limit fails the write with EFBIG: callers ignore SIGXFSZ (PrepareProcess).
    if (err == 0 && !WriteAll(fd, bytes)) {
        err = errno;
    }
    // Without the flush a power cut after the rename can leave an empty file in place of both.
    if (err == 0 && ::fsync(fd) != 0) {
        err = errno;
    }
    if (::close(fd) != 0 && err == 0) {
        err = errno;
    }
    // rename replaces whatever has the name now and follows no link, so a link swapped in since
    // the checks is replaced itself, never the file it points to.
    if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) {
        err = errno;
    }
    if (err != 0) {
        ::unlink(temp.c_str());
        error = Failure(requested, err);
        return SaveStatus::Failed;
    }
    // The file is in place; flushing the folder only makes the rename itself durable.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return SaveStatus::Ok;
}

std::string ResolveLinks(const std::string& path, std::string& error) {
    const std::optional<Target> target = ResolveTarget(path, error, "open");
    return target ? target->path : std::string();
}

int OpenRegularFileForReading(const std::string& path, std::string& error) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer forever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "Can't open " + path + ": " + std::strerror(errno) + ".";
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "Can't open " + path + ": " + NotRegularText(info.st_mode) + ".";
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::string NotARegularFile(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) {
        return {};
    }
    return path + ": " + NotRegularText(info.st_mode) + ".";
}

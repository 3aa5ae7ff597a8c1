#include "AtomicFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Failure(const std::string& path, int err) {
    return "Can't save " + path + ": " + std::strerror(err) + ".";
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

// Saving through a link writes the file it points to rather than replacing the link.
std::string ResolveLink(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) != nullptr) {
            return resolved;
        }
    }
    return path;
}

} // namespace

bool WriteFileAtomically(const std::string& requested, std::string_view bytes, std::string& error) {
    const std::string path = ResolveLink(requested);
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) {
        error = Failure(requested, EISDIR);
        return false;
    }

    struct stat existing {};
    const bool replaces = ::stat(path.c_str(), &existing) == 0;
    // Renaming over a device or a folder would destroy it instead of writing to it.
    if (replaces && !S_ISREG(existing.st_mode)) {
        error = "Can't save " + requested + ": it is not a regular file.";
        return false;
    }

    // Mode 0666 lets the umask decide, as for any new file; a name taken by a temporary file
    // left behind by a crash is skipped rather than overwritten.
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = folder + "." + name + "." + std::to_string(::getpid()) + "." +
               std::to_string(attempt) + ".tmp";
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        error = Failure(requested, errno);
        return false;
    }

    int err = 0;
    if (replaces) {
        if (::fchmod(fd, existing.st_mode & 07777) != 0) {
            err = errno;
        }
        // Only root can give the file back to its owner; anyone else keeps their own.
        if (err == 0 && (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())) {
            [[maybe_unused]] const int ignored = ::fchown(fd, existing.st_uid, existing.st_gid);
        }
    }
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
    if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) {
        err = errno;
    }
    if (err != 0) {
        ::unlink(temp.c_str());
        error = Failure(requested, err);
        return false;
    }
    // The file is in place; flushing the folder only makes the rename itself durable.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

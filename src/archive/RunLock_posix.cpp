// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

CRunLock::~CRunLock() {
    Unlock();
}

bool CRunLock::TryLock(const QString& path) {
    Unlock();
    QDir().mkpath(QFileInfo(path).absolutePath());
    ::chmod(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), 0700);
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    // flock, not a lock file's pid: the kernel drops it with the process, so a pid reused after
    // a crash or a reboot never keeps a dead run open.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_path = path;
    m_handle = fd;
    return true;
}

void CRunLock::Unlock() {
    if (m_handle < 0) {
        return;
    }
    // Removed while still held, so no other process takes the name in between.
    ::unlink(QFile::encodeName(m_path).constData());
    ::close(static_cast<int>(m_handle));
    m_handle = -1;
    m_path.clear();
}

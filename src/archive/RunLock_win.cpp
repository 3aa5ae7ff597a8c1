// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunLock.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

CRunLock::~CRunLock() {
    Unlock();
}

bool CRunLock::TryLock(const QString& path) {
    Unlock();
    QDir().mkpath(QFileInfo(path).absolutePath());
    // No sharing: a second open fails while the holder lives; the system closes it with the
    // process, and FILE_FLAG_DELETE_ON_CLOSE removes the file then.
    const HANDLE file = ::CreateFileW(reinterpret_cast<LPCWSTR>(path.utf16()),
                                      GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    m_path = path;
    m_handle = reinterpret_cast<long long>(file);
    return true;
}

void CRunLock::Unlock() {
    if (m_handle < 0) {
        return;
    }
    ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = -1;
    m_path.clear();
}

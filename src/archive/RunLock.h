// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// A lock the process that records a run holds for as long as it records, so that another
// program finding the run without an end can tell a live recording from one a crash left open.
// The system drops it when the process ends, however it ends.
class CRunLock {
  public:
    CRunLock() = default;
    ~CRunLock();
    CRunLock(const CRunLock&) = delete;
    CRunLock& operator=(const CRunLock&) = delete;

    // Takes the lock at path (made 0600, its folder 0700, as needed): false when another holder
    // has it, or when it cannot be made.
    bool TryLock(const QString& path);
    // Lets go and removes the file.
    void Unlock();

  private:
    QString m_path;
    long long m_handle = -1;
};

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AtomicFile.h"

#include <cstdint>
#include <string>

constexpr int kCapacity = 16384;

// The one document: the points that are plotted and saved. Run control and data reduction
// write the arrays directly; entries from m_count on are stale.
class CVelkDoc {
  public:
    CVelkDoc();

    double m_tau[kCapacity];
    double m_d[kCapacity];
    double m_ratio[kCapacity];
    // Out-of-range marks of each point (kTauOutOfRange, kDOutOfRange); the data file does not
    // keep them, so an opened file's points have none.
    std::uint8_t m_flags[kCapacity];
    int m_count = 0;
    // The points were read by File > Open rather than taken by the current run, so the run's
    // samples must not be thinned over them. A run's Start clears it.
    bool m_pointsFromFile = false;

    bool IsModified() const { return m_modified; }
    void SetModifiedFlag(bool modified = true) { m_modified = modified; }
    const std::string& GetPathName() const { return m_pathName; }
    // "Untitled" for a new document, the file's name otherwise.
    std::string GetTitle() const;

    // File > New: forgets the file and clears the modified flag; the points stay.
    bool OnNewDocument();
    // Writes the data file atomically. On success binds the document to path and clears the
    // modified flag; on failure the file on disk and the document are unchanged.
    bool OnSaveDocument(const std::string& path, std::string* error);
    // The same, telling a read-only target apart so the caller can ask and save again with
    // options.replaceReadOnly.
    SaveStatus SaveDocument(const std::string& path, std::string* error, SaveOptions options = {});
    // Reads a data file. On success the document holds its points, is bound to path and is
    // unmodified; on failure nothing changes and error names the file and the line.
    bool OnOpenDocument(const std::string& path, std::string* error);

  private:
    bool m_modified = false;
    std::string m_pathName;
};

// SPDX-License-Identifier: GPL-3.0-or-later
#include "VelkDoc.h"

#include "AtomicFile.h"
#include "DataFile.h"

#include <algorithm>
#include <vector>

CVelkDoc::CVelkDoc() : m_tau{}, m_d{}, m_ratio{}, m_flags{} {}

std::string CVelkDoc::GetTitle() const {
    if (m_pathName.empty()) {
        return "Untitled";
    }
    const auto slash = m_pathName.find_last_of('/');
    return slash == std::string::npos ? m_pathName : m_pathName.substr(slash + 1);
}

bool CVelkDoc::OnNewDocument() {
    m_pathName.clear();
    m_modified = false;
    return true;
}

bool CVelkDoc::OnSaveDocument(const std::string& path, std::string* error) {
    return SaveDocument(path, error) == SaveStatus::Ok;
}

SaveStatus CVelkDoc::SaveDocument(const std::string& path, std::string* error,
                                  SaveOptions options) {
    std::string bytes;
    FormatPoints(m_d, m_tau, std::clamp(m_count, 0, kCapacity), bytes);
    std::string why;
    const SaveStatus status = WriteFileAtomically(path, bytes, why, options);
    if (status != SaveStatus::Ok) {
        if (error != nullptr) {
            *error = std::move(why);
        }
        return status;
    }
    m_pathName = path;
    m_modified = false;
    return status;
}

bool CVelkDoc::OnOpenDocument(const std::string& path, std::string* error) {
    // Read into scratch arrays first so that a refused file leaves the document as it was.
    std::vector<double> d;
    std::vector<double> tau;
    std::vector<std::uint8_t> flags;
    std::string why;
    if (!ReadDataFile(path, kCapacity, d, tau, why, &flags)) {
        if (error != nullptr) {
            *error = std::move(why);
        }
        return false;
    }
    const int count = static_cast<int>(d.size());
    for (int i = 0; i < count; ++i) {
        m_d[i] = d[i];
        m_tau[i] = tau[i];
        // The ratio of the two stored values, as a run computes it.
        m_ratio[i] = m_tau[i] / m_d[i];
        // A CSV export carries the out-of-range marks of the run it came from.
        m_flags[i] = flags[static_cast<std::size_t>(i)];
    }
    m_count = count;
    m_pathName = path;
    m_modified = false;
    m_pointsFromFile = true;
    return true;
}

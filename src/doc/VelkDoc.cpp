#include "VelkDoc.h"

CVelkDoc::CVelkDoc() : m_tau{}, m_d{}, m_ratio{} {}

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

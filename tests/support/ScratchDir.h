// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

// A private folder in the temporary folder (/tmp, or TEMP on Windows) for one test, removed
// with everything in it when the test ends.
// Without one the test fails at once (GoogleTest reports the exception) rather than writing
// into the working folder.
class ScratchDir {
  public:
    explicit ScratchDir(const std::string& prefix = "velk-test") {
#ifdef _WIN32
        // No mkdtemp: a random name, and create_directory fails on one that exists.
        std::random_device random;
        const std::filesystem::path temp = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
            const std::filesystem::path name = temp / (prefix + "-" + std::to_string(random()));
            std::error_code failed;
            if (std::filesystem::create_directory(name, failed)) {
                m_path = name;
            }
        }
        if (m_path.empty()) {
            throw std::runtime_error("cannot make a folder in " + temp.string());
        }
#else
        std::string name = "/tmp/" + prefix + "-XXXXXX";
        if (::mkdtemp(name.data()) == nullptr) {
            throw std::runtime_error("cannot make a folder " + name);
        }
        m_path = name;
#endif
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& Path() const {
        return m_path;
    }

  private:
    std::filesystem::path m_path;
};

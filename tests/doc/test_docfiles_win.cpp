// SPDX-License-Identifier: GPL-3.0-or-later
// Saving and opening data files on Windows, where the C library reads in text mode unless told
// otherwise and a rename does not replace an existing file.
#include "AtomicFile.h"
#include "DataFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <windows.h>

namespace fs = std::filesystem;

namespace {

class DocFilesWin : public ::testing::Test {
  protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("velk-doc-" + std::to_string(::GetCurrentProcessId()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        ASSERT_TRUE(fs::create_directory(m_dir));
    }
    void TearDown() override {
        for (const auto& entry : fs::directory_iterator(m_dir)) {
            ::SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
        }
        fs::remove_all(m_dir);
    }
    std::string Path(const char* name) const { return (m_dir / name).string(); }
    static std::string Contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::size_t FilesInFolder() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()));
    }

    fs::path m_dir;
};

// MoveFileEx replaces the old file whole; a plain rename would fail on an existing name.
TEST_F(DocFilesWin, SaveCreatesAndReplacesWithTheExactBytes) {
    const std::string path = Path("run.csv");
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(path, "1,2\r\n", error)) << error;
    ASSERT_TRUE(WriteFileAtomically(path, "3,4\r\n5,6\r\n", error)) << error;
    EXPECT_EQ(Contents(path), "3,4\r\n5,6\r\n") << "CR LF must not become CR CR LF";
    EXPECT_EQ(FilesInFolder(), 1u) << "no temporary file may stay behind";
}

// A failed save leaves the old file and no temporary file.
TEST_F(DocFilesWin, RefusedSavesLeaveEverythingAsItWas) {
    const std::string readOnly = Path("kept.csv");
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(readOnly, "1,2\r\n", error)) << error;
    ASSERT_TRUE(::SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
    fs::create_directory(m_dir / "folder");
    const struct {
        std::string path;
        const char* says;
    } cases[] = {
        {readOnly, "denied"},
        {Path("folder"), "not a regular file"},
        {Path("no-such-folder\\run.csv"), "Can't save"},
    };
    for (const auto& c : cases) {
        error.clear();
        EXPECT_FALSE(WriteFileAtomically(c.path, "9,9\r\n", error)) << c.path;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    EXPECT_EQ(Contents(readOnly), "1,2\r\n");
    EXPECT_EQ(FilesInFolder(), 2u);
}

// Opened in text mode, CR LF would arrive as LF and a 0x1A byte would end the file early.
TEST_F(DocFilesWin, OpenReadsTheFileInBinary) {
    const std::string path = Path("points.csv");
    std::string bytes;
    const double d[] = {1.0, 2.5, 1e6};
    const double tau[] = {0.5, 3.0, 7.25};
    FormatPoints(d, tau, 3, bytes);
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(path, bytes, error)) << error;
    std::vector<double> readD;
    std::vector<double> readTau;
    ASSERT_TRUE(ReadDataFile(path, 100, readD, readTau, error)) << error;
    EXPECT_EQ(readD, std::vector<double>(std::begin(d), std::end(d)));
    EXPECT_EQ(readTau, std::vector<double>(std::begin(tau), std::end(tau)));

    ASSERT_TRUE(WriteFileAtomically(path, std::string("1,2\r\n\x1a\r\n3,4\r\n"), error));
    EXPECT_FALSE(ReadDataFile(path, 100, readD, readTau, error))
        << "the 0x1A line must be read and refused, not taken for the end of the file";
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
}

} // namespace

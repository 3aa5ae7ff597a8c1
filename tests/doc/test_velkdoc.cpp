// SPDX-License-Identifier: GPL-3.0-or-later
#include "DataFile.h"
#include "FileBytes.h"
#include "ScratchDir.h"
#include "VelkDoc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class Document : public ::testing::Test {
  protected:
    void SetUp() override { m_doc = std::make_unique<CVelkDoc>(); }

    // Points as a run leaves them: modified, not yet saved.
    void FillRun(CVelkDoc& doc, int count) {
        doc.SetModifiedFlag(true);
        doc.m_count = 0;
        for (int i = 0; i < count; ++i) {
            doc.m_d[i] = 0.37 * i - 20.0;
            doc.m_tau[i] = std::exp(0.01 * i) * 1.0e-3;
            doc.m_ratio[i] = doc.m_tau[i] / doc.m_d[i];
            doc.m_count = i + 1;
        }
    }

    std::string Path(const char* name) const { return (m_dir / name).string(); }

    ScratchDir m_scratch{"velk-doc"};
    const fs::path m_dir = m_scratch.Path();
    std::unique_ptr<CVelkDoc> m_doc;
};

TEST_F(Document, NewDocumentIsUntitledAndKeepsItsPoints) {
    EXPECT_EQ(m_doc->GetTitle(), "Untitled");
    EXPECT_EQ(m_doc->m_count, 0);
    EXPECT_FALSE(m_doc->IsModified());
    FillRun(*m_doc, 3);
    ASSERT_TRUE(m_doc->OnSaveDocument(Path("run1.csv"), nullptr));
    EXPECT_EQ(m_doc->GetTitle(), "run1.csv");
    m_doc->SetModifiedFlag(true);
    EXPECT_TRUE(m_doc->OnNewDocument());
    EXPECT_EQ(m_doc->GetTitle(), "Untitled");
    EXPECT_EQ(m_doc->GetPathName(), "");
    EXPECT_FALSE(m_doc->IsModified());
    EXPECT_EQ(m_doc->m_count, 3);
}

TEST_F(Document, SaveWritesThePointsAndClearsTheModifiedFlag) {
    const std::string path = Path("empty.csv");
    m_doc->SetModifiedFlag(true);
    ASSERT_TRUE(m_doc->OnSaveDocument(path, nullptr));
    EXPECT_EQ(ReadBytes(path), "");
    EXPECT_FALSE(m_doc->IsModified());

    m_doc->m_d[0] = 2500000;
    m_doc->m_tau[0] = 0.5;
    m_doc->m_d[1] = 0.00002;
    m_doc->m_tau[1] = -7;
    m_doc->m_count = 2;
    ASSERT_TRUE(m_doc->OnSaveDocument(path, nullptr));
    EXPECT_EQ(ReadBytes(path), "2.5e+006,0.5\r\n2e-005,-7\r\n");
    EXPECT_EQ(m_doc->GetPathName(), path);
}

// Save, Open and Save again must give the same bytes, or reopening a run would alter it.
TEST_F(Document, RoundTripKeepsTheBytesAndComputesTheRatio) {
    FillRun(*m_doc, kCapacity);
    m_doc->m_d[1] = -0.0;
    m_doc->m_d[2] = 4.9406564584124654e-324;
    m_doc->m_tau[3] = 1.7976931348623157e308;
    m_doc->m_d[4] = std::numeric_limits<double>::infinity();
    m_doc->m_tau[5] = std::numeric_limits<double>::quiet_NaN();
    ASSERT_TRUE(m_doc->OnSaveDocument(Path("first.csv"), nullptr));

    auto opened = std::make_unique<CVelkDoc>();
    opened->SetModifiedFlag(true);
    std::string error;
    ASSERT_TRUE(opened->OnOpenDocument(Path("first.csv"), &error)) << error;
    EXPECT_EQ(opened->m_count, kCapacity);
    EXPECT_EQ(opened->GetTitle(), "first.csv");
    EXPECT_FALSE(opened->IsModified());
    for (int i = 0; i < kCapacity; ++i) {
        const double ratio = opened->m_tau[i] / opened->m_d[i];
        if (std::isnan(ratio)) {
            EXPECT_TRUE(std::isnan(opened->m_ratio[i])) << i;
        } else {
            EXPECT_EQ(opened->m_ratio[i], ratio) << i;
        }
    }
    EXPECT_EQ(opened->m_d[10], 0.37 * 10 - 20.0); // six digits of -16.3 read back exactly

    ASSERT_TRUE(opened->OnSaveDocument(Path("second.csv"), nullptr));
    EXPECT_EQ(ReadBytes(Path("second.csv")), ReadBytes(Path("first.csv")));
}

TEST_F(Document, OpenAcceptsTheLineEndsAndNumberFormsOfHandMadeFiles) {
    const struct {
        const char* bytes;
        std::vector<double> d;
        std::vector<double> tau;
    } cases[] = {
        {"", {}, {}},
        {"1,2\r\n3,4\r\n", {1, 3}, {2, 4}},
        {"1,2\n3,4\n", {1, 3}, {2, 4}},
        {"1,2\r\n3,4", {1, 3}, {2, 4}},
        {"2.5e+06,2e-05\n1.5E-300,1.000000\n", {2.5e6, 1.5e-300}, {2e-5, 1}},
        {"-inf,inf\r\n",
         {-std::numeric_limits<double>::infinity()},
         {std::numeric_limits<double>::infinity()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        WriteBytes(Path("in.csv"), c.bytes);
        std::string error;
        ASSERT_TRUE(m_doc->OnOpenDocument(Path("in.csv"), &error)) << error;
        ASSERT_EQ(m_doc->m_count, static_cast<int>(c.d.size()));
        for (int i = 0; i < m_doc->m_count; ++i) {
            EXPECT_EQ(m_doc->m_d[i], c.d[i]);
            EXPECT_EQ(m_doc->m_tau[i], c.tau[i]);
        }
    }
}

std::string Lines(int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        bytes += std::to_string(i) + ",1\r\n";
    }
    return bytes;
}

TEST_F(Document, OpenTakesAFullRun) {
    WriteBytes(Path("full.csv"), Lines(kCapacity));
    ASSERT_TRUE(m_doc->OnOpenDocument(Path("full.csv"), nullptr));
    EXPECT_EQ(m_doc->m_count, kCapacity);
    EXPECT_EQ(m_doc->m_d[kCapacity - 1], kCapacity - 1);
}

// A refused file must leave the run in memory, its file binding and its unsaved state intact,
// and tell the operator where the file is wrong.
TEST_F(Document, OpenRefusesABadFileAndChangesNothing) {
    const std::string bad = Path("bad.csv");
    fs::create_directory(m_dir / "folder.csv");
    const struct {
        std::string bytes; // written to bad.csv unless path is another one
        std::string path;
        std::string message;
    } cases[] = {
        {"1,2\r\nabc\r\n", bad, ": line 2 is not two numbers separated by a comma."},
        {"1,2\n\n3,4\n", bad, ": line 2 is not two numbers separated by a comma."},
        {"1;2\r\n", bad, ": line 1 is not two numbers separated by a comma."},
        {"1,2\r\n3,4,5", bad, ": line 2 is not two numbers separated by a comma."},
        {"1,2\r\r\n", bad, ": line 1 is not two numbers separated by a comma."},
        {std::string("1,2\0\r\n", 6), bad, ": line 1 is not two numbers separated by a comma."},
        {Lines(kCapacity + 1), bad, ": line 16385 is beyond the 16384 points the program holds."},
        {std::string(100000, '7'), bad, ": line 1 is too long for a point."},
        {"", Path("missing.csv"), ": No such file or directory."},
        {"", Path("folder.csv"), ": it is a folder, not a regular file."},
    };
    FillRun(*m_doc, 4);
    ASSERT_TRUE(m_doc->OnSaveDocument(Path("run.csv"), nullptr));
    m_doc->m_tau[0] = 99.0; // unsaved change since
    m_doc->SetModifiedFlag(true);
    auto before = std::make_unique<CVelkDoc>(*m_doc);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        if (c.path == bad) {
            WriteBytes(bad, c.bytes);
        }
        std::string error;
        EXPECT_FALSE(m_doc->OnOpenDocument(c.path, &error));
        EXPECT_EQ(error, "Can't open " + c.path + c.message);
        EXPECT_EQ(m_doc->m_count, before->m_count);
        EXPECT_EQ(std::memcmp(m_doc->m_d, before->m_d, sizeof before->m_d), 0);
        EXPECT_EQ(std::memcmp(m_doc->m_tau, before->m_tau, sizeof before->m_tau), 0);
        EXPECT_EQ(std::memcmp(m_doc->m_ratio, before->m_ratio, sizeof before->m_ratio), 0);
        EXPECT_EQ(m_doc->GetPathName(), Path("run.csv"));
        EXPECT_TRUE(m_doc->IsModified());
    }
}

// A save that cannot finish must not destroy the last good copy of a run.
TEST_F(Document, FailedSaveKeepsTheOldFileAndTheDocumentModified) {
    const std::string path = Path("run.csv");
    WriteBytes(path, "1,2\r\n");
    ASSERT_TRUE(m_doc->OnOpenDocument(path, nullptr));
    FillRun(*m_doc, kCapacity);

    // The file size limit makes write() fail part-way, as a full disk does.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    const bool saved = m_doc->OnSaveDocument(path, &error);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(saved);
    EXPECT_EQ(error, "Can't save " + path + ": File too large.");
    EXPECT_EQ(ReadBytes(path), "1,2\r\n");
    EXPECT_TRUE(m_doc->IsModified());
    EXPECT_EQ(m_doc->GetPathName(), path);
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1)
        << "a temporary file was left behind";
}

TEST_F(Document, SaveToAPlaceThatCannotHoldAFileFails) {
    WriteBytes(Path("plain"), "x");
    ::mkfifo(Path("pipe").c_str(), 0644);
    fs::create_directory(m_dir / "folder");
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {Path("plain") + "/run.csv", "Not a directory"},
        {Path("missing") + "/run.csv", "No such file or directory"},
        {Path("pipe"), "it is a FIFO, not a regular file"},
        {Path("folder"), "it is a folder, not a regular file"},
    };
    FillRun(*m_doc, 10);
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(m_doc->OnSaveDocument(c.path, &error)) << c.path;
        EXPECT_EQ(error, "Can't save " + c.path + ": " + c.reason + ".");
        EXPECT_TRUE(m_doc->IsModified());
        EXPECT_EQ(m_doc->GetTitle(), "Untitled");
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 3);
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST_F(Document, SavedFileGetsTheUsualPermissions) {
    FillRun(*m_doc, 2);
    const mode_t oldMask = ::umask(027);
    ASSERT_TRUE(m_doc->OnSaveDocument(Path("new.csv"), nullptr));
    EXPECT_EQ(ModeOf(Path("new.csv")), 0640u);

    WriteBytes(Path("shared.csv"), "old");
    ::chmod(Path("shared.csv").c_str(), 0664);
    ASSERT_TRUE(m_doc->OnSaveDocument(Path("shared.csv"), nullptr));
    EXPECT_EQ(ModeOf(Path("shared.csv")), 0664u);
    ::umask(oldMask);
}

TEST_F(Document, SaveThroughALinkWritesTheLinkedFile) {
    WriteBytes(Path("target.csv"), "old");
    fs::create_symlink(m_dir / "target.csv", m_dir / "link.csv");
    FillRun(*m_doc, 1);
    ASSERT_TRUE(m_doc->OnSaveDocument(Path("link.csv"), nullptr));
    EXPECT_TRUE(fs::is_symlink(m_dir / "link.csv"));
    EXPECT_EQ(ReadBytes(Path("target.csv")), "-20,0.001\r\n");
    EXPECT_EQ(m_doc->GetPathName(), Path("link.csv"));
}

} // namespace

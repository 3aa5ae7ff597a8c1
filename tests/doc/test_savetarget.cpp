// SPDX-License-Identifier: GPL-3.0-or-later
// Where a save may go: the checks File > Save, velk-record and velk-plot share.

#include "AtomicFile.h"
#include "FileBytes.h"
#include "InChild.h"
#include "ScratchDir.h"
#include "VelkDoc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

class SaveTarget : public ::testing::Test {
  protected:
    // A test may leave the folder read-only; the scratch folder's removal needs it writable.
    void TearDown() override { fs::permissions(m_dir, fs::perms::owner_all); }

    std::string Path(const std::string& name) const { return (m_dir / name).string(); }

    int FileCount() const {
        return static_cast<int>(
            std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()));
    }

    ScratchDir m_scratch{"velk-target"};
    const fs::path m_dir = m_scratch.Path();
};

// Each of these names a place where replacing the file would destroy something or hang; the
// old save renamed over a FIFO it reached through a link, and over /dev/full.
TEST_F(SaveTarget, RefusesWhatIsNoRegularFileAndLeavesItAlone) {
    ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0644), 0);
    fs::create_directory(m_dir / "folder");
    // Root gets a node of its own (the null device's numbers): a save with the fault would
    // replace that one, not the machine's /dev/null.
    const std::string node = Path("null");
    const std::string device =
        ::geteuid() == 0 && ::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 ? node
                                                                                      : "/dev/null";
    fs::create_symlink(device, m_dir / "device-link");
    fs::create_symlink(m_dir / "pipe", m_dir / "pipe-link");
    fs::create_symlink(m_dir / "gone", m_dir / "dangling");
    fs::create_symlink(m_dir / "loop-b", m_dir / "loop-a");
    fs::create_symlink(m_dir / "loop-a", m_dir / "loop-b");
    const struct {
        const char* name;
        std::string reason;
    } cases[] = {
        {"pipe", "it is a FIFO, not a regular file"},
        {"pipe-link", "it is a FIFO, not a regular file"},
        {"folder", "it is a folder, not a regular file"},
        {"device-link", "it is a device, not a regular file"},
        {"dangling", "it is a link to " + Path("gone") + ", which does not exist"},
        {"loop-a", "Too many levels of symbolic links"},
        {"missing/run.csv", "No such file or directory"},
    };
    const int before = FileCount();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(c.name);
        const std::string expected = "Can't save " + path + ": " + c.reason + ".";
        std::string error;
        EXPECT_EQ(CheckSaveTarget(path, error), SaveStatus::Failed);
        EXPECT_EQ(error, expected);
        error.clear();
        EXPECT_EQ(WriteFileAtomically(path, "1,2\r\n", error), SaveStatus::Failed);
        EXPECT_EQ(error, expected);
    }
    EXPECT_EQ(FileCount(), before);
    EXPECT_TRUE(fs::is_fifo(m_dir / "pipe"));
    EXPECT_TRUE(fs::is_symlink(m_dir / "dangling"));
    EXPECT_TRUE(fs::is_character_file(device));
}

// Editors refuse a file nobody may write unless told to; the old save replaced it silently.
TEST_F(SaveTarget, ReadOnlyFileIsRefusedUnlessTheCallerAllowsIt) {
    const std::string path = Path("kept.csv");
    WriteBytes(path, "old");
    ::chmod(path.c_str(), 0444);
    std::string error;
    EXPECT_EQ(CheckSaveTarget(path, error), SaveStatus::ReadOnly);
    EXPECT_EQ(WriteFileAtomically(path, "new", error), SaveStatus::ReadOnly);
    EXPECT_EQ(error, "Can't save " + path + ": Permission denied (the file is read-only).");
    EXPECT_EQ(ReadBytes(path), "old");

    auto doc = std::make_unique<CVelkDoc>();
    doc->SetModifiedFlag(true);
    EXPECT_EQ(doc->SaveDocument(path, &error), SaveStatus::ReadOnly);
    EXPECT_TRUE(doc->IsModified());
    EXPECT_EQ(doc->SaveDocument(path, &error, SaveOptions{true}), SaveStatus::Ok) << error;
    EXPECT_EQ(ReadBytes(path), "");
    EXPECT_FALSE(doc->IsModified());
    // Replaced on request, the file stays read-only as it was.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
}

TEST_F(SaveTarget, FolderThatCannotBeWrittenIsFoundBeforeSaving) {
    fs::create_directory(m_dir / "locked");
    fs::permissions(m_dir, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(m_dir / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
    const std::string path = Path("locked/run.csv");
    // Root may write any folder: the check runs as nobody then.
    EXPECT_TRUE(TrueInChildInTime([&path] {
        if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
            return false;
        }
        std::string error;
        return CheckSaveTarget(path, error) == SaveStatus::Failed &&
               error == "Can't save " + path + ": Permission denied.";
    }));
    fs::permissions(m_dir / "locked", fs::perms::owner_all);
}

// As root, a save to /tmp/x that another user had pointed at a root-only file replaced that
// file. The kernel refuses to follow such a link for a shell's '>'; so must we.
TEST_F(SaveTarget, LinkAnotherUserPlantedInASharedFolderIsNotFollowed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making a link owned by another user needs root";
    }
    fs::create_directory(m_dir / "shared");
    ::chmod(Path("shared").c_str(), 01777);
    WriteBytes(Path("secret"), "root only");
    ::chmod(Path("secret").c_str(), 0600);
    fs::create_symlink(m_dir / "secret", m_dir / "shared" / "planted");
    ASSERT_EQ(::lchown(Path("shared/planted").c_str(), kNobody, kNobody), 0);
    fs::create_symlink(m_dir / "secret", m_dir / "shared" / "mine");

    std::string error;
    EXPECT_EQ(WriteFileAtomically(Path("shared/planted"), "overwritten", error),
              SaveStatus::Failed);
    EXPECT_EQ(error, "Can't save " + Path("shared/planted") +
                         ": it is a link that another user made in a shared folder.");
    EXPECT_EQ(ReadBytes(Path("secret")), "root only");
    EXPECT_TRUE(fs::is_symlink(m_dir / "shared" / "planted"));
    // The kernel's rule lets a user follow their own links, even there.
    EXPECT_EQ(WriteFileAtomically(Path("shared/mine"), "mine", error), SaveStatus::Ok) << error;
    EXPECT_EQ(ReadBytes(Path("secret")), "mine");
}

// A link the user made in their own folder is a shortcut to the real file: that file is
// replaced and the link stays, through a chain of links too.
TEST_F(SaveTarget, OwnLinkInAPrivateFolderReplacesItsTarget) {
    fs::create_directory(m_dir / "real");
    WriteBytes(Path("real/run.csv"), "old");
    fs::create_symlink("real/run.csv", m_dir / "first");
    fs::create_symlink("first", m_dir / "second");
    std::string error;
    ASSERT_EQ(WriteFileAtomically(Path("second"), "new", error), SaveStatus::Ok) << error;
    EXPECT_EQ(ReadBytes(Path("real/run.csv")), "new");
    EXPECT_TRUE(fs::is_symlink(m_dir / "first"));
    EXPECT_TRUE(fs::is_symlink(m_dir / "second"));
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir / "real"), fs::directory_iterator()), 1);
}

// The temporary name was the target's plus about 20 bytes, so names near the 255-byte limit
// could not be saved at all.
TEST_F(SaveTarget, NameOfTheLongestAllowedLengthSaves) {
    for (const std::size_t length : {250u, 255u}) {
        const std::string path = Path(std::string(length - 4, 'n') + ".csv");
        std::string error;
        EXPECT_EQ(WriteFileAtomically(path, "1,2\r\n", error), SaveStatus::Ok) << error;
        EXPECT_EQ(ReadBytes(path), "1,2\r\n");
    }
}

// A FIFO given as a data file hung File > Open, `velk FIFO` and velk-plot: opening it waits for
// a writer that never comes. Run in a child so the old behaviour fails instead of hanging.
TEST_F(SaveTarget, OpeningAFifoAsADataFileIsRefusedAtOnce) {
    const std::string fifo = Path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_TRUE(TrueInChildInTime([&fifo] {
        auto doc = std::make_unique<CVelkDoc>();
        std::string error;
        return !doc->OnOpenDocument(fifo, &error) &&
               error == "Can't open " + fifo + ": it is a FIFO, not a regular file.";
    })) << "opening the FIFO hangs or is not refused";
}

} // namespace

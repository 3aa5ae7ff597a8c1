// SPDX-License-Identifier: GPL-3.0-or-later
// velk-plot run as a process, as scripts run it.

#include "FlowCurvePlot.h"
#include "ToolProcess.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

class VelkPlotTest : public ToolTest {
  protected:
    std::string Write(const std::string& name, const std::string& bytes) const {
        const fs::path p = dir / name;
        WriteBytes(p, bytes);
        return p.string();
    }

    // Exit code of velk-plot with args; Stderr() is what it wrote there.
    int Run(const std::vector<std::string>& args) { return RunCommand(VELK_PLOT_BIN, args); }

    // As Run, after prefix (a wrapper command); a hang ends after a minute with 124.
    int RunCommand(const std::string& prefix, const std::vector<std::string>& args) {
        std::string quoted;
        for (const auto& a : args) {
            quoted += " '" + a + "'";
        }
        m_last = RunProgram("timeout 60 " + prefix, quoted);
        return m_last.exitCode;
    }

    const std::string& Stderr() const { return m_last.err; }

  private:
    Outcome m_last;
};

TEST_F(VelkPlotTest, RendersAOnePointFileAsTheFormWould) {
    const std::string in = Write("one.txt", "5,5\r\n");
    const std::string out = (dir / "one.png").string();
    ASSERT_EQ(Run({"--in", in, "--mode", "tau", "--out", out}), 0) << Stderr();
    const QImage img(QString::fromStdString(out));
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.size(), QSize(570, 390));
    // The frame's right edge lies on the chart rectangle (3, 3)-(566, 385).
    EXPECT_EQ(img.pixel(566, 200), 0xff000000);
    EXPECT_EQ(img.pixel(0, 0), 0xffffffff);
    EXPECT_EQ(img.pixel(569, 389), 0xffffffff);
    // One 5 x 5 mark of the up-curve, in the middle of the -1..11 axes, below the legend's.
    const QRgb up = 0xff000000u | kUpColor;
    int marks = 0;
    for (int y = 40; y < 360; ++y) {
        for (int x = 60; x < 550; ++x) {
            bool square = true;
            for (int dy = -2; dy <= 2 && square; ++dy) {
                for (int dx = -2; dx <= 2 && square; ++dx) {
                    square = img.pixel(x + dx, y + dy) == up;
                }
            }
            marks += square ? 1 : 0;
        }
    }
    EXPECT_EQ(marks, 1);
}

// Text in an SVG may be split where the script changes (the Greek tau): the titles are read
// from the text elements run together.
std::string SvgText(const std::string& svg) {
    std::string text;
    for (std::size_t at = svg.find("<text"); at != std::string::npos;
         at = svg.find("<text", at + 1)) {
        const std::size_t open = svg.find('>', at);
        const std::size_t close = svg.find("</text>", open);
        if (open == std::string::npos || close == std::string::npos) {
            break;
        }
        text += svg.substr(open + 1, close - open - 1);
    }
    return text;
}

TEST_F(VelkPlotTest, SizeOptionsAndSvgWithTitles) {
    const std::string in = Write("run.txt", "1,5\r\n2,9\r\n4,16\r\n8,30\r\n0,0.5\r\n");
    const std::string png = (dir / "big.png").string();
    ASSERT_EQ(Run({"--in", in, "--mode", "log", "--out", png, "--width", "800", "--height", "500"}),
              0)
        << Stderr();
    EXPECT_EQ(QImage(QString::fromStdString(png)).size(), QSize(800, 500));
    struct Case {
        const char* mode;
        const char* yTitle;
    } cases[] = {
        {"tau", "τ [Pa]"}, {"ratio", "τ/D [Pa·s]"}, {"log", "τ [Pa]"}, {"viscosity", "η [Pa·s]"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string svg = (dir / "run.svg").string();
        ASSERT_EQ(Run({"--in", in, "--mode", c.mode, "--out", svg}), 0) << Stderr();
        std::ifstream f(svg);
        const std::string content(std::istreambuf_iterator<char>(f), {});
        EXPECT_NE(content.find("</svg>"), std::string::npos);
        const std::string text = SvgText(content);
        EXPECT_NE(text.find("D [1/s]"), std::string::npos) << text;
        EXPECT_NE(text.find(c.yTitle), std::string::npos) << text;
        EXPECT_NE(text.find("up-curve"), std::string::npos) << text;
        // The sample at rest (D = 0) is left out of tau/D and of the log axes, and the note says
        // so.
        EXPECT_EQ(text.find("not shown") != std::string::npos, std::string(c.mode) != "tau");
    }
}

TEST_F(VelkPlotTest, BadInputAndBadUsageExitCodes) {
    const std::string good = Write("good.txt", "1,2\r\n");
    const std::string bad = Write("bad.txt", "1,2\r\nthree,4\r\n");
    const std::string out = (dir / "out.png").string();
    const std::string missing = (dir / "missing.txt").string();

    EXPECT_EQ(Run({"--in", missing, "--mode", "tau", "--out", out}), 2);
    EXPECT_NE(Stderr().find("missing.txt"), std::string::npos) << Stderr();
    EXPECT_EQ(Run({"--in", bad, "--mode", "tau", "--out", out}), 2);
    EXPECT_NE(Stderr().find("bad.txt"), std::string::npos) << Stderr();
    EXPECT_FALSE(fs::exists(out)) << "no picture for a refused file";

    const std::vector<std::vector<std::string>> usage = {
        {},
        {"--in", good, "--mode", "tau"},
        {"--in", good, "--mode", "eta", "--out", out},
        {"--in", good, "--mode", "tau", "--out", (dir / "out.jpg").string()},
        {"--in", good, "--mode", "tau", "--out", out, "--width", "wide"},
        {"--in", good, "--mode", "tau", "--out", out, "--height", "5"},
        {"--in", good, "--mode", "tau", "--out", out, "--colour", "red"},
        {"--in", good, "--mode", "tau", "--out"},
    };
    for (const auto& args : usage) {
        EXPECT_EQ(Run(args), 64);
        EXPECT_NE(Stderr().find("usage: velk-plot"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(out));
}

// velk-plot replaced a FIFO, a read-only file and, through a link, /dev/full with a picture; a
// FIFO as --in hung it for good.
TEST_F(VelkPlotTest, RefusesWhatIsNoRegularFileOnEitherSide) {
    const std::string good = Write("good.txt", "1,2\r\n");
    const std::string fifo = (dir / "pipe.png").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string readOnly = Write("kept.png", "kept");
    ::chmod(readOnly.c_str(), 0444);
    // Root gets a device node of its own (the full device's numbers), so that a velk-plot with
    // the fault destroys that one and not the machine's /dev/full.
    const std::string node = (dir / "full").string();
    const std::string linked =
        ::geteuid() == 0 && ::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0 ? node
                                                                                      : "/dev/full";
    const std::string device = (dir / "device.svg").string();
    fs::create_symlink(linked, device);
    const struct {
        std::string out;
        const char* reason;
    } cases[] = {
        {fifo, "it is a FIFO, not a regular file"},
        {readOnly, "Permission denied (the file is read-only)"},
        {device, "it is a device, not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(Run({"--in", good, "--mode", "tau", "--out", c.out}), 1);
        EXPECT_NE(Stderr().find("Can't save " + c.out + ": " + c.reason + "."), std::string::npos)
            << Stderr();
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_symlink(device));
    EXPECT_TRUE(fs::is_character_file(linked));
    std::ifstream kept(readOnly);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");

    const std::string out = (dir / "out.png").string();
    EXPECT_EQ(Run({"--in", fifo, "--mode", "tau", "--out", out}), 2);
    EXPECT_NE(Stderr().find("Can't open " + fifo + ": it is a FIFO, not a regular file."),
              std::string::npos)
        << Stderr();
    EXPECT_FALSE(fs::exists(out));
}

// A full disk was reported as "Unknown error". A tiny tmpfs in a mount namespace of the
// program's own is the full disk.
TEST_F(VelkPlotTest, FullDiskGivesTheRealReason) {
    if (std::system("unshare -m true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no mount namespace to be had here";
    }
    const std::string good = Write("good.txt", "1,2\r\n");
    const fs::path full = dir / "full";
    fs::create_directory(full);
    const std::string out = (full / "big.png").string();
    const std::string wrapper = "unshare -m sh -c 'mount -t tmpfs -o size=4k tmpfs \"$0\" && "
                                "exec \"$@\"' '" +
                                full.string() + "' " + VELK_PLOT_BIN;
    EXPECT_EQ(RunCommand(wrapper, {"--in", good, "--mode", "tau", "--out", out, "--width", "3000",
                                   "--height", "3000"}),
              1);
    EXPECT_NE(Stderr().find("Can't save " + out + ": No space left on device."), std::string::npos)
        << Stderr();
}

} // namespace

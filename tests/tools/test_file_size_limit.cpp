// SPDX-License-Identifier: GPL-3.0-or-later
// The tools that write files, under a file-size limit (ulimit -f, a quota-like shell limit): the
// write fails with a message and an exit code, and no temporary file is left. SIGXFSZ used to
// kill velk-report halfway through, leaving its temporary file behind.
#include "ToolProcess.h"

#include <sys/wait.h>

namespace {

class FileSizeLimit : public ToolTest {};

TEST_F(FileSizeLimit, WritingToolsFailCleanly) {
    const std::string in = WriteLoop().string();
    const std::filesystem::path folder = dir / "limited";
    const struct {
        const char* program;
        std::string args;
    } tools[] = {
        {VELK_REPORT_PATH, "--in " + in + " --out " + (folder / "r.pdf").string()},
        {VELK_PLOT_PATH, "--in " + in + " --mode tau --out " + (folder / "p.png").string()},
    };
    for (const auto& tool : tools) {
        SCOPED_TRACE(tool.program);
        std::filesystem::create_directory(folder);
        // Room for the messages on stderr, not for a PDF or a picture.
        const Outcome o =
            RunProgram(std::string("prlimit --fsize=2000 -- ") + tool.program, tool.args);
        EXPECT_EQ(o.exitCode, 1) << o.err;
        EXPECT_NE(o.err.find("File too large"), std::string::npos) << o.err;
        EXPECT_TRUE(std::filesystem::is_empty(folder));
        std::filesystem::remove_all(folder);
    }
}

} // namespace

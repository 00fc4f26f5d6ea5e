// A server process that this test started, and no other: an id that a record or an info file
// names is only a claim, and on a shared machine it may be anyone's process. Checked while it is
// pinned: its parent is a child of this process (the launcher it started) whose command line
// names the launch's id and scratch folder. A real server's own command line names them too; a
// stand-in server (a launcher script's child) need not.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "PinnedProcess.h"
#include "ProcStat.h"

namespace test_support {

// The argument vector a running process was started with; empty when it is gone.
inline std::vector<std::string> CommandLineOf(pid_t pid) {
    const std::string text = posix::ReadProcFile(pid, "cmdline").value_or("");
    std::vector<std::string> arguments;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\0', start);
        arguments.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return arguments;
}

// Whether the process runs with the id and scratch folder arguments of that launch.
inline bool RunsLaunch(pid_t pid, const std::string& autoLaunchId, const std::string& scratchDir) {
    const std::vector<std::string> arguments = CommandLineOf(pid);
    const auto has = [&arguments](const std::string& argument) {
        return std::find(arguments.begin(), arguments.end(), argument) != arguments.end();
    };
    return has("-autolaunchid=" + autoLaunchId) && has("-scratchdir=\"" + scratchDir + "\"");
}

// Pins the process into `server` when it is verified as a server of this test's launch; else
// leaves `server` empty and says why.
inline ::testing::AssertionResult PinOwnServer(pid_t pid, const std::string& autoLaunchId,
                                               const std::string& scratchDir,
                                               std::unique_ptr<PinnedProcess>& server) {
    server.reset();
    const std::string named = "process " + std::to_string(pid);
    if (pid <= 0) {
        return ::testing::AssertionFailure() << named << " is no server";
    }
    auto pinned = std::make_unique<PinnedProcess>(pid);
    const std::optional<ProcStat> seen = ReadProcStat(pid);
    if (!seen || pinned->Ended()) {
        return ::testing::AssertionFailure() << named << " is not running";
    }
    const pid_t launcher = seen->Parent;
    const std::optional<ProcStat> above = ReadProcStat(launcher);
    if (!above || above->Parent != getpid() || !RunsLaunch(launcher, autoLaunchId, scratchDir)) {
        return ::testing::AssertionFailure()
               << named << " " << ::testing::PrintToString(CommandLineOf(pid))
               << " is not a server of " << autoLaunchId << " in " << scratchDir << ": its parent "
               << launcher << " is no launcher that this test started";
    }
    // The parent read again and the process still pinned: both reads were of these processes.
    const std::optional<ProcStat> again = ReadProcStat(pid);
    if (!again || again->Parent != launcher || pinned->Ended()) {
        return ::testing::AssertionFailure() << named << " ended while it was looked at";
    }
    server = std::move(pinned);
    return ::testing::AssertionSuccess();
}

// The same for the server that a record (of the registry) reports.
template <class TRecord>
::testing::AssertionResult PinServerOf(TRecord& record, std::unique_ptr<PinnedProcess>& server) {
    return PinOwnServer(record.GetPid(), record.GetAutoLaunchId(), record.GetScratchDir(), server);
}

}  // namespace test_support

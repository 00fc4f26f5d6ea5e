// Choosing the id of a new process, which only a pid namespace of the test's own allows: the
// kernel's next-id setting (ns_last_pid) belongs to a pid namespace, and in the machine's own
// every fork of every process draws from it. RerunInPrivatePidNamespace runs the current test
// again as the first process of a new pid namespace with a /proc of its own (root only); there
// SetNextPid may write the setting, and nowhere else.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Wait.h"
#include "posix/posix.h"

namespace test_support {

// Set for the test run again: the pid namespace it was run from.
inline constexpr char kOuterPidNamespace[] = "TOOLS_TEST_OUTER_PID_NAMESPACE";

inline std::string OwnPidNamespace() {
    std::error_code ignored;
    return std::filesystem::read_symlink("/proc/self/ns/pid", ignored).string();
}

// True in the test that RerunInPrivatePidNamespace runs: in another namespace than its caller's.
inline bool InPrivatePidNamespace() {
    const char* outer = std::getenv(kOuterPidNamespace);
    return outer != nullptr && *outer != '\0' && OwnPidNamespace() != outer;
}

// The next process forked in this namespace gets `pid` unless that is taken. Refused (a test
// failure) outside a private namespace.
inline bool SetNextPid(pid_t pid) {
    if (!InPrivatePidNamespace()) {
        ADD_FAILURE() << "process ids are chosen only in a private pid namespace";
        return false;
    }
    std::ofstream setting("/proc/sys/kernel/ns_last_pid");
    setting << pid - 1;
    setting.close();
    return static_cast<bool>(setting);
}

namespace detail {

// The step of a namespace child that failed, with its errno, on the report pipe.
struct NamespaceFailure {
    int Step;
    int Error;
};
inline constexpr const char* kNamespaceSteps[] = {"unshare", "private mounts", "mount /proc",
                                                  "exec"};

// Between fork and exec: system calls only.
[[noreturn]] inline void ReportNamespaceFailure(int report, int step) {
    const NamespaceFailure failure{step, errno};
    (void)!write(report, &failure, sizeof failure);
    _exit(127);
}

// The child of the test: makes the namespaces, runs the test again as their first process and
// ends with its status. Either ends with the test process (parent-death signal).
[[noreturn]] inline void RunNamespaceChild(int report, char* const* argv, char* const* envp) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) {
        ReportNamespaceFailure(report, 0);
    }
    // The /proc of the new namespace must not show in the machine's.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        ReportNamespaceFailure(report, 1);
    }
    const pid_t first = fork();
    if (first == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // its end ends every process of the namespace
        if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
            ReportNamespaceFailure(report, 2);
        }
        execve(argv[0], argv, envp);
        ReportNamespaceFailure(report, 3);
    }
    int status = 0;
    while (first > 0 && waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    _exit(first < 0 ? 127 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace detail

// Runs the current test again in its own pid namespace and takes over its result: passed,
// failed (its output above says why), or skipped where the system refuses the namespace. Call
// it first in a test that is not InPrivatePidNamespace, and return after it.
inline void RerunInPrivatePidNamespace(std::chrono::milliseconds limit = kWaitLimit + kEndLimit) {
    const ::testing::TestInfo& test = *::testing::UnitTest::GetInstance()->current_test_info();
    std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter =
        std::string("--gtest_filter=") + test.test_suite_name() + "." + test.name();
    std::string marker = std::string(kOuterPidNamespace) + "=" + OwnPidNamespace();
    std::vector<char*> argv{program.data(), filter.data(), nullptr};
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // Its report would replace this run's.
        if (!text.starts_with(kOuterPidNamespace) && !text.starts_with("GTEST_OUTPUT=")) {
            envp.push_back(*entry);
        }
    }
    envp.push_back(marker.data());
    envp.push_back(nullptr);

    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0) << std::strerror(errno);
    const posix::UniqueFd reportRead(report[0]);
    const pid_t child = fork();
    if (child == 0) {
        detail::RunNamespaceChild(report[1], argv.data(), envp.data());
    }
    close(report[1]);
    ASSERT_GT(child, 0) << std::strerror(errno);
    int status = 0;
    const bool inTime =
        Eventually([&] { return waitpid(child, &status, WNOHANG) == child; }, limit);
    if (!inTime) {
        kill(child, SIGKILL);  // unreaped, so still ours; the namespace ends with it
        waitpid(child, &status, 0);
    }
    ASSERT_TRUE(inTime) << "the test in its private pid namespace did not end within "
                        << limit.count() << " ms";
    detail::NamespaceFailure failure{};
    if (read(reportRead.Get(), &failure, sizeof failure) == sizeof failure) {
        const std::string reason = std::string(detail::kNamespaceSteps[failure.Step]) + ": " +
                                   std::strerror(failure.Error);
        ASSERT_NE(failure.Step, 3) << program << ": " << reason;
        GTEST_SKIP() << "no private pid namespace here (" << reason << ")";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the test failed in its private pid namespace (wait status " << status
        << "); its output is above";
}

}  // namespace test_support

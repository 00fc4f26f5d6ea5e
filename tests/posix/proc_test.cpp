/*
 * Checks the /proc readers of posix.h against processes whose state the tests control: forked
 * children that are alive, renamed or already reaped, and the test process itself. Live processes
 * come from Child, which forks on construction and whose Reap both kills and waits, so the process
 * has left /proc when it returns. The stat parser is also fed broken text directly.
 */
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>

#include "gtest/gtest.h"
#include "posix/posix.h"

namespace {

// A child that waits to be killed, under a command name the test chooses; killed and reaped
// at the latest with its owner.
class Child {
  public:
    explicit Child(const char* name = "posix-child") {
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_NAME, name);
            // pause returns once a signal handler has run; the loop keeps the child from falling
            // through into the test's code.
            for (;;) {
                pause();
            }
        }
    }
    ~Child() { Reap(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return pid_; }
    void Reap() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            // Forgetting the pid makes a second Reap, as from the destructor, do nothing; the
            // number may by then belong to another process.
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
};

TEST(ProcFileTest, AProcessReapedBetweenOpenAndReadIsGone) {
    Child child;
    ASSERT_GT(child.Pid(), 0);
    // Must be opened while the child lives: after the reap this would test a missing file, not a
    // vanished process.
    const posix::ProcFile opened_while_running(child.Pid(), "stat");
    ASSERT_TRUE(posix::ReadProcFile(child.Pid(), "stat").has_value());

    child.Reap();

    std::optional<std::string> text;
    ASSERT_NO_THROW(text = opened_while_running.Read());
    EXPECT_FALSE(text.has_value());
    EXPECT_FALSE(posix::ReadProcStat(child.Pid()).has_value());
}

TEST(ProcStatTest, ReadsTheFieldsOfAChildWhateverItsName) {
    // Spaces and parentheses in the name must not shift the fields after it.
    for (const char* name : {"plain", "a) b (c", ") 1 2 3 )"}) {
        SCOPED_TRACE(name);
        Child child(name);
        std::optional<posix::ProcStat> stat;
        // The child renames itself after fork: wait until the name shows.
        for (int look = 0; look < 1000; ++look) {
            const std::optional<std::string> comm = posix::ReadProcFile(child.Pid(), "comm");
            if (comm && *comm == std::string(name) + "\n") {
                stat = posix::ReadProcStat(child.Pid());
                break;
            }
            // 1000 looks of 10 ms give the child about 10 seconds.
            usleep(10000);
        }
        ASSERT_TRUE(stat.has_value());
        EXPECT_EQ(stat->Parent, getpid());
        EXPECT_EQ(stat->Group, getpgrp());
        EXPECT_NE(std::string("RSD").find(stat->State), std::string::npos) << stat->State;
        const std::optional<posix::ProcStat> own = posix::ReadProcStat(getpid());
        ASSERT_TRUE(own.has_value());
        // Equality is allowed because start times count clock ticks, and both processes may start
        // within one.
        EXPECT_GE(stat->StartTime, own->StartTime);
        EXPECT_GT(stat->StartTime, 0u);
    }
}

TEST(ProcStatTest, TextThatIsNoStatFileHasNoFields) {
    for (const char* text : {"", "1 (name", "1 (name) S 1 2", "1 (name) S x y"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(posix::ParseProcStat(text).has_value());
    }
}

TEST(ListProcessIdsTest, ListsThisProcessAndALiveChildButNotAReapedOne) {
    Child child;
    // Copied because Reap sets the child's own pid to -1, which the last search would then look
    // for.
    const pid_t pid = child.Pid();
    std::vector<pid_t> listed = posix::ListProcessIds();
    EXPECT_NE(std::find(listed.begin(), listed.end(), getpid()), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), pid), listed.end());
    child.Reap();
    listed = posix::ListProcessIds();
    EXPECT_EQ(std::find(listed.begin(), listed.end(), pid), listed.end());
}

}  // namespace

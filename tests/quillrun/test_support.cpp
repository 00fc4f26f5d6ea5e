/*
 * Captures what code under test writes to standard output and error, in this process or in a
 * forked child, and rewrites check diagnostics into a form that tests can compare exactly. Both
 * captures work on file descriptors 1 and 2 through temporary files, which are read back and then
 * unlinked. Normalizing finds each pair of diagnostic lines, checks its line number against the
 * source tree and its error text against strerror, then replaces the changing parts with "#". Diag
 * builds that same form, so expected and actual text match even when source lines move.
 */
#include "test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/Files.h"

namespace qrtest {

namespace {

using test_support::ReadFile;

int MakeTempFile(std::string* path) {
    std::string pattern = std::filesystem::temp_directory_path() / "quillrun-test-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    *path = name.data();
    return fd;
}

struct Redirect {
    // The descriptor being redirected; `saved` is a duplicate of its original target, needed to
    // put it back.
    int fd;
    int saved;
    std::string path;
};

Redirect RedirectTo(int fd) {
    Redirect r{fd, dup(fd), ""};
    const int temp = MakeTempFile(&r.path);
    dup2(temp, fd);
    close(temp);
    return r;
}

// Points the descriptor back at its original target before reading, then removes the file, so a
// Redirect can be restored only once.
std::string Restore(Redirect& r) {
    dup2(r.saved, r.fd);
    close(r.saved);
    std::string text = ReadFile(r.path);
    unlink(r.path.c_str());
    return text;
}

// Reads under TOOLS_SOURCE_DIR, or the current directory when it is unset. A file that cannot be
// opened yields just the placeholder entry, so no check is found in it.
std::vector<std::string> SourceLines(const std::string& tag) {
    const char* root = std::getenv("TOOLS_SOURCE_DIR");
    std::ifstream in(std::string(root ? root : ".") + "/quillrun/" + tag);
    std::vector<std::string> lines{""};  // line numbers start at 1
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

namespace {

// True when a check macro starts on `line` or on one of the few lines before it.
bool LineHoldsCheck(const std::string& tag, int line) {
    const std::vector<std::string> lines = SourceLines(tag);
    for (int l = line; l >= 1 && l > line - 4; --l) {
        if (l < static_cast<int>(lines.size()) && lines[l].find("QR_") != std::string::npos) {
            return true;
        }
    }
    return false;
}

struct CheckLine {
    std::string tag;
    int line = 0;
    std::string expr;
    int error_number = 0;
    std::string error_text;
};

// Parses "<tag>, line <n>: Assert check failed for: "<expr>"" and "\terrno=<e> "<text>"".
bool ParseCheckLine(const std::string& first, const std::string& second, CheckLine* check) {
    const std::string line_marker = ", line ";
    const std::string failed_marker = ": Assert check failed for: \"";
    const size_t line_at = first.find(line_marker);
    const size_t failed_at = first.find(failed_marker);
    // The prefix test comes first, so back() is never reached on an empty line.
    if (first.rfind("src/", 0) != 0 || line_at == std::string::npos ||
        failed_at == std::string::npos || first.back() != '"' || second.rfind("\terrno=", 0) != 0) {
        return false;
    }
    check->tag = first.substr(0, line_at);
    check->line = std::atoi(first.c_str() + line_at + line_marker.size());
    const size_t expr_at = failed_at + failed_marker.size();
    check->expr = first.substr(expr_at, first.size() - 1 - expr_at);
    // The 7 skips the tab and "errno="; atoi stops at the space before the quoted text.
    check->error_number = std::atoi(second.c_str() + 7);
    const size_t quote = second.find('"');
    if (quote == std::string::npos || second.back() != '"') {
        return false;
    }
    check->error_text = second.substr(quote + 1, second.size() - quote - 2);
    return true;
}

}  // namespace

Output CaptureStdio(const std::function<void()>& body) {
    // Text buffered earlier must reach the real streams now, or it would land in the capture. The
    // flush after body() likewise has to precede the restore.
    std::fflush(stdout);
    std::fflush(stderr);
    Redirect out = RedirectTo(1);
    Redirect err = RedirectTo(2);
    body();
    std::fflush(stdout);
    std::fflush(stderr);
    Output result;
    result.err = Restore(err);
    result.out = Restore(out);
    return result;
}

ChildResult RunInChild(const std::function<int()>& body, int timeout_ms) {
    std::string out_path, err_path;
    const int out_fd = MakeTempFile(&out_path);
    const int err_fd = MakeTempFile(&err_path);
    // Unflushed text would be copied into the child by fork and written a second time.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        const int code = body();
        std::fflush(stdout);
        std::fflush(stderr);
        // Skips the exit handlers and static destructors inherited from the test process, which is
        // why the streams are flushed by hand.
        _exit(code);
    }
    close(out_fd);
    close(err_fd);
    ChildResult result;
    if (pid > 0) {
        int status = 0;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        pid_t waited;
        while ((waited = waitpid(pid, &status, WNOHANG)) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                result.timed_out = true;
                kill(pid, SIGKILL);
                // Blocks until the killed child is reaped, so no zombie remains. A timeout, a
                // fatal signal or a failed fork leaves exit_code at its initial value.
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A child whose status was lost (reaped elsewhere) must not pass as a clean exit.
        if (!result.timed_out && waited == pid && WIFEXITED(status)) {
            result.exit_code = WEXITSTATUS(status);
        }
    }
    result.output.out = ReadFile(out_path);
    result.output.err = ReadFile(err_path);
    unlink(out_path.c_str());
    unlink(err_path.c_str());
    return result;
}

std::string Diag(const std::string& tag, const std::string& expr) {
    return tag + ", line #: Assert check failed for: \"" + expr + "\"\n\terrno=# \"#\"\n";
}

std::string NormalizeDiagnostics(const std::string& err) {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    const bool ends_with_newline = !err.empty() && err.back() == '\n';
    std::string result;
    for (size_t i = 0; i < lines.size(); ++i) {
        CheckLine check;
        if (i + 1 < lines.size() && ParseCheckLine(lines[i], lines[i + 1], &check)) {
            EXPECT_TRUE(LineHoldsCheck(check.tag, check.line))
                << "no check at " << check.tag << ":" << check.line;
            EXPECT_EQ(check.error_text, std::strerror(check.error_number));
            result += Diag(check.tag, check.expr);
            // The errno line was consumed together with the line before it.
            ++i;
            continue;
        }
        result += lines[i];
        // getline drops line ends, so the last line gets one back only if the input had it.
        if (i + 1 < lines.size() || ends_with_newline) {
            result += "\n";
        }
    }
    return result;
}

}  // namespace qrtest

/*
 * Starts the program under test with fork and execve, feeds it through a pipe and collects its
 * output from two files in a temporary folder. The constructor builds the environment and argument
 * arrays before the fork, leaving the child little more than descriptor setup and execve. Wait
 * polls for the end, kills on timeout and stores the result, which later calls and the destructor
 * rely on. RunQuillrun chains start, end of input and Wait for tests that need no dialogue.
 */
#include "quillrun_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "support/Files.h"

namespace qrtest {

namespace {

std::filesystem::path FromBuildEnv(const char* name) {
    const char* dir = std::getenv(name);
    if (dir == nullptr) {
        throw std::runtime_error(std::string(name) + " is not set; run the tests through ctest");
    }
    return dir;
}

// The test's own environment with the invocation's changes, as "name=value" texts.
std::vector<std::string> ChildEnvironment(const Invocation& invocation,
                                          const std::filesystem::path& home) {
    // Keyed by name, so a later assignment replaces an earlier one; an empty optional marks a name
    // to leave out of the final texts.
    std::map<std::string, std::optional<std::string>> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // Splits at the first '=', so "A=b=c" becomes name "A" with value "b=c".
        const size_t eq = text.find('=');
        if (eq != std::string::npos) {
            env[text.substr(0, eq)] = text.substr(eq + 1);
        }
    }
    env["IOSTIMEOUT"] = env["XCODERELEASE"] = env["IOSRELEASE"] = std::nullopt;
    env["QUILLRUN_SYSROOT"] = BundledSysroot().string();
    env["CFFIXED_USER_HOME"] = home.string();
    // Applied last, so a test can override even the defaults set just above.
    for (const auto& [name, value] : invocation.env) {
        env[name] = value;
    }
    std::vector<std::string> texts;
    for (const auto& [name, value] : env) {
        if (value) {
            texts.push_back(name + "=" + *value);
        }
    }
    return texts;
}

// The pointers refer into the strings' own buffers: `texts` must outlive them and stay unmodified.
// The closing null is the end mark execve needs.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Exit status 3 stays 3, while death by SIGKILL (9) becomes 137, as a shell reports it.
int StatusOf(int wait_status) {
    return WIFSIGNALED(wait_status) ? 128 + WTERMSIG(wait_status) : WEXITSTATUS(wait_status);
}

}  // namespace

std::filesystem::path BuiltQuillrun() {
    return FromBuildEnv("TOOLS_BIN_DIR") / "quillrun";
}

std::filesystem::path BundledSysroot() {
    return FromBuildEnv("TOOLS_SYSROOT_DIR");
}

QuillrunProcess::QuillrunProcess(const Invocation& invocation, const std::filesystem::path& home) {
    std::vector<std::string> env_texts = ChildEnvironment(invocation, home);
    const std::vector<char*> envp = Pointers(env_texts);
    const std::string program = invocation.program.string();
    std::vector<std::string> words{invocation.argv0.value_or(program)};
    words.insert(words.end(), invocation.args.begin(), invocation.args.end());
    const std::vector<char*> argv = Pointers(words);
    const std::string out_path = FFiles / "stdout";
    const std::string err_path = FFiles / "stderr";

    int input[2];
    // Close-on-exec keeps the write end out of the child; holding it, the child would never see
    // end of file after CloseStdin. The copies dup2 makes below lose the flag and survive execve.
    if (pipe2(input, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    FPid = fork();
    if (FPid == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(invocation.stdout_fd >= 0 ? invocation.stdout_fd : out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        dup2(invocation.stdin_fd >= 0 ? invocation.stdin_fd : input[0], STDIN_FILENO);
        // Last, so that no descriptor opened here takes the free number 0.
        if (invocation.close_stdin) {
            close(STDIN_FILENO);
        }
        if (invocation.ignore_sigchld) {
            signal(SIGCHLD, SIG_IGN);  // kept over execve
        }
        execve(program.c_str(), argv.data(), envp.data());
        // Skips the exit handlers and stdio flushing inherited from the test program. A failed
        // execve therefore shows up as status 127.
        _exit(127);
    }
    close(input[0]);
    FStdin = input[1];
    if (FPid < 0) {
        throw std::runtime_error("fork failed");
    }
}

QuillrunProcess::~QuillrunProcess() {
    if (!FResult) {
        // A zero limit still polls once, then kills and reaps whatever is running.
        Wait(std::chrono::milliseconds(0));
    }
    CloseStdin();
}

void QuillrunProcess::WriteStdin(const std::string& text) {
    // A quillrun that has ended already fails the test by what it printed: the write's SIGPIPE
    // must not end the test program first. Blocked only here, so no child inherits it.
    sigset_t pipe_signal;
    sigset_t old_mask;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
    size_t done = 0;
    // A short write advances `done` by what was taken, and an interrupted one by nothing, so both
    // continue with the remainder.
    while (FStdin >= 0 && done < text.size()) {
        const ssize_t n = write(FStdin, text.data() + done, text.size() - done);
        if (n < 0 && errno != EINTR) {
            const timespec now{};
            sigtimedwait(&pipe_signal, nullptr, &now);  // takes back the pending SIGPIPE
            break;
        }
        done += n > 0 ? static_cast<size_t>(n) : 0;
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
}

void QuillrunProcess::CloseStdin() {
    if (FStdin >= 0) {
        close(FStdin);
        // Makes a second call harmless: the number may by then belong to another descriptor.
        FStdin = -1;
    }
}

std::string QuillrunProcess::OutputSoFar() const {
    return test_support::ReadFile(FFiles / "stdout");
}

RunResult QuillrunProcess::Wait(std::chrono::milliseconds limit) {
    // The process is already reaped, so its pid must not be waited for or signalled again.
    if (FResult) {
        return *FResult;
    }
    RunResult result;
    const auto end = std::chrono::steady_clock::now() + limit;
    int wait_status = 0;
    pid_t waited;
    while ((waited = waitpid(FPid, &wait_status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Still running at the limit: the status stays -1, not 137, so a timeout differs from a
    // SIGKILL sent by the test.
    if (waited == 0) {
        kill(FPid, SIGKILL);
        waitpid(FPid, &wait_status, 0);
    } else if (waited == FPid) {
        result.status = StatusOf(wait_status);
    }
    result.out = test_support::ReadFile(FFiles / "stdout");
    result.err = test_support::ReadFile(FFiles / "stderr");
    FResult = result;
    return result;
}

RunResult RunQuillrun(const Invocation& invocation, const std::filesystem::path& home) {
    QuillrunProcess process(invocation, home);
    // Must precede Wait, or a program reading to end of file would hang until the limit.
    process.CloseStdin();
    return process.Wait();
}

}  // namespace qrtest

// quillrun's standard-input commands during a run: the input, with a line feed added, is written
// in pieces to a pipe that stands in for standard input, and the run loop's poll splits it into
// lines for HandleStdinCommand. What it does is compared with a plain reading of the lines. The
// first byte chooses the size of the pieces and how many filler bytes start the first line.
// An "exit" line really ends the run, and its buffered rest with it: such an input runs in a
// child process, or here only up to that line.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "ExitTrap.h"
#include "FuzzSupport.h"
#include "quillrun.h"

namespace {

constexpr size_t kLineBytes = 4096;  // a longer line is dropped whole
constexpr int kPollsPerByte = 2;     // far more polls than any input needs
constexpr size_t kExitSample = 256;

int g_writer = -1;

struct Commands {
    int Stops = 0;
    bool Exit = false;
    size_t ExitLine = 0;  // where the "exit" line starts
};

// The commands that the lines of `stream` give, up to an "exit".
Commands ReadLines(const std::string& stream) {
    Commands commands;
    size_t start = 0;
    for (size_t i = 0; i < stream.size() && !commands.Exit; ++i) {
        if (stream[i] != '\r' && stream[i] != '\n') {
            continue;
        }
        std::string line = stream.substr(start, i - start);
        commands.ExitLine = start;
        start = i + 1;
        if (line.size() >= kLineBytes) {
            continue;
        }
        line = line.substr(0, line.find('\0'));  // the command is a C string
        commands.Exit = line == "exit";
        commands.Stops += line.starts_with("stop ") ? 1 : 0;
    }
    return commands;
}

size_t Pending() {
    int bytes = 0;
    return ioctl(STDIN_FILENO, FIONREAD, &bytes) == 0 ? static_cast<size_t>(bytes) : 0;
}

// Writes the stream in pieces and polls after each until the pipe is empty; counts the stops.
// One poll takes everything written (pieces are larger than the line buffer) unless a stop came,
// after which nothing more is read until the next poll.
int Feed(const std::string& stream, size_t piece) {
    int stops = 0;
    for (size_t at = 0; at < stream.size(); at += piece) {
        const size_t part = std::min(piece, stream.size() - at);
        FUZZ_CHECK(write(g_writer, stream.data() + at, part) == static_cast<ssize_t>(part));
        int polls = 0;
        do {
            FUZZ_CHECK(polls++ < kPollsPerByte * static_cast<int>(part) + 2);
            stdin_state = 1;  // running; a stop sets 2
            PollStdin(nullptr);
            stops += stdin_state == 2 ? 1 : 0;
            FUZZ_CHECK(stdin_state == 2 || Pending() == 0);
        } while (Pending() > 0);
    }
    return stops;
}

void CheckExitInChild(const std::string& stream, size_t piece) {
    const pid_t child = fork();
    FUZZ_CHECK(child >= 0);
    if (child == 0) {
        const std::optional<int> status = fuzz::RunTrappingExit([&] { Feed(stream, piece); });
        _exit(status ? 100 + *status : 99);
    }
    int status = 0;
    pid_t waited = 0;
    while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
        // libFuzzer's timer interrupts waits
    }
    FUZZ_CHECK(waited == child);
    FUZZ_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 100);  // exit(0), at the "exit"
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static ToolOptions options;
    InitToolOptions(&options);
    options.quiet = 1;
    g_options = &options;
    if (!InitWrapper(&g_wrapper, FRAMEWORK_PATH)) {
        std::fprintf(stderr, "cannot bind the framework at %s\n", FRAMEWORK_PATH);
        std::abort();
    }
    int ends[2];
    FUZZ_CHECK(pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0);
    FUZZ_CHECK(dup2(ends[0], STDIN_FILENO) == STDIN_FILENO);
    close(ends[0]);
    g_writer = ends[1];
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const size_t piece = 1 + data[0] % 64 * 256;  // from single bytes to several buffers
    // The first line starts with 0, 2048, 4096 or 6144 filler bytes, so that inputs of a few
    // bytes reach lines past the buffer's limit and what follows such a line.
    const size_t filler = data[0] / 64 * kLineBytes / 2;
    const std::string stream = std::string(filler, 'x') +
                               std::string(reinterpret_cast<const char*>(data + 1), size - 1) +
                               "\n";
    const Commands expected = ReadLines(stream);
    // A process costs much: one input in kExitSample with an "exit" runs whole in a child; the
    // others run here up to the "exit" line.
    if (expected.Exit && std::hash<std::string>{}(stream) % kExitSample == 0) {
        CheckExitInChild(stream, piece);
    }
    int stops = 0;
    const std::string beforeExit = expected.Exit ? stream.substr(0, expected.ExitLine) : stream;
    const std::optional<int> status =
        fuzz::RunTrappingExit([&] { stops = Feed(beforeExit, piece); });
    FUZZ_CHECK(!status);
    // Several lines may be handled in one poll, so only whether a stop came is compared.
    FUZZ_CHECK((stops > 0) == (expected.Stops > 0));
    return 0;
}

#include "internal/LaunchOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "posix/posix.h"

namespace AutoLaunch::detail {

std::shared_ptr<TLaunchOutput> TLaunchOutput::Create() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return nullptr;
    }
    // Only the program's end reads without blocking; the child's writes block on a full pipe.
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    return std::shared_ptr<TLaunchOutput>(new TLaunchOutput(ends[0], ends[1]));
}

TLaunchOutput::~TLaunchOutput() {
    CloseWriteEnd();
    close(FReadEnd);
}

void TLaunchOutput::CloseWriteEnd() {
    if (FWriteEnd >= 0) {
        close(FWriteEnd);
        FWriteEnd = -1;
    }
}

bool TLaunchOutput::DrainAvailable() {
    char chunk[4096];
    for (;;) {
        const ssize_t length = read(FReadEnd, chunk, sizeof chunk);
        if (length > 0) {
            // A failure means the program's standard error is gone: the kept copy is all there is.
            posix::WriteWhole(STDERR_FILENO, chunk, static_cast<size_t>(length));
            Keep(chunk, static_cast<size_t>(length));
            continue;
        }
        if (length < 0 && errno == EINTR) {
            continue;
        }
        if (length < 0 && errno == EAGAIN) {
            return true;
        }
        const std::lock_guard lock(FMutex);
        FDrained = true;
        FEnded.notify_all();
        return false;
    }
}

void TLaunchOutput::Keep(const char* Bytes, size_t Length) {
    const std::lock_guard lock(FMutex);
    FTail.append(Bytes, Length);
    if (FTail.size() > kKeptBytes) {
        FTail.erase(0, FTail.size() - kKeptBytes);
        FCut = true;
    }
}

bool TLaunchOutput::AwaitEnd(std::chrono::milliseconds Limit) const {
    std::unique_lock lock(FMutex);
    return FEnded.wait_for(lock, Limit, [this] { return FDrained; });
}

std::string TLaunchOutput::LastLines(size_t Count) const {
    std::string tail;
    bool cut = false;
    {
        // Copies under the lock and splits afterwards, so Drain is held up only briefly.
        const std::lock_guard lock(FMutex);
        tail = FTail;
        cut = FCut;
    }
    std::vector<std::string> lines;
    size_t begin = 0;
    if (cut) {
        const size_t firstBreak = tail.find('\n');
        // Skips the possible fragment up to the first break; a cut tail without any break yields
        // no lines.
        begin = firstBreak == std::string::npos ? tail.size() : firstBreak + 1;
    }
    while (begin < tail.size()) {
        size_t end = tail.find('\n', begin);
        if (end == std::string::npos) {
            end = tail.size();
        }
        if (end > begin) {
            lines.push_back(tail.substr(begin, end - begin));
        }
        begin = end + 1;
    }
    std::string result;
    // Starts at the last Count lines: with 5 lines and a Count of 2, at index 3.
    for (size_t i = lines.size() > Count ? lines.size() - Count : 0; i < lines.size(); ++i) {
        result += (result.empty() ? "" : "\n") + lines[i];
    }
    return result;
}

}  // namespace AutoLaunch::detail

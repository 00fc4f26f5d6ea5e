// Small POSIX helpers shared by the manager, quillrun, the substitutes and the tests.
//
// Rule: only contract-neutral helpers go here (descriptors, processes, /proc, signals, paths,
// text encodings).
// Code that implements one side of a contract (the info file's reader and writer, the
// protocol) is never shared between a client and the substitute it talks to: each side keeps
// its own, so that neither can hide a fault in the other.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace posix {

// ---- Descriptors ----

// Owns one file descriptor and closes it when dropped.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Reset(); }

    int Get() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }
    // Hands the descriptor over; it is no longer closed here.
    int Release() { return std::exchange(fd_, -1); }
    // Closes the held descriptor and holds `fd` instead.
    void Reset(int fd = -1);

  private:
    int fd_ = -1;
};

// Reads `fd` to its end through `buffer`, going on after interruptions, and hands each piece
// to `take` (bool(const char*, size_t)). False on a read error or as soon as `take` says false.
template <typename Take>
bool ReadPieces(int fd, char* buffer, size_t size, Take take) {
    for (;;) {
        const ssize_t n = read(fd, buffer, size);
        if (n == 0) {
            return true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 || !take(static_cast<const char*>(buffer), static_cast<size_t>(n))) {
            return false;
        }
    }
}

// Appends what `fd` holds up to its end to `data`. False on a read error or when more than
// `max_bytes` arrive; `data` keeps what was read either way.
bool ReadToEnd(int fd, size_t max_bytes, std::string* data);

// Writes all `size` bytes of `data` to `fd`, going on after interruptions and short writes.
// False, with errno set, when a write fails or writes nothing.
bool WriteWhole(int fd, const char* data, size_t size);

// Copies what `in` holds from its offset into `out` at its offset: `most` bytes, fewer when `in`
// ends first (where the kernel cannot copy between the two, all up to its end). False, with
// errno set, on a failure; what was copied by then stays.
bool CopyFileData(int in, int out, uint64_t most);

// ---- /proc ----

// A file of /proc/<pid>/, opened now and read later. A process that ends in between reads as
// gone: the kernel answers such a read with ESRCH, which an iostream would throw.
class ProcFile {
  public:
    ProcFile(pid_t pid, const char* name);
    // The file's text; none when the process is gone or the file cannot be read.
    std::optional<std::string> Read() const;

  private:
    UniqueFd fd_;
};

// ProcFile(pid, name).Read().
std::optional<std::string> ReadProcFile(pid_t pid, const char* name);

// The fields of /proc/<pid>/stat that the tools look at.
struct ProcStat {
    char State = '?';  // 'R', 'S', 'T' (stopped), 'Z' (ended, not yet reaped), ...
    pid_t Parent = -1;
    pid_t Group = -1;  // the process group
    pid_t Session = -1;
    unsigned long long StartTime = 0;  // clock ticks after boot; tells a process from a later
                                       // one with the same id
};

// None when there is no such process (any more).
std::optional<ProcStat> ReadProcStat(pid_t pid);
// The fields of a stat file's text; none when it is not one.
std::optional<ProcStat> ParseProcStat(const std::string& text);

// The ids of the processes listed in /proc at the moment (this one included).
std::vector<pid_t> ListProcessIds();

// ---- Processes ----

// A process descriptor for `pid` (pidfd_open), not open when there is none: `pid` is 0 or
// below, the process is gone, or the kernel has no process descriptors (errno tells).
UniqueFd OpenPidFd(pid_t pid);
// Sends `signal` through a process descriptor: it reaches only the process that the descriptor
// was opened on, never a later one with a recycled id. False when it could not be sent.
bool SignalPidFd(int pidfd, int signal);

// The absolute path of the running program; empty, with errno set, when the system cannot tell.
std::string OwnExecutablePath();

// A new random UUID as 36 upper-case characters (8-4-4-4-12).
std::string NewUuidText();

// ---- Signals ----

// Turns signals into bytes on a pipe so that an event loop handles them; the handler itself
// only writes the signal number. One per process; its end restores the signals' default action.
class SignalPipe {
  public:
    SignalPipe() = default;
    ~SignalPipe();
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

    // Routes `signals` to the pipe. False, with `error` telling why, when that fails.
    bool Install(std::initializer_list<int> numbers, std::string& error);
    // Readable while signals wait to be drained.
    int ReadFd() const { return read_end_.Get(); }
    // The signals received since the last call, oldest first.
    std::vector<int> Drain();

  private:
    UniqueFd read_end_;
    UniqueFd write_end_;
    std::vector<int> signals_;
};

// Ends the process by `signal` with its default action, so that its parent sees the true cause.
[[noreturn]] void RaiseWithDefaultAction(int signal);

// ---- Text ----

// Appends the UTF-8 form of a Unicode code point.
void AppendUtf8(uint32_t code, std::string* out);

// What becomes of UTF-16 that holds a lone surrogate or ends in half a code unit.
enum class BadUtf16 {
    kRefuse,   // no text at all
    kReplace,  // U+FFFD in place of each bad unit and of a last odd byte
};

// UTF-16 code units in the given byte order as UTF-8; none only when refused.
std::optional<std::string> Utf16ToUtf8(std::string_view bytes, bool big_endian, BadUtf16 bad);

// XML text as plain UTF-8, as an XML parser that knows no other encoding takes it: without a
// UTF-8 byte-order mark, and from UTF-16 (with a mark, or without one when it starts with "<").
// Other data, a binary property list included, stays as it is. None for broken UTF-16.
std::optional<std::string> XmlTextAsUtf8(std::string data);

}  // namespace posix

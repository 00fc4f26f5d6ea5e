// Linux: the tree copy over directory descriptors, processes found through /proc and signalled
// and watched through pidfds, so that a recycled process id is never signalled.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "posix/posix.h"
#include "quillrun_shell_commands.h"

namespace quillrun {
namespace {

// ---- Tree copy ----

class TreeCopy {
  public:
    TreeCopy(std::string* problem, std::vector<std::string>* skipped)
        : problem_(problem), skipped_(skipped) {
        umask_ = umask(0);
        umask(umask_);
    }

    // Copies `source` (relative to `source_dir`) to `target` in `target_dir`; `shown` names it
    // in problems.
    bool Entry(int source_dir, const char* source, int target_dir, const char* target,
               const std::string& shown, int follow_flag) {
        struct stat info;
        if (fstatat(source_dir, source, &info, follow_flag) != 0) {
            return Fail("cannot read", shown);
        }
        if (S_ISDIR(info.st_mode)) {
            return Folder(source_dir, source, target_dir, target, shown, info.st_mode);
        }
        if (S_ISREG(info.st_mode)) {
            return File(source_dir, source, target_dir, target, shown, info.st_mode);
        }
        if (S_ISLNK(info.st_mode)) {
            return Link(source_dir, source, target_dir, target, shown);
        }
        if (S_ISFIFO(info.st_mode)) {
            return mkfifoat(target_dir, target, info.st_mode & 0777) == 0 ||
                   Fail("cannot create the copy of", shown);
        }
        if (S_ISSOCK(info.st_mode)) {
            skipped_->push_back(shown);  // a socket belongs to its listener, as with cp -R
            return true;
        }
        errno = ENOTSUP;
        return Fail("cannot copy the special file", shown);
    }

  private:
    bool Fail(const char* what, const std::string& shown) {
        *problem_ = std::string(what) + " " + shown + ": " + std::strerror(errno);
        return false;
    }

    mode_t Permissions(mode_t mode) const { return mode & 0777 & ~umask_; }

    bool Folder(int source_dir, const char* source_name, int target_dir, const char* name,
                const std::string& shown, mode_t mode) {
        posix::UniqueFd source(openat(source_dir, source_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (source.Get() < 0) {
            return Fail("cannot open", shown);
        }
        // Writable by us while it is filled; its own permissions come last.
        if (mkdirat(target_dir, name, S_IRWXU) != 0) {
            return Fail("cannot create the copy of", shown);
        }
        posix::UniqueFd target(
            openat(target_dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (target.Get() < 0) {
            return Fail("cannot open the copy of", shown);
        }
        DIR* listing = fdopendir(source.Release());
        if (listing == nullptr) {
            return Fail("cannot list", shown);
        }
        bool ok = true;
        for (;;) {
            errno = 0;  // what the copies inside left there says nothing about the listing
            const dirent* entry = readdir(listing);
            if (entry == nullptr) {
                ok = errno == 0 || Fail("cannot list", shown);
                break;
            }
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
                continue;
            }
            ok = Entry(dirfd(listing), entry->d_name, target.Get(), entry->d_name,
                       shown + "/" + entry->d_name, AT_SYMLINK_NOFOLLOW);
            if (!ok) {
                break;
            }
        }
        closedir(listing);
        if (ok && fchmod(target.Get(), Permissions(mode)) != 0) {
            ok = Fail("cannot set the permissions of the copy of", shown);
        }
        return ok;
    }

    bool File(int source_dir, const char* source_name, int target_dir, const char* name,
              const std::string& shown, mode_t mode) {
        posix::UniqueFd source(openat(source_dir, source_name, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        struct stat info;
        if (source.Get() < 0 || fstat(source.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
            return Fail("cannot open", shown);
        }
        posix::UniqueFd target(openat(
            target_dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777));
        if (target.Get() < 0) {
            return Fail("cannot create the copy of", shown);
        }
        if (!CopyData(source.Get(), target.Get(), info.st_size)) {
            return Fail("cannot copy", shown);
        }
        return close(target.Release()) == 0 || Fail("cannot write the copy of", shown);
    }

    bool Link(int source_dir, const char* source_name, int target_dir, const char* name,
              const std::string& shown) {
        std::vector<char> text(256);
        for (;;) {
            const ssize_t n = readlinkat(source_dir, source_name, text.data(), text.size());
            if (n < 0) {
                return Fail("cannot read the link", shown);
            }
            if (static_cast<size_t>(n) < text.size()) {
                text[static_cast<size_t>(n)] = '\0';
                break;
            }
            text.resize(text.size() * 2);
        }
        return symlinkat(text.data(), target_dir, name) == 0 ||
               Fail("cannot create the copy of", shown);
    }

    // A reflink where the file system offers one (a single call, no data moved), else the kernel
    // copies without the data passing through here, or plain reads and writes.
    bool CopyData(int source, int target, off_t size) {
        if (reflinks_offered_) {
            if (ioctl(target, FICLONE, source) == 0) {
                return true;
            }
            // Not offered here, or not between these two: the rest of the tree is alike.
            reflinks_offered_ = false;
        }
        return posix::CopyFileData(source, target, static_cast<uint64_t>(size));
    }

    std::string* problem_;
    std::vector<std::string>* skipped_;
    mode_t umask_ = 022;
    bool reflinks_offered_ = true;
};

// ---- Tree removal ----

bool RemoveTreeAt(int parent_fd, const char* name, const std::string& path,
                  TreeEntryRemover remove_entry, unsigned char type) {
    if (type == DT_UNKNOWN) {
        struct stat info;
        type = fstatat(parent_fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)
                   ? DT_DIR
                   : DT_REG;
    }
    if (type != DT_DIR) {
        return remove_entry(parent_fd, name, false, path) == 0;
    }
    posix::UniqueFd folder(
        openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    DIR* listing = folder.Get() >= 0 ? fdopendir(folder.Get()) : nullptr;
    if (listing != nullptr) {
        folder.Release();
        bool ok = true;
        while (const dirent* entry = readdir(listing)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
                continue;
            }
            ok = RemoveTreeAt(dirfd(listing), entry->d_name, path + "/" + entry->d_name,
                              remove_entry, entry->d_type);
            if (!ok) {
                break;
            }
        }
        closedir(listing);
        if (!ok) {
            return false;
        }
    }
    // A folder that could not be listed is tried anyway: the remover reports why it stays.
    return remove_entry(parent_fd, name, true, path) == 0;
}

// ---- Processes ----

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The process ids in /proc, without this process.
std::vector<pid_t> OtherProcessIds() {
    std::vector<pid_t> pids = posix::ListProcessIds();
    std::erase(pids, getpid());
    return pids;
}

bool IsFile(const std::string& path, const struct stat& file) {
    struct stat found;
    return stat(path.c_str(), &found) == 0 && SameFile(found, file);
}

bool OwnedBy(pid_t pid, uid_t user) {
    struct stat owner;
    return stat(("/proc/" + std::to_string(pid)).c_str(), &owner) == 0 && owner.st_uid == user;
}

std::string ProcPath(pid_t pid, const char* entry) {
    return "/proc/" + std::to_string(pid) + "/" + entry;
}

// The first words of a process's command line (at most `count`).
std::vector<std::string> CommandWords(pid_t pid, size_t count) {
    constexpr size_t kMostBytes = 1 << 16;
    std::string line = posix::ReadProcFile(pid, "cmdline").value_or("");
    line.resize(std::min(line.size(), kMostBytes));
    std::vector<std::string> words;
    for (size_t start = 0; start < line.size() && words.size() < count;) {
        const size_t end = line.find('\0', start);
        words.push_back(line.substr(start, end - start));
        start = end == std::string::npos ? line.size() : end + 1;
    }
    return words;
}

// The interpreter line of a script ("#!interpreter argument"), read as the kernel reads it: the
// interpreter up to the first blank, the rest of the line, trimmed, as one optional argument.
struct Interpreter {
    std::string path;
    std::string argument;
};

std::optional<Interpreter> InterpreterOf(const std::string& script) {
    posix::UniqueFd file(open(script.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info;
    char head[256];
    if (file.Get() < 0 || fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    const ssize_t got = read(file.Get(), head, sizeof head);
    if (got < 2 || head[0] != '#' || head[1] != '!') {
        return std::nullopt;
    }
    std::string line(head + 2, static_cast<size_t>(got) - 2);
    line = line.substr(0, line.find('\n'));
    const char* blanks = " \t";
    const size_t path_start = line.find_first_not_of(blanks);
    if (path_start == std::string::npos) {
        return std::nullopt;
    }
    const size_t path_end = std::min(line.find_first_of(blanks, path_start), line.size());
    Interpreter interpreter{line.substr(path_start, path_end - path_start), ""};
    const size_t argument_start = line.find_first_not_of(blanks, path_end);
    if (argument_start != std::string::npos) {
        const size_t argument_end = line.find_last_not_of(blanks);
        interpreter.argument = line.substr(argument_start, argument_end + 1 - argument_start);
    }
    return interpreter;
}

std::string BaseName(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
}

// Tells the processes whose program is one executable file: the processes that run it and, for a
// script, the processes of its interpreter that were given it as their script. A mere mention of
// the file in a command line does not count.
class ProgramMatch {
  public:
    static std::optional<ProgramMatch> For(const std::string& executable) {
        ProgramMatch match;
        if (stat(executable.c_str(), &match.executable_) != 0) {
            return std::nullopt;
        }
        match.interpreter_ = InterpreterOf(executable);
        if (match.interpreter_ &&
            stat(match.interpreter_->path.c_str(), &match.interpreter_file_) != 0) {
            match.interpreter_.reset();
        }
        return match;
    }

    bool Runs(pid_t pid) const {
        return IsFile(ProcPath(pid, "exe"), executable_) || (interpreter_ && RunsAsScript(pid));
    }

  private:
    // The kernel starts a script as: interpreter, its optional argument, the script's path, the
    // script's arguments. "#!/usr/bin/env name" leaves, once env has run, a process of that
    // name whose first argument is the script.
    bool RunsAsScript(pid_t pid) const {
        const std::vector<std::string> words = CommandWords(pid, 3);
        if (words.size() >= 2 && IsEnvFor(words[0]) && NamesScript(pid, words[1])) {
            return true;
        }
        if (!IsFile(ProcPath(pid, "exe"), interpreter_file_)) {
            return false;
        }
        size_t script_word = 1;
        if (!interpreter_->argument.empty()) {
            if (words.size() < 2 || words[1] != interpreter_->argument) {
                return false;
            }
            script_word = 2;
        }
        return words.size() > script_word && NamesScript(pid, words[script_word]);
    }

    bool IsEnvFor(const std::string& program_name) const {
        return BaseName(interpreter_->path) == "env" && !interpreter_->argument.empty() &&
               program_name == interpreter_->argument;
    }

    // The path as the process gave it, a relative one taken from its working folder.
    bool NamesScript(pid_t pid, const std::string& word) const {
        if (word.empty()) {
            return false;
        }
        return IsFile(word.front() == '/' ? word : ProcPath(pid, "cwd") + "/" + word, executable_);
    }

    struct stat executable_ {};
    std::optional<Interpreter> interpreter_;
    struct stat interpreter_file_ {};
};

// Signals the process if its program is the executable, then continues it: one waiting stopped
// for a debugger takes the signal only once it runs. Its program is looked at again once the pidfd
// is taken: should the id have been recycled in between, the signal can still only reach the
// process the pidfd was opened on.
std::optional<posix::UniqueFd> SignalIfRunning(pid_t pid, const ProgramMatch& program,
                                               int signal_number) {
    if (!program.Runs(pid) || !OwnedBy(pid, getuid())) {
        return std::nullopt;
    }
    posix::UniqueFd pidfd = posix::OpenPidFd(pid);
    if (!pidfd.IsOpen() || !program.Runs(pid) || !posix::SignalPidFd(pidfd.Get(), signal_number)) {
        return std::nullopt;
    }
    posix::SignalPidFd(pidfd.Get(), SIGCONT);
    return pidfd;
}

// Waits until every pidfd reports its process ended, at most `seconds`.
void WaitForEnds(std::vector<posix::UniqueFd>& pidfds, double seconds) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    std::vector<pollfd> waiting;
    for (const posix::UniqueFd& pidfd : pidfds) {
        waiting.push_back({pidfd.Get(), POLLIN, 0});
    }
    while (!waiting.empty()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return;
        }
        const int ready = poll(waiting.data(), waiting.size(), static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            return;
        }
        std::erase_if(waiting, [](const pollfd& entry) { return entry.revents != 0; });
    }
}

}  // namespace

bool CopyTree(const std::string& source, const std::string& target, std::string* problem,
              std::vector<std::string>* skipped) {
    TreeCopy copy(problem, skipped);
    // The target's folder and name: the copy is made relative to the folder's descriptor.
    const size_t slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    posix::UniqueFd target_dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (target_dir.Get() < 0) {
        *problem = "cannot open " + folder + ": " + std::strerror(errno);
        return false;
    }
    return copy.Entry(AT_FDCWD, source.c_str(), target_dir.Get(), name.c_str(), source, 0);
}

bool RemoveTree(const std::string& path, TreeEntryRemover remove_entry) {
    return RemoveTreeAt(AT_FDCWD, path.c_str(), path, remove_entry, DT_UNKNOWN);
}

int SignalProcessesRunning(const std::string& executable, int signal_number, double wait_seconds) {
    const std::optional<ProgramMatch> program = ProgramMatch::For(executable);
    if (!program) {
        return 0;
    }
    std::vector<posix::UniqueFd> signalled;
    for (const pid_t pid : OtherProcessIds()) {
        if (std::optional<posix::UniqueFd> pidfd = SignalIfRunning(pid, *program, signal_number)) {
            signalled.push_back(std::move(*pidfd));
        }
    }
    WaitForEnds(signalled, wait_seconds);
    return static_cast<int>(signalled.size());
}

FolderLock::FolderLock(const std::string& folder, Mode mode, double wait_seconds)
    : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) {
        return;
    }
    const int operation = (mode == Mode::kShared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration<double>(wait_seconds);
    // Polled rather than blocking, so that a holder that hangs cannot hold us without end.
    auto pause = std::chrono::microseconds(500);
    while (flock(fd_, operation) != 0) {
        const bool busy = errno == EWOULDBLOCK || errno == EINTR;
        if (!busy || Clock::now() >= deadline) {
            timed_out_ = busy;
            close(fd_);
            fd_ = -1;
            return;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

void ContinueProcess(int pid) {
    if (pid > 0) {
        kill(pid, SIGCONT);
    }
}

}  // namespace quillrun

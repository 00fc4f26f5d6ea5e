// The process and file services that stand in for the shell commands the front end would run
// (cp -R, pkill -QUIT -f, kill -CONT): direct system calls, no shell. The implementation is
// chosen in CMake.
#pragma once

#include <string>
#include <vector>

namespace quillrun {

// Copies the file or folder at `source` to `target`, which must not exist, the way cp -R does:
// folders recursively, links inside as links, FIFOs made anew, files and FIFOs with their
// permission bits (less the umask); sockets are left out and named in `skipped`. A `source` that
// is itself a link is copied as what it names. False with `problem` set at the first failure
// (which file, and why); what was copied by then stays.
bool CopyTree(const std::string& source, const std::string& target, std::string* problem,
              std::vector<std::string>* skipped);

// Removes one file, link or (now empty) folder `name` in the folder `dir_fd`; `path` is its path
// as shown. Returns 0 on success.
using TreeEntryRemover = int (*)(int dir_fd, const char* name, bool is_folder,
                                 const std::string& path);

// Walks the tree at `path` depth first, never following a link, and hands every file, link and
// folder to `remove_entry`, a folder after everything inside it. Ends at the first failure;
// true when everything was removed.
bool RemoveTree(const std::string& path, TreeEntryRemover remove_entry);

// Sends `signal_number` to every process of this user whose program is the file at
// `executable`: the processes that run it and, when it is a script, those of its interpreter
// that run it as their script (its path, resolved, where the kernel puts the script's path: the
// interpreter's first argument, or the second after the interpreter line's own argument). Each
// gets SIGCONT after it, so that one waiting stopped for a debugger takes the signal too.
// Then waits until all of them have ended, at most `wait_seconds`. Returns how many processes
// were signalled.
int SignalProcessesRunning(const std::string& executable, int signal_number, double wait_seconds);

// An advisory lock (flock) on a folder, held while the object lives: it serialises the steps of
// concurrent calls that scan and change the folder. A holder that dies releases it with its
// descriptor, and the wait for it is bounded.
class FolderLock {
  public:
    enum class Mode { kShared, kExclusive };
    // Waits at most `wait_seconds`. Not held when the folder cannot be opened (whoever scans it
    // then reports that) or when the wait ran out (`timed_out()`).
    FolderLock(const std::string& folder, Mode mode, double wait_seconds);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    bool timed_out() const { return timed_out_; }

  private:
    int fd_ = -1;
    bool timed_out_ = false;
};

// Lets a process that waits stopped go on (SIGCONT); nothing for an id of 0 or below.
void ContinueProcess(int pid);

}  // namespace quillrun

// Preloaded into quillrun by the accounting script: every kill() call of the process, the
// simulator framework's included, is appended to the file KILL_COUNT_FILE as "<pid> <signal>".
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" int kill(pid_t pid, int signal) {
    using Kill = int (*)(pid_t, int);
    static const Kill real = reinterpret_cast<Kill>(dlsym(RTLD_NEXT, "kill"));
    if (const char* path = getenv("KILL_COUNT_FILE"); path != nullptr) {
        const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            dprintf(fd, "%d %d\n", static_cast<int>(pid), signal);
            close(fd);
        }
    }
    return real(pid, signal);
}

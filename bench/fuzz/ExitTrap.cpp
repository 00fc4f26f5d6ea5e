/*
 * Turns a call of exit inside the given work into an ordinary return. Linker wrapping sends exit
 * to __wrap_exit, which leaves the status in g_status and jumps to the setjmp in Trap. While
 * g_trap is null, exit ends the process as usual. Both globals hold one trap at a time, so calls
 * must not nest.
 */
#include "ExitTrap.h"

#include <fcntl.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>

extern "C" [[noreturn]] void __real_exit(int status);

namespace {

std::jmp_buf* g_trap = nullptr;
int g_status = 0;

}  // namespace

extern "C" [[noreturn]] void __wrap_exit(int status) {
    if (g_trap == nullptr) {
        __real_exit(status);
    }
    g_status = status;
    std::longjmp(*g_trap, 1);
}

namespace fuzz {

namespace {

// Standard output to /dev/null for the object's lifetime.
class SilencedOutput {
  public:
    SilencedOutput() : FSaved(dup(STDOUT_FILENO)) {
        std::fflush(stdout);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~SilencedOutput() {
        // What the work left buffered must drain into /dev/null before the descriptor is restored.
        std::fflush(stdout);
        dup2(FSaved, STDOUT_FILENO);
        close(FSaved);
    }
    SilencedOutput(const SilencedOutput&) = delete;
    SilencedOutput& operator=(const SilencedOutput&) = delete;

  private:
    int FSaved;
};

std::optional<int> Trap(const std::function<void()>& work) {
    std::jmp_buf trap;
    g_trap = &trap;
    if (setjmp(trap) != 0) {
        g_trap = nullptr;
        return g_status;
    }
    work();
    g_trap = nullptr;
    return std::nullopt;
}

}  // namespace

std::optional<int> RunTrappingExit(const std::function<void()>& work) {
    // Lives outside Trap's frame, so the jump does not skip its destructor.
    const SilencedOutput silence;
    return Trap(work);
}

}  // namespace fuzz

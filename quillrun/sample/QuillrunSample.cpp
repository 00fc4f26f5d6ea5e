// The sample application that ships with quillrun: it greets, shows its arguments and the device
// the simulator runs it as, and runs until its session ends it (a "stop" to quillrun).
#include <signal.h>
#include <cstdio>
#include <cstdlib>

namespace {

volatile sig_atomic_t g_stop_requested = 0;

void RequestStop(int) {
    g_stop_requested = 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Held back until the wait below, so that a stop cannot slip in between check and wait.
    sigset_t term, waiting;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, &waiting);
    struct sigaction action = {};
    action.sa_handler = RequestStop;
    sigaction(SIGTERM, &action, nullptr);

    std::printf("Hello from QuillrunSample\n");
    for (int i = 1; i < argc; ++i) {
        std::printf("argument %d: %s\n", i, argv[i]);
    }
    const char* device = std::getenv("SIMULATOR_DEVICE_NAME");
    std::printf("device: %s\n", device != nullptr ? device : "(none)");
    std::fflush(stdout);
    while (g_stop_requested == 0) {
        sigsuspend(&waiting);
    }
    std::printf("stopped by the session\n");
    return 0;
}

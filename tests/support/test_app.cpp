// The application the framework's and quillrun's tests run, configured by its environment:
//   TEST_APP_REPORT=<file>  writes a report there (whole, through a rename): "arg=" for each
//                           argument from argv[0] on, "env=" for each environment entry, "fd="
//                           for each descriptor it was given, "blocked=" and "ignored=" with the
//                           masks of the signals it started with (the kernel's hexadecimal),
//                           "device=" with the device the simulator names, and "pid=";
//   TEST_APP_ECHO=<prefix>  prints "arg=" for each argument after argv[0], then "env=" for each
//                           environment entry beginning with the prefix, sorted;
//   TEST_APP_CHILDREN=<n>   first forks n children that ignore SIGTERM and wait two minutes;
//   TEST_APP_ON_TERM=ignore ignores SIGTERM (as an app saving its state could take long);
//                   =exit   ends with status 0 on SIGTERM; unset, SIGTERM ends it as by default;
//   TEST_APP_QUIT_DELAY=<s> holds back the end by SIGQUIT that many seconds;
//   TEST_APP_EXIT=<status>  ends at once with that status, after the report;
//   TEST_APP_WAIT=<s>       otherwise waits up to that many seconds (a signal may end it sooner),
//                           then ends with status 0; unset, it ends at once.
// It always prints "ready" on standard output, after the echo and before the report.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

volatile sig_atomic_t g_terminated = 0;
volatile sig_atomic_t g_quit = 0;

void OnTerminate(int) {
    g_terminated = 1;
}

void OnQuit(int) {
    g_quit = 1;
}

// The descriptors the app was given, as report lines, without the one that lists them.
std::string DescriptorLines() {
    std::string lines;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) {
        return lines;
    }
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.' && atoi(entry->d_name) != dirfd(dir)) {
            lines += std::string("fd=") + entry->d_name + "\n";
        }
    }
    closedir(dir);
    return lines;
}

// The signals the app was started with blocked and ignored, as report lines.
std::string SignalLines() {
    std::ifstream status("/proc/self/status");
    std::string lines;
    const struct {
        const char* field;
        const char* kind;
    } masks[] = {{"SigBlk:", "blocked="}, {"SigIgn:", "ignored="}};
    for (std::string line; std::getline(status, line);) {
        for (const auto& mask : masks) {
            if (line.rfind(mask.field, 0) == 0) {
                lines += mask.kind + line.substr(line.find_first_not_of(" \t", 7)) + "\n";
            }
        }
    }
    return lines;
}

void WriteReport(const std::string& path, int argc, char** argv, const std::string& start) {
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp);
        for (int i = 0; i < argc; ++i) {
            out << "arg=" << argv[i] << "\n";
        }
        for (char** entry = environ; *entry; ++entry) {
            out << "env=" << *entry << "\n";
        }
        const char* device = getenv("SIMULATOR_DEVICE_NAME");
        out << start << "device=" << (device != nullptr ? device : "(none)") << "\n"
            << "pid=" << getpid() << "\n";
    }
    std::rename(temp.c_str(), path.c_str());
}

void Echo(const char* prefix, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        printf("arg=%s\n", argv[i]);
    }
    std::vector<std::string> vars;
    for (char** var = environ; *var != nullptr; ++var) {
        if (strncmp(*var, prefix, strlen(prefix)) == 0) {
            vars.emplace_back(*var);
        }
    }
    std::sort(vars.begin(), vars.end());
    for (const std::string& var : vars) {
        printf("env=%s\n", var.c_str());
    }
}

void ForkChildren(int count) {
    for (int i = 0; i < count; ++i) {
        if (fork() == 0) {
            signal(SIGTERM, SIG_IGN);
            sleep(120);
            _exit(0);
        }
    }
}

void SetHandlers() {
    struct sigaction action = {};
    const char* on_term = getenv("TEST_APP_ON_TERM");
    if (on_term != nullptr) {
        action.sa_handler = strcmp(on_term, "ignore") == 0 ? SIG_IGN : OnTerminate;
        sigaction(SIGTERM, &action, nullptr);
    }
    if (getenv("TEST_APP_QUIT_DELAY") != nullptr) {
        action.sa_handler = OnQuit;
        sigaction(SIGQUIT, &action, nullptr);
    }
}

// Ends by SIGQUIT as it would have at once, only later.
[[noreturn]] void QuitAfter(double seconds) {
    usleep(static_cast<useconds_t>(seconds * 1e6));
    signal(SIGQUIT, SIG_DFL);
    raise(SIGQUIT);
    _exit(1);
}

void Wait(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (g_terminated == 0 && std::chrono::steady_clock::now() < end) {
        if (g_quit != 0) {
            QuitAfter(atof(getenv("TEST_APP_QUIT_DELAY")));
        }
        usleep(100 * 1000);  // a signal cuts it short
    }
}

}  // namespace

// No leak check at the end in sanitizer builds: its tracer would be one more process in the
// app's group, on a loaded machine it can outlast the seconds a stop gives the app, and the
// app's own leaks are not what the tests look at.
extern "C" int __lsan_is_turned_off() {
    return 1;
}

int main(int argc, char** argv) {
    // Before the app changes any signal or opens anything.
    const std::string start = DescriptorLines() + SignalLines();
    SetHandlers();
    if (const char* children = getenv("TEST_APP_CHILDREN")) {
        ForkChildren(atoi(children));
    }
    if (const char* prefix = getenv("TEST_APP_ECHO")) {
        Echo(prefix, argc, argv);
    }
    printf("ready\n");
    fflush(stdout);
    if (const char* report = getenv("TEST_APP_REPORT")) {
        WriteReport(report, argc, argv, start);
    }
    if (const char* status = getenv("TEST_APP_EXIT")) {
        return atoi(status);
    }
    if (const char* seconds = getenv("TEST_APP_WAIT")) {
        Wait(atof(seconds));
    }
    return 0;
}

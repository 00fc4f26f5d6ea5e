// A tiny application for the framework's tests: writes its arguments, environment, open
// descriptors and the signals it started with blocked or ignored to $TESTAPP_OUTPUT (whole, through
// a rename), optionally ignores SIGTERM and sleeps, then exits with $TESTAPP_EXIT. With
// $TESTAPP_CHILDREN it first forks that many children that ignore SIGTERM and wait for a minute.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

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

// The signals the app was started with blocked and ignored, as report lines ("blocked=" and
// "ignored=", the kernel's hexadecimal masks).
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

void WriteReport(const std::string& path, int argc, char** argv, const std::string& signals) {
    const std::string temp = path + ".tmp";
    const std::string descriptors = DescriptorLines();  // before the report's own is open
    {
        std::ofstream out(temp);
        for (int i = 0; i < argc; ++i) {
            out << "arg=" << argv[i] << "\n";
        }
        for (char** entry = environ; *entry; ++entry) {
            out << "env=" << *entry << "\n";
        }
        out << descriptors << signals;
    }
    std::rename(temp.c_str(), path.c_str());
}

void ForkChildren(int count) {
    for (int i = 0; i < count; ++i) {
        if (fork() == 0) {
            signal(SIGTERM, SIG_IGN);
            sleep(60);
            _exit(0);
        }
    }
}

}  // namespace

// No leak check at the end in sanitizer builds: its tracer would be one more process in the
// app's group, and the app's own leaks are not what the tests look at.
extern "C" int __lsan_is_turned_off() {
    return 1;
}

int main(int argc, char** argv) {
    const std::string signals = SignalLines();  // before the app changes any
    if (getenv("TESTAPP_IGNORE_TERM")) {
        signal(SIGTERM, SIG_IGN);
    }
    if (const char* children = getenv("TESTAPP_CHILDREN")) {
        ForkChildren(atoi(children));
    }
    printf("test app running\n");
    fflush(stdout);
    if (const char* output = getenv("TESTAPP_OUTPUT")) {
        WriteReport(output, argc, argv, signals);
    }
    if (const char* seconds = getenv("TESTAPP_SLEEP")) {
        std::this_thread::sleep_for(std::chrono::duration<double>(atof(seconds)));
    }
    const char* status = getenv("TESTAPP_EXIT");
    return status ? atoi(status) : 0;
}

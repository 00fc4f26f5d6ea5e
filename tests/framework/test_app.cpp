// A tiny application for the framework's tests: writes its arguments and environment to
// $TESTAPP_OUTPUT (whole, through a rename), optionally ignores SIGTERM and sleeps, then exits
// with $TESTAPP_EXIT.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

void WriteReport(const std::string& path, int argc, char** argv) {
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp);
        for (int i = 0; i < argc; ++i) {
            out << "arg=" << argv[i] << "\n";
        }
        for (char** entry = environ; *entry; ++entry) {
            out << "env=" << *entry << "\n";
        }
    }
    std::rename(temp.c_str(), path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (getenv("TESTAPP_IGNORE_TERM")) {
        signal(SIGTERM, SIG_IGN);
    }
    printf("test app running\n");
    fflush(stdout);
    if (const char* output = getenv("TESTAPP_OUTPUT")) {
        WriteReport(output, argc, argv);
    }
    if (const char* seconds = getenv("TESTAPP_SLEEP")) {
        std::this_thread::sleep_for(std::chrono::duration<double>(atof(seconds)));
    }
    const char* status = getenv("TESTAPP_EXIT");
    return status ? atoi(status) : 0;
}

// The app of quillrun's accounting and fault runs: it waits until the session ends it.
//   ACCOUNTING_APP_IGNORE_TERM=1  it ignores SIGTERM, so only the SIGKILL after a stop ends it;
//   ACCOUNTING_APP_CHILDREN=N     it first forks N children that wait as well, ignoring SIGTERM,
//                                 and writes their process ids, one a line, to
//                                 ACCOUNTING_APP_REPORT.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
    if (const char* ignore = std::getenv("ACCOUNTING_APP_IGNORE_TERM"); ignore && *ignore == '1') {
        signal(SIGTERM, SIG_IGN);
    }
    const char* children = std::getenv("ACCOUNTING_APP_CHILDREN");
    const char* report = std::getenv("ACCOUNTING_APP_REPORT");
    std::string pids;
    for (int i = 0; children != nullptr && i < std::atoi(children); ++i) {
        const pid_t child = fork();
        if (child == 0) {
            signal(SIGTERM, SIG_IGN);  // so only the end of the session can end them
            alarm(60);                 // never outlives a failed check by long
            for (;;) {
                pause();
            }
        }
        pids += std::to_string(child) + "\n";
    }
    if (report != nullptr) {
        const std::string temporary = std::string(report) + ".tmp";
        if (FILE* file = std::fopen(temporary.c_str(), "w")) {
            std::fputs(pids.c_str(), file);
            std::fclose(file);
            std::rename(temporary.c_str(), report);
        }
    }
    for (;;) {
        pause();
    }
}

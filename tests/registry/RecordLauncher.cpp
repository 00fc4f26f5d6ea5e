// Stand-in launcher for the launch tests. It writes what it was started with (arguments,
// environment, working folder, process id) beside its own path as "<argv[0]>.record", then
// writes the server's info file the way its name asks for:
//   ..._selfpid  pid and ppid are its own id (it exits at once, so the ids go stale);
//   ..._badids   pid 0 and ppid the id of the program that launched it;
//   ..._linger   pid of a child that ignores the stop signal, ppid its own, and a version line;
//                it waits for the child, which ends with it, and both end by themselves after
//                20 seconds at the latest;
//   ..._busy     the text of "<argv[0]>.ids" (a version line when there is none), and then
//                waits for a signal, 20 seconds at the latest;
//   otherwise    a version line only.
// With a file "<argv[0]>.delay" it waits that many milliseconds before it writes the info file.
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

void AppendField(std::ostringstream& out, const std::string& text) {
    out << text.size() << ' ' << text << '\n';
}

void WriteAtomically(const std::string& path, const std::string& content) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary);
        file << content;
    }
    std::rename(temporary.c_str(), path.c_str());
}

void MakeFolders(const std::string& folder) {
    for (size_t slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1)) {
        mkdir(folder.substr(0, slash).c_str(), 0755);
    }
    mkdir(folder.c_str(), 0755);
}

bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Every descriptor it was started with, and what each refers to.
void AppendDescriptors(std::ostringstream& out) {
    std::vector<std::string> descriptors;
    DIR* folder = opendir("/proc/self/fd");
    while (const dirent* entry = folder != nullptr ? readdir(folder) : nullptr) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == dirfd(folder)) {
            continue;
        }
        char target[4096] = "";
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        descriptors.push_back(std::string(entry->d_name) + " " +
                              std::string(target, length > 0 ? static_cast<size_t>(length) : 0));
    }
    if (folder != nullptr) {
        closedir(folder);
    }
    out << "fds " << descriptors.size() << '\n';
    for (const std::string& descriptor : descriptors) {
        AppendField(out, descriptor);
    }
}

std::string FileText(const std::string& path, const std::string& fallback) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return fallback;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string InfoFileContent(const std::string& launcher, pid_t server) {
    if (EndsWith(launcher, "_linger")) {
        return "pid=" + std::to_string(server) + "\nppid=" + std::to_string(getpid()) +
               "\nversion=record\n";
    }
    if (EndsWith(launcher, "_busy")) {
        return FileText(launcher + ".ids", "version=record\n");
    }
    if (EndsWith(launcher, "_selfpid")) {
        return "pid=" + std::to_string(getpid()) + "\nppid=" + std::to_string(getpid()) + "\n";
    }
    if (EndsWith(launcher, "_badids")) {
        return "pid=0\nppid=" + std::to_string(getppid()) + "\n";
    }
    return "version=record\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::ostringstream record;
    record << "argc " << argc << '\n';
    for (int i = 0; i < argc; ++i) {
        AppendField(record, argv[i]);
    }
    int envc = 0;
    while (environ != nullptr && environ[envc] != nullptr) {
        ++envc;
    }
    record << "envc " << envc << '\n';
    for (int i = 0; i < envc; ++i) {
        AppendField(record, environ[i]);
    }
    char cwd[4096] = "";
    AppendField(record, getcwd(cwd, sizeof cwd) != nullptr ? cwd : "");
    record << "pid " << getpid() << '\n';
    AppendDescriptors(record);
    WriteAtomically(std::string(argv[0]) + ".record", record.str());

    const std::string idPrefix = "-autolaunchid=";
    const std::string scratchPrefix = "-scratchdir=\"";
    if (argc != 6) {
        return 0;
    }
    const std::string id = argv[2];
    const std::string scratch = argv[3];
    if (id.rfind(idPrefix, 0) != 0 || scratch.rfind(scratchPrefix, 0) != 0 ||
        !EndsWith(scratch, "\"")) {
        return 0;
    }
    const std::string folder =
        scratch.substr(scratchPrefix.size(), scratch.size() - scratchPrefix.size() - 1);
    MakeFolders(folder);
    pid_t server = -1;
    if (EndsWith(argv[0], "_linger")) {
        alarm(20);
        // Ignored before the fork, so a stop request sent as soon as the file appears
        // cannot reach the child before it ignores it.
        signal(SIGUSR2, SIG_IGN);
        const pid_t launcher = getpid();
        server = fork();
        if (server == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // a killed launcher leaves nothing behind
            if (getppid() != launcher) {
                _exit(0);  // killed before the request above could take effect
            }
            alarm(20);                         // alarms are not inherited
            for (;;) {
                pause();
            }
        }
    }
    const std::string delay = FileText(std::string(argv[0]) + ".delay", "0");
    usleep(static_cast<useconds_t>(std::stoi(delay)) * 1000);
    WriteAtomically(folder + "/" + id.substr(idPrefix.size()) + ".autolaunch",
                    InfoFileContent(argv[0], server));
    if (server > 0) {
        waitpid(server, nullptr, 0);
    }
    if (EndsWith(argv[0], "_busy")) {
        alarm(20);
        pause();
    }
    return 0;
}

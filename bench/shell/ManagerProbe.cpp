// The manager as the resource benchmarks measure it: the program with SERVERS servers registered
// and the first RUNNING of them started (their process ids read, as opening the menu would).
// Prints "ready" when they are, then runs until SIGTERM.
//   shell_manager_probe SERVERS RUNNING   (TOOLS_BIN_DIR: the build's launcher scripts)
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "AutoLaunch.h"
#include "AutoLaunchTesting.h"
#include "TarvikServerManagerProgram.h"
#include "TarvikServerPopup.h"

namespace {

void RegisterServers(tarvik::shell::TMainForm& Form, int Servers, int Running) {
    for (int i = 0; i < Servers; ++i) {
        auto record = std::make_unique<AutoLaunch::TAutoLaunchTarvikServer>();
        const std::string name = "Server " + std::to_string(i + 1);
        record->SetName(name);
        record->SetServer("TarvikServer 18.0");
        record->SetLauncher("tarvikserver_launcher");
        record->SetPort(0);  // any free port
        AutoLaunch::TAutoLaunchTarvikServer& server = *record;
        AutoLaunch::AddAutoLaunchTarvikServer(name, std::move(record));
        Form.AddServerItem(name, AutoLaunch::GetAutoLaunchTarvikServerCount());
        if (i < Running && (!server.Start() || server.IsBusy())) {
            std::fprintf(stderr, "shell_manager_probe: %s did not start: %s\n", name.c_str(),
                         server.GetLastError().c_str());
            std::exit(1);
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const char* bin = std::getenv("TOOLS_BIN_DIR");
    if (argc != 3 || bin == nullptr) {
        std::fprintf(stderr, "usage: TOOLS_BIN_DIR=... shell_manager_probe SERVERS RUNNING\n");
        return 2;
    }
    const int servers = std::atoi(argv[1]);
    const int running = std::atoi(argv[2]);
    AutoLaunch::testing::SetInstallDirOverride(std::string(bin) + "/");
    int qtArgc = 1;
    return tarvik::shell::RunTarvikServerManager(qtArgc, argv, [=](tarvik::shell::TMainForm& Form) {
        RegisterServers(Form, servers, running);
    });
}

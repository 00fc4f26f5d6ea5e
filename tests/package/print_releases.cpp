// Prints the server releases that the manager's registry finds installed, one a line: the
// package test copies this program beside an installed manager to see what that manager offers.
#include <cstdio>

#include "AutoLaunch.h"

int main() {
    AutoLaunch::InitializeAutoLaunch();
    for (const AutoLaunch::TTarvikServerInfo& release : AutoLaunch::GetTarvikServers()) {
        std::printf("%s\n", release.Version.c_str());
    }
    AutoLaunch::FinalizeAutoLaunch();
    return 0;
}

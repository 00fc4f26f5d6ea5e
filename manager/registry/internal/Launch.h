// One launch of a release's launcher: the launcher process this program forked, the server that
// it reported and that was checked to be its child, and the launch's standard error.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "LaunchOutput.h"
#include "ProcessHandle.h"

namespace AutoLaunch::detail {

struct TLaunch {
    TProcessHandle Launcher;
    TProcessHandle Server;  // empty until a file of this launch named it
    std::shared_ptr<TLaunchOutput> Output;

    // Whether anything of the launch may still run.
    bool Runs() const { return Launcher.Runs() || Server.Runs(); }
};

// Runs the launcher (the first argument) in its own folder with exactly these arguments and an
// empty environment; standard input and output are /dev/null, standard error the launch's pipe,
// and the child holds no other descriptor. It gets SIGTERM when this program ends, so that it
// never outlives it: call from the thread that lives as long as the program. Raises
// EAutoLaunchError, naming CommandText and the system's reason, when the launch cannot have a
// process, a pipe or a descriptor, or when too few descriptors would be left for the program.
std::unique_ptr<TLaunch> Launch(const std::vector<std::string>& Arguments,
                                const std::string& CommandText);

}  // namespace AutoLaunch::detail

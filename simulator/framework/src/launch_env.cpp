/*
 * Reduces a wait status to one number and merges environment entries by name.
 */
#include <sys/wait.h>

#include "app_process.h"

namespace simfw {
namespace {

std::string NameOf(const std::string& entry) {
    // Without '=', find gives npos and the whole entry is the name.
    return entry.substr(0, entry.find('='));
}

}  // namespace

int EndCodeOfWaitStatus(int wait_status) {
    if (WIFSIGNALED(wait_status)) {
        // A process ended by SIGKILL (9) gives 137, as in a shell.
        return 128 + WTERMSIG(wait_status);
    }
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 0;
}

std::vector<std::string> MergedEnvironment(char** base, const std::vector<std::string>& overrides) {
    std::vector<std::string> merged;
    for (char** entry = base; entry && *entry; ++entry) {
        merged.emplace_back(*entry);
    }
    for (const auto& override_entry : overrides) {
        const std::string name = NameOf(override_entry);
        bool replaced = false;
        // Goes on after a match, so duplicates in the base are all replaced.
        for (auto& entry : merged) {
            if (NameOf(entry) == name) {
                entry = override_entry;
                replaced = true;
            }
        }
        if (!replaced) {
            merged.push_back(override_entry);
        }
    }
    return merged;
}

}  // namespace simfw

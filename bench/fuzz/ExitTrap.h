// Lets a fuzz target call code that ends the process on purpose (a usage error, an "exit"
// command): the targets that link the quillrun front end are linked with -Wl,--wrap=exit, and an
// exit inside RunTrappingExit returns to it instead of ending the process.
#pragma once

#include <functional>
#include <optional>

namespace fuzz {

// The exit status when `work` called exit, none when it returned. Frames between are left
// without running their destructors, so `work` must not hold objects that own resources there.
// Standard output is silenced meanwhile: usage texts would fill the logs.
std::optional<int> RunTrappingExit(const std::function<void()>& work);

}  // namespace fuzz

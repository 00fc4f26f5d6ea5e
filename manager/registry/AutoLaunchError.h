// The registry's error type, apart from the model so that its lower layers can raise it.
#pragma once

#include <stdexcept>

namespace AutoLaunch {

// A failure that should not happen (creating a child process, reading an info file that
// exists, misuse of the registry). Expected failures are reported through LastError instead.
class EAutoLaunchError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace AutoLaunch

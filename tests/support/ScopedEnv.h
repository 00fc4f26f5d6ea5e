// An environment variable set (or with no value, unset) for the object's lifetime, then restored
// to what it was, set or unset.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace test_support {

class ScopedEnv {
  public:
    ScopedEnv(const char* name, std::optional<std::string> value) : FName(name) {
        if (const char* old = getenv(name)) {
            FOld = old;
        }
        Apply(value);
    }
    ~ScopedEnv() { Apply(FOld); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    void Apply(const std::optional<std::string>& value) {
        if (value) {
            setenv(FName.c_str(), value->c_str(), 1);
        } else {
            unsetenv(FName.c_str());
        }
    }
    std::string FName;
    std::optional<std::string> FOld;
};

}  // namespace test_support

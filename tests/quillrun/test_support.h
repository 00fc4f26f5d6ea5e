// Helpers for the binding's tests: running code with its standard output and error captured,
// in this process or in a child, and checking the check diagnostics it wrote.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "support/Wait.h"

namespace qrtest {

struct Output {
    std::string out;
    std::string err;
};

// Runs `body` here with file descriptors 1 and 2 redirected to temporary files.
Output CaptureStdio(const std::function<void()>& body);

struct ChildResult {
    int exit_code = -1;  // -1 when the child did not exit normally
    bool timed_out = false;
    Output output;
};

// Runs `body` in a forked child whose return value becomes its exit status; the child's standard
// output and error are captured. A child still running after `timeout_ms` is killed; by default
// well after the suite's wait limit, which the children's own waits use, so that they report
// first.
ChildResult RunInChild(const std::function<int()>& body,
                       int timeout_ms = static_cast<int>(2 * test_support::kWaitLimit.count()));

// The check diagnostic as the tests compare it: line number and errno replaced by "#".
std::string Diag(const std::string& tag, const std::string& expr);

// Verifies every check diagnostic in `err` (its line holds a check in the named source file, its
// errno text matches the number) and returns `err` with line and errno replaced by "#".
std::string NormalizeDiagnostics(const std::string& err);

using test_support::TempDir;

}  // namespace qrtest

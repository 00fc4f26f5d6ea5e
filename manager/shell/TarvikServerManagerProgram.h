// The whole program: application, main form, dialogs, event loop and the model's end.
#pragma once

#include <functional>

namespace tarvik::shell {

class TMainForm;

// Runs TarvikServer Manager until its main form is closed (Quit) or a termination signal comes;
// returns the exit status. AfterStart, when set, runs once the form and the dialogs exist, before
// the event loop (benchmarks register their servers there).
int RunTarvikServerManager(int argc, char** argv,
                           const std::function<void(TMainForm&)>& AfterStart = {});

}  // namespace tarvik::shell

#pragma once

#include <exception>
#include <functional>
#include <string>

namespace tarvik::ui {

// The one place that tells the user about an error that left an event handler (a click, a menu
// opening, a timer). The shell sets a handler that shows the error box; until then errors go to
// standard error. Event-loop callbacks never let an exception escape: they run their work
// through GuardEventHandler.
using TErrorHandler = std::function<void(const std::string& Message)>;

void SetErrorHandler(TErrorHandler Handler);
void ReportError(const std::string& Message);
// Reports the exception that is being handled (call from a catch block).
void ReportCurrentException();

template <class Fn>
void GuardEventHandler(Fn&& Work) noexcept {
    try {
        Work();
    } catch (...) {
        ReportCurrentException();
    }
}

}  // namespace tarvik::ui

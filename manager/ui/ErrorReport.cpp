/*
 * Turns an exception or message into one report, sent to the installed handler or, without one, to
 * standard error.
 */
#include "ErrorReport.h"

#include <cstdio>
#include <utility>

namespace tarvik::ui {
namespace {

TErrorHandler& Handler() {
    // Created on first use, so it is ready even for calls made during static initialization.
    static TErrorHandler handler;
    return handler;
}

std::string DescribeCurrentException() {
    try {
        // Rethrowing recovers the exception's type; with no exception being handled, this ends the
        // process.
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "Unknown error";
    }
}

void WriteToStandardError(const std::string& Message) {
    std::fprintf(stderr, "TarvikServer Manager: %s\n", Message.c_str());
}

}  // namespace

void SetErrorHandler(TErrorHandler NewHandler) {
    Handler() = std::move(NewHandler);
}

void ReportError(const std::string& Message) {
    const TErrorHandler& handler = Handler();
    if (!handler) {
        WriteToStandardError(Message);
        return;
    }
    try {
        handler(Message);
    } catch (...) {
        // The error box itself failed; standard error is all that is left.
        WriteToStandardError(Message);
    }
}

void ReportCurrentException() {
    ReportError(DescribeCurrentException());
}

}  // namespace tarvik::ui

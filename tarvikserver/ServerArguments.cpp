/*
 * Turns the command line into a ServerArguments by position: each argument has a fixed place. The
 * parsers for port, id and folder strip their prefix through TakeValue, and each parser that
 * refuses its argument quotes it in the error. ParseServerArguments stops at the first refusal, so
 * only one message is reported.
 */
#include "ServerArguments.h"

#include <charconv>
#include <string_view>

namespace tarvikserver {
namespace {

constexpr std::size_t kArgumentCount = 6;

// The value is a view into the argument, not a copy, and stays untouched when the prefix does not
// match.
bool TakeValue(std::string_view argument, std::string_view prefix, std::string_view& value) {
    if (!argument.starts_with(prefix)) {
        return false;
    }
    value = argument.substr(prefix.size());
    return true;
}

bool ParsePort(std::string_view argument, uint16_t& port, std::string& error) {
    std::string_view text;
    unsigned value = 0;
    // For an unsigned value from_chars takes neither a sign nor leading blanks, and next == end
    // refuses leftovers as in "80a". The range is checked before the cast, which would turn 65536
    // into 0.
    if (TakeValue(argument, "-port=", text) && !text.empty()) {
        const char* end = text.data() + text.size();
        auto [next, ec] = std::from_chars(text.data(), end, value);
        // 0 asks for any free port.
        if (ec == std::errc() && next == end && value <= 65535) {
            port = static_cast<uint16_t>(value);
            return true;
        }
    }
    error = "expected -port=N with N from 0 to 65535, got '" + std::string(argument) + "'";
    return false;
}

// The id names a file inside the scratch folder, so it must not lead out of it.
bool IsSafeFileName(std::string_view name) {
    // Refusing each slash rules out absolute paths and subfolders as well as "../x".
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

bool ParseAutoLaunchId(std::string_view argument, std::string& id, std::string& error) {
    std::string_view text;
    if (TakeValue(argument, "-autolaunchid=", text) && IsSafeFileName(text)) {
        id = text;
        return true;
    }
    error = "expected -autolaunchid=ID with a plain file name as ID, got '" +
            std::string(argument) + "'";
    return false;
}

// The folder comes between two double quotes that are part of the argument.
bool ParseScratchDir(std::string_view argument, std::string& folder, std::string& error) {
    std::string_view text;
    // More than two characters means something stands between the quotes. It also keeps a lone
    // quote from counting as both the opening and the closing one.
    if (TakeValue(argument, "-scratchdir=", text) && text.size() > 2 && text.front() == '"' &&
        text.back() == '"') {
        folder = text.substr(1, text.size() - 2);
        return true;
    }
    error = "expected -scratchdir=\"FOLDER\" with a non-empty folder in double quotes, got '" +
            std::string(argument) + "'";
    return false;
}

bool ParseVerbose(std::string_view argument, bool& verbose, std::string& error) {
    // The flag is never left out: -nooption holds its place, so the display name stays at index 5.
    if (argument == "-verbose" || argument == "-nooption") {
        verbose = argument == "-verbose";
        return true;
    }
    error = "expected -verbose or -nooption, got '" + std::string(argument) + "'";
    return false;
}

}  // namespace

bool ParseServerArguments(std::span<const char* const> argv, ServerArguments& out,
                          std::string& error) {
    // Checked before any indexing. The count of six includes the program's own name, which the
    // message leaves out.
    if (argv.size() != kArgumentCount) {
        error = "expected 5 arguments, got " + std::to_string(argv.empty() ? 0 : argv.size() - 1);
        return false;
    }
    ServerArguments parsed;
    if (!ParsePort(argv[1], parsed.port, error) ||
        !ParseAutoLaunchId(argv[2], parsed.autoLaunchId, error) ||
        !ParseScratchDir(argv[3], parsed.scratchDir, error) ||
        !ParseVerbose(argv[4], parsed.verbose, error)) {
        return false;
    }
    // Taken as it comes, even when empty.
    parsed.displayName = argv[5];
    // Filled in a local first, so a refusal halfway leaves the caller's struct unchanged.
    out = std::move(parsed);
    return true;
}

std::string ServerUsage(const std::string& program) {
    return "usage: " + program +
           " -port=N -autolaunchid=ID -scratchdir=\"FOLDER\" -verbose|-nooption NAME";
}

}  // namespace tarvikserver

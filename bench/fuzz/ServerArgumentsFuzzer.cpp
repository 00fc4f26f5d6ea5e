// The substitute server's argument parser over argument vectors cut from the input at NUL bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ServerArguments.h"

namespace {

constexpr size_t kMaxArguments = 10;

void CheckAccepted(const std::vector<std::string>& arguments,
                   const tarvikserver::ServerArguments& parsed) {
    FUZZ_CHECK(arguments[1].starts_with("-port="));
    // Digits only, so their value is the port; 0 asks for any free port.
    FUZZ_CHECK(arguments[1].find_first_not_of("0123456789", 6) == std::string::npos);
    FUZZ_CHECK(std::stoul(arguments[1].substr(6)) == parsed.port);
    // The id names a file inside the scratch folder and may not lead out of it.
    FUZZ_CHECK(!parsed.autoLaunchId.empty());
    FUZZ_CHECK(parsed.autoLaunchId.find('/') == std::string::npos);
    FUZZ_CHECK(parsed.autoLaunchId != "." && parsed.autoLaunchId != "..");
    FUZZ_CHECK(arguments[2] == "-autolaunchid=" + parsed.autoLaunchId);
    FUZZ_CHECK(!parsed.scratchDir.empty());
    FUZZ_CHECK(arguments[3] == "-scratchdir=\"" + parsed.scratchDir + "\"");
    FUZZ_CHECK(arguments[4] == (parsed.verbose ? "-verbose" : "-nooption"));
    FUZZ_CHECK(parsed.displayName == arguments[5]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> arguments = fuzz::Split(data, size, '\0');
    if (arguments.size() > kMaxArguments) {
        return 0;
    }
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    tarvikserver::ServerArguments parsed;
    parsed.port = 7;  // must stay as it is when the arguments are refused
    std::string error;
    if (tarvikserver::ParseServerArguments(argv, parsed, error)) {
        FUZZ_CHECK(error.empty());
        CheckAccepted(arguments, parsed);
    } else {
        FUZZ_CHECK(!error.empty());
        FUZZ_CHECK(parsed.port == 7 && parsed.autoLaunchId.empty());
    }
    return 0;
}

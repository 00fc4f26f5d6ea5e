// quillrun's option parser over argument vectors cut from the input at NUL bytes. A usage error
// and -h end in exit, which is trapped.
#include <getopt.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ExitTrap.h"
#include "FuzzSupport.h"
#include "quillrun.h"

namespace {

constexpr size_t kMaxArguments = 130;  // past the 99 -o values

bool InSomeArgument(const char* value, const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        if (argument.find(value) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// What a parse that went through leaves in the options.
void CheckParsed(const ToolOptions& options, const std::vector<std::string>& arguments) {
    FUZZ_CHECK(options.family == -1 || options.family == 1 || options.family == 2);
    FUZZ_CHECK(options.retina == 0 || options.retina == 3 || options.retina == 4);
    FUZZ_CHECK(options.app_argc >= 0 && options.app_argc < kAppArgvSlots);
    FUZZ_CHECK(app_argv[options.app_argc] == nullptr);
    for (int i = 0; i < options.app_argc; ++i) {
        FUZZ_CHECK(app_argv[i] != nullptr && InSomeArgument(app_argv[i], arguments));
    }
    if (options.run || options.install || options.uninstall) {
        FUZZ_CHECK(options.bundle_arg != nullptr && InSomeArgument(options.bundle_arg, arguments));
    }
    FUZZ_CHECK(optind == static_cast<int>(arguments.size()));
}

void FreeOptions(ToolOptions& options) {
    for (char* field : {options.framework_path, options.bundle_arg, options.sdk, options.xcode}) {
        std::free(field);
    }
    for (char*& argument : app_argv) {
        std::free(argument);
        argument = nullptr;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> arguments = fuzz::Split(data, size, '\0');
    if (arguments.size() > kMaxArguments) {
        return 0;
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    static ToolOptions options;  // outlives a trapped exit
    InitToolOptions(&options);
    optind = 0;  // a fresh scan
    opterr = 0;
    const std::optional<int> status = fuzz::RunTrappingExit(
        [&] { ParseOptions(static_cast<int>(arguments.size()), argv.data(), &options); });
    if (status) {
        FUZZ_CHECK(*status == 0 || *status == 2);  // -h, or a usage error
    } else {
        CheckParsed(options, arguments);
    }
    FreeOptions(options);
    return 0;
}

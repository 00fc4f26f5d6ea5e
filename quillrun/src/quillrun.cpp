// quillrun: installs, lists, uninstalls and runs iOS application bundles in the simulator of the
// selected Xcode, reporting to the calling program in err=/warn=/pid= lines and exit statuses.
#include "quillrun.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"
#include "posix/posix.h"
#include "quillrun_os.h"
#include "quillrun_text.h"

// Takes one invocation from the command line to a finished scenario: options are parsed into one
// record, a Developer folder and a framework library are looked up on disk, the framework is
// bound, a system root is picked and the requested operation runs. The steps share the option
// record, developer_dir, g_wrapper and g_system_root, and later steps rely on what earlier ones
// left there, so the order in RunQuillrun matters. The framework is chosen in two stages: the
// first tries the selected Xcode and may hand the whole command line to a sibling tool, the second
// falls back to XCODERELEASE and fixed locations.
char* app_argv[kAppArgvSlots];
ToolOptions* g_options = nullptr;
SimulatorWrapper g_wrapper = {};
id g_system_root = nullptr;

namespace {

constexpr const char* kSourceTag = "src/quillrun.cpp";
constexpr const char kToolName[] = "quillrun";
// One slot is held back for the null that ends the list, so 100 slots hold at most 99 values.
constexpr int kMaxAppArgs = kAppArgvSlots - 1;

constexpr const char kDefaultDeveloperDir[] = "/Applications/Xcode.app/Contents/Developer";
// This tail and the next are appended directly to developer_dir, so each begins with a slash.
constexpr const char kFrameworkInDeveloperDir[] =
    "/Platforms/iPhoneSimulator.platform/Developer/Library/PrivateFrameworks/"
    "iPhoneSimulatorRemoteClient.framework/Versions/A/iPhoneSimulatorRemoteClient";
constexpr const char kXcode51ClientInDeveloperDir[] =
    "/Platforms/iPhoneSimulator.platform/Developer/Library/PrivateFrameworks/"
    "DVTiPhoneSimulatorRemoteClient.framework/DVTiPhoneSimulatorRemoteClient";
// Equals kDefaultDeveloperDir followed by kFrameworkInDeveloperDir. ChooseFrameworkPathStage1 also
// tests it before handing over to a sibling tool.
constexpr const char kFrameworkLocation1[] =
    "/Applications/Xcode.app/Contents/Developer/Platforms/iPhoneSimulator.platform/Developer/"
    "Library/PrivateFrameworks/iPhoneSimulatorRemoteClient.framework/Versions/A/"
    "iPhoneSimulatorRemoteClient";
constexpr const char kFrameworkLocation2[] =
    "/Developer/Platforms/iPhoneSimulator.platform/Developer/Library/PrivateFrameworks/"
    "iPhoneSimulatorRemoteClient.framework/Versions/A/iPhoneSimulatorRemoteClient";
constexpr const char kSelectionLibrary[] = "/usr/lib/libxcselect.dylib";
constexpr const char kSelectionFunction[] = "xcselect_get_developer_dir_path";
constexpr const char kXcodeSelect[] = "/usr/bin/xcode-select";
constexpr const char kLogFolder[] = "/Library/Logs";
constexpr const char kLogName[] = "/quillrun.log";

constexpr size_t kDeveloperDirSize = 2048;
constexpr size_t kSdkVersionSize = 256;

// Has to match the library function's C prototype: dlsym returns an untyped address, so the
// compiler cannot notice a mismatch.
typedef bool (*SelectionFn)(char* buffer, int size, bool* from_environment,
                            bool* from_command_line_tools, bool* from_default);

// The selected Xcode's Developer folder, as the platform names it.
std::string developer_dir;

// ---- Output ----

// A progress or warn line that quiet mode leaves out.
void Say(const ToolOptions* options, const char* line) {
    if (!options->quiet) {
        printf("%s\n", line);
    }
}

// Ignores quiet mode, so the calling program gets its err= line even in automated sessions. exit
// also flushes stdout, which is buffered when it is a pipe.
[[noreturn]] void Fail(const char* err_line, int status) {
    printf("%s\n", err_line);
    exit(status);
}

// ---- Command line ----

const char* BaseName(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// A repeated option keeps just its last value. The field must hold null or a heap string, and
// `value` must not point into the old string, which is freed before the copy is made.
void Replace(char** field, const char* value) {
    free(*field);
    *field = strdup(value);
}

void AddAppArgument(ToolOptions* options, const char* value) {
    // Further values are dropped once 99 are stored. This keeps the closing null inside the array:
    // the 99th value goes to slot 98 and the null to slot 99.
    if (options->app_argc >= kMaxAppArgs) {
        return;
    }
    app_argv[options->app_argc++] = strdup(value);
    app_argv[options->app_argc] = nullptr;
}

[[noreturn]] void UsageError(int argc, char* argv[]) {
    PrintUsage(argc, argv);
    exit(2);
}

// Text other than "3" or "4" is not an error but gives 0, so "-e 5" leaves retina off.
int RetinaFromText(const char* text) {
    if (strcasecmp(text, "3") == 0) {
        return 3;
    }
    return strcasecmp(text, "4") == 0 ? 4 : 0;
}

// What one option does to the record; `arg` is none for an option without an argument.
typedef void (*ApplyFn)(ToolOptions* options, const char* arg);

struct OptionRow {
    const char* long_name;
    char letter;
    const char* argument;  // the usage's name for it; none when the option takes none
    const char* description;
    ApplyFn apply;  // none for -h, which the parser answers itself
};

// One row per option, in the usage's order; the getopt lists and the usage come from it.
constexpr OptionRow kOptions[] = {
    {"family", 'f', "DEVICE", "Device family to simulate - iphone (1, default) or ipad (2).",
     [](ToolOptions* o, const char* arg) { o->family = strcasecmp(arg, "2") == 0 ? 2 : 1; }},
    {"run", 'r', "BUNDLE_PATH", "Run (debug) app specified by path.",
     [](ToolOptions* o, const char* arg) {
         o->run = 1;
         Replace(&o->bundle_arg, arg);
     }},
    {"help", 'h', nullptr, "prints usage information", nullptr},
    {"debug", 'd', nullptr, "Run app in Simulator and wait for debugger attach",
     [](ToolOptions* o, const char*) { o->debug = 1; }},
    {"list", 'l', nullptr, "list apps currently installed on Simulator - bundle paths and IDs",
     [](ToolOptions* o, const char*) { o->list = 1; }},
    {"install", 'i', "BUNDLE_PATH", "install application on Simulator",
     [](ToolOptions* o, const char* arg) {
         o->install = 1;
         Replace(&o->bundle_arg, arg);
     }},
    {"uninstall", 'u', "BUNDLE_ID", "uninstall application on Simulator by bundle ID",
     [](ToolOptions* o, const char* arg) {
         o->uninstall = 1;
         Replace(&o->bundle_arg, arg);
     }},
    {"quiet", 'q', nullptr, "silent mode for automated sessions",
     [](ToolOptions* o, const char*) { o->quiet = 1; }},
    {"xcode", 'x', "MAJOR.MINOR",
     "Explicit XCode release setting, for example: 4.3 | 3.3 | 4.2 etc",
     [](ToolOptions* o, const char* arg) { Replace(&o->xcode, arg); }},
    {"sdk", 's', "MAJOR.MINOR", "Simulated iOS release, for example: 5.0 ",
     [](ToolOptions* o, const char* arg) { Replace(&o->sdk, arg); }},
    {"timeout", 't', "SECS", "Program startup timeout (default - waiting forever)",
     [](ToolOptions* o, const char* arg) { o->timeout = strtod(arg, nullptr); }},
    {"activate", 'a', nullptr,
     "Move Simulator window to foreground (default - Simulator window left as is after launch)",
     [](ToolOptions* o, const char*) { o->activate = 1; }},
    {"retina", 'e', "INCHES",
     "Set Retina display for chosen device family (default - off), options: 3 or 4 inches if "
     "iphone, 3 or 4 for retina ipad",
     [](ToolOptions* o, const char* arg) { o->retina = RetinaFromText(arg); }},
    {"option", 'o', "APPOPTIONSTRING", "Application option to pass",
     [](ToolOptions* o, const char* arg) { AddAppArgument(o, arg); }},
    {"preset", 'p', "DEVICEUUID", "Virtual device preset to use (Xcode 6.x and higher only)",
     [](ToolOptions*, const char*) {}},
    {"view", 'v', nullptr, "View available virtual device presets (Xcode 6.x and higher only)",
     [](ToolOptions* o, const char*) { o->view = 1; }},
};

// The usage's option column ends at this column; its tab stops are every 8 columns.
constexpr size_t kDescriptionColumn = 32;
constexpr size_t kTabWidth = 8;

// "  -f, --family DEVICE" and the tabs that bring it to the description column (one at least).
std::string UsageColumn(const OptionRow& row) {
    std::string column = std::string("  -") + row.letter + ", --" + row.long_name;
    if (row.argument != nullptr) {
        column += std::string(" ") + row.argument;
    }
    size_t at = column.size();
    do {
        column += '\t';
        at = (at / kTabWidth + 1) * kTabWidth;
    } while (at < kDescriptionColumn);
    return column;
}

std::string ShortOptions() {
    std::string letters;
    for (const OptionRow& row : kOptions) {
        letters += row.letter;
        if (row.argument != nullptr) {
            letters += ':';
        }
    }
    return letters;
}

std::vector<option> LongOptions() {
    std::vector<option> options;
    for (const OptionRow& row : kOptions) {
        options.push_back({row.long_name, row.argument != nullptr ? required_argument : no_argument,
                           nullptr, row.letter});
    }
    options.push_back({nullptr, 0, nullptr, 0});
    return options;
}

// The row of a letter getopt_long gave back; none for '?' (unknown option, missing argument).
const OptionRow* RowOf(int letter) {
    for (const OptionRow& row : kOptions) {
        if (row.letter == letter) {
            return &row;
        }
    }
    return nullptr;
}

// ---- Discovery ----

// Present: the path exists and, links followed, is a regular file.
bool Present(const std::string& platform_path) {
    struct stat info;
    // Callers pass and keep the unrooted path; RootedPath is applied just for the file access.
    return stat(quillrun::RootedPath(platform_path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Text of nothing but white space gives an empty string, which AskXcodeSelect takes as no answer.
// The casts are needed because isspace is undefined for negative values, which bytes above 0x7F
// have where char is signed.
std::string Trimmed(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isspace(static_cast<unsigned char>(text[begin]))) {
        ++begin;
    }
    while (end > begin && isspace(static_cast<unsigned char>(text[end - 1]))) {
        --end;
    }
    return text.substr(begin, end - begin);
}

void SayDiscovered(const ToolOptions* options) {
    if (!options->quiet) {
        printf("Discovered Xcode path: %s\n", quillrun::Printable(developer_dir).c_str());
    }
}

void SayCantGetSelectedPath(const ToolOptions* options) {
    Say(options,
        "warn=Can't get Xcode selected installation path. Please check Xcode selected install "
        "path with xcode-select tool.");
}

// Asks the selection library; true when it named the developer folder.
bool AskSelectionLibrary(const ToolOptions* options) {
    void* library = dlopen(quillrun::RootedPath(kSelectionLibrary).c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) {
        SayCantGetSelectedPath(options);
        return false;
    }
    auto select = reinterpret_cast<SelectionFn>(dlsym(library, kSelectionFunction));
    if (select == nullptr) {
        SayCantGetSelectedPath(options);
        return false;
    }
    char buffer[kDeveloperDirSize] = {};
    bool from_environment = false, from_command_line_tools = false, from_default = false;
    bool found =
        select(buffer, sizeof buffer, &from_environment, &from_command_line_tools, &from_default);
    // Ends the text even if the function filled all 2048 bytes, since the buffer is read as a C
    // string next.
    buffer[sizeof buffer - 1] = '\0';
    if (found) {
        developer_dir = buffer;
        SayDiscovered(options);
    } else {
        SayCantGetSelectedPath(options);
    }
    // A failed close also counts as no answer: FindDeveloperDir then goes on to AskXcodeSelect,
    // which overwrites the folder stored above.
    if (dlclose(library) != 0) {
        SayCantGetSelectedPath(options);
        found = false;
    }
    return found;
}

void AskXcodeSelect(const ToolOptions* options) {
    // The program ends its answer with a newline, which would otherwise become part of every path
    // built from the folder.
    developer_dir =
        Trimmed(quillrun::ReadProgramOutput(quillrun::RootedPath(kXcodeSelect), {"-print-path"}));
    // The default is an assumption, not a discovery, so this branch returns before the
    // "Discovered" line is printed.
    if (developer_dir.empty()) {
        Say(options,
            "warn=Can't get Xcode selected installation path. Please check Xcode installation on "
            "your Mac. Will use default path /Applications/XCode.app...");
        developer_dir = kDefaultDeveloperDir;
        return;
    }
    SayDiscovered(options);
}

// The shell's reading of `text` as one word, in the form the command line is shown in.
std::string ShellEscaped(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        if (c == '\'' || c == ' ') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    // The size test has to come first: for a text shorter than the tail the unsigned subtraction
    // would wrap round to a huge offset.
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The sibling named like quillrun was started, else the one beside the running executable.
std::string SiblingPath(const char* argv0, const char* sibling_name) {
    const std::string started_as = argv0 != nullptr ? argv0 : "";
    // Swapping just the last part keeps the folder as it was typed: "./bin/quillrun" with
    // "quillrun51" gives "./bin/quillrun51".
    if (EndsWith(started_as, kToolName)) {
        return started_as.substr(0, started_as.size() - strlen(kToolName)) + sibling_name;
    }
    const std::string own = posix::OwnExecutablePath();
    const size_t slash = own.rfind('/');
    if (slash == std::string::npos) {
        return sibling_name;
    }
    // The + 1 keeps the slash itself, so the name can be appended directly.
    return own.substr(0, slash + 1) + sibling_name;
}

// Only the 5.1 client is looked for. Without it the 6.x tool is chosen with no check that such an
// Xcode exists.
const char* ChooseSibling(const ToolOptions* options) {
    if (Present(developer_dir + kXcode51ClientInDeveloperDir)) {
        Say(options, "warn=Let's try Xcode 5.1 simulator.");
        return "quillrun51";
    }
    Say(options, "warn=Let's try Xcode 6.x simulator.");
    return "quillrun6x";
}

void SetFrameworkPath(ToolOptions* options, const std::string& path) {
    Replace(&options->framework_path, path.c_str());
}

// Sets the framework path from XCODERELEASE when it names a release and its location exists.
void ChooseByXcodeRelease(ToolOptions* options, const char* release) {
    int major = 0;
    int minor = 0;
    // Both numbers are required: "5" converts one field and returns with no path set, leaving the
    // choice to the caller's fallback loop. Text after the second number is ignored, so "5.0.1"
    // counts as 5.0.
    if (sscanf(release, "%d.%d", &major, &minor) != 2) {
        return;
    }
    // "4.2" gives false, "4.3" and "5.0" give true. A true result whose location is absent still
    // falls through to the test of the second location.
    const bool xcode43_or_later = (major == 4 && minor > 2) || major > 4;
    if (xcode43_or_later && Present(kFrameworkLocation1)) {
        SetFrameworkPath(options, kFrameworkLocation1);
    } else if (Present(kFrameworkLocation2)) {
        SetFrameworkPath(options, kFrameworkLocation2);
    }
    if (options->framework_path == nullptr) {
        Say(options,
            "warn=XCode release was not specified correctly (older or new) or chosen variant is "
            "not installed, will use latest found");
    }
}

// Carries the search through EnumKnownRoots as its untyped context; `root` stays null when no
// version matches.
struct RootMatch {
    SimulatorWrapper* wrapper;
    const char* sdk;
    id root;
};

// Has no way to stop the enumeration, so if several roots report the same version the last one
// visited wins. Versions are compared as whole text: "7.0" does not match "7.0.3".
void MatchRoot(void* context, id root) {
    auto* match = static_cast<RootMatch*>(context);
    char version[kSdkVersionSize] = {};
    GetRootSdkVersion(match->wrapper, root, version, sizeof version);
    if (strcmp(version, match->sdk) == 0) {
        match->root = root;
    }
}

// ---- Dispatch steps ----

// Opened without blocking (a FIFO there would wait for a reader) and taken only when it is a
// regular file.
int OpenLog(const std::string& path) {
    const int fd =
        open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    struct stat info;
    // Testing the open descriptor, not the path, makes sure that the file checked is the one that
    // will be written.
    if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        close(fd);
        return -1;
    }
    return fd;
}

void OpenLogFile() {
    // A Linux home has no Library/Logs of its own.
    const std::string logs = quillrun::UserHomeFolder() + kLogFolder;
    quillrun::MakeFolders(logs);
    // Not reported when it fails: standard error is then lost, as nobody reads it anyway. It
    // stays open on /dev/null, so that no later descriptor takes its number.
    fflush(stderr);
    int log = OpenLog(logs + kLogName);
    if (log < 0) {
        log = open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
    // open returns the lowest free number, so it can land on standard error itself. The dup2 and
    // close below would then close the log again; here only the close-on-exec flag has to go.
    if (log == STDERR_FILENO) {  // standard error was closed
        fcntl(log, F_SETFD, 0);
    } else if (log >= 0) {
        dup2(log, STDERR_FILENO);  // without close-on-exec, as standard error was
        close(log);
    }
}

// A run option beside install or uninstall is let through; RunScenario settles it by testing those
// two first.
void CheckOptionConflicts(int argc, char* argv[], const ToolOptions* options) {
    const bool list_conflicts =
        options->list && (options->install || options->uninstall || options->run);
    if (list_conflicts || (options->install && options->uninstall)) {
        UsageError(argc, argv);
    }
}

void EchoAppArguments(const ToolOptions* options) {
    if (options->quiet) {
        return;
    }
    for (int i = 0; i < options->app_argc; ++i) {
        printf("warn=argv[%d] = %s\n", i, quillrun::Printable(app_argv[i]).c_str());
    }
}

// The framework takes the app's arguments as text: one that is not UTF-8 is dropped there.
void WarnOfDroppedAppArguments(const ToolOptions* options) {
    for (int i = 0; i < options->app_argc; ++i) {
        if (!quillrun::IsUtf8(app_argv[i])) {
            printf("warn=argv[%d] is not valid UTF-8 and is not passed to the app\n", i);
        }
    }
}

void ApplyTimeoutFromEnvironment(ToolOptions* options) {
    const char* from_environment = getenv("IOSTIMEOUT");
    // The option wins over the environment. Comparing a double exactly works here because the
    // marker is assigned, never computed.
    if (from_environment != nullptr && options->timeout == -1.0) {
        options->timeout = strtod(from_environment, nullptr);
    }
    // Tested again because the environment may have just supplied a value; an IOSTIMEOUT of -1
    // also means waiting without limit.
    if (options->timeout == -1.0) {
        Say(options,
            "warn=Program startup timeout was not specified, will wait forever until program "
            "started");
    }
}

// The dispatch's check of standard input, with the text of its step that made it non-blocking; the
// flags themselves stay as they are, as the caller shares them: the poll of standard input asks
// before it reads, and never blocks. Fails only when standard input is closed.
void CheckStandardInput() {
    if (!QR_CHECK(-1 != fcntl(STDIN_FILENO, F_GETFL),
                  "-1!=fcntl(STDIN_FILENO,F_SETFL,O_NONBLOCK)")) {
        exit(255);
    }
}

// Must follow both stages of the path choice. Failure ends the process with 255, so later steps
// can use g_wrapper without testing it.
void LoadFramework(const ToolOptions* options) {
    // Without a chosen path there is nothing to load; dlopen would hand back the program itself.
    const bool loaded =
        options->framework_path != nullptr &&
        InitWrapper(&g_wrapper, quillrun::RootedPath(options->framework_path).c_str());
    if (!loaded) {
        printf("err=Wrapper init failed: %s\n",
               quillrun::Printable(options->framework_path).c_str());
        exit(255);
    }
}

// Folds every nonzero result into status 2, with the err= line telling which operation failed.
[[noreturn]] void ExitWithResult(int result, const char* err_line) {
    if (result == 0) {
        exit(0);
    }
    Fail(err_line, 2);
}

// The order of the tests decides between combined options. Listing comes before the bundle check
// because it needs no bundle. Only -r, -i and -u set bundle_arg, so once install and uninstall are
// ruled out, what remains is a run.
int RunScenario(ToolOptions* options) {
    if (options->list) {
        ExitWithResult(ListApps(), "err=Application list build failed");
    }
    if (options->view) {
        Fail("err=Invalid option for selected Xcode version", 2);
    }
    if (options->bundle_arg == nullptr) {
        Fail("err=Path to app bundle required.", 2);
    }
    if (options->install) {
        ExitWithResult(InstallApp(options->bundle_arg), "err=Application install failed");
    }
    if (options->uninstall) {
        ExitWithResult(UninstallApp(options->bundle_arg), "err=Application uninstall failed");
    }
    ValidateBundle();
    return RunApp();
}

}  // namespace

// Zero is a timeout a user can ask for, so "not given" needs its own marker, -1.0. Pointers start
// as null, which Replace relies on when it frees the old value. Strings already in the record are
// not freed, so call this on a fresh one.
void InitToolOptions(ToolOptions* options) {
    *options = ToolOptions{};
    options->family = -1;
    options->timeout = -1.0;
}

void PrintUsage(int argc, char* argv[]) {
    const char* name = argc > 0 && argv[0] != nullptr ? BaseName(argv[0]) : kToolName;
    printf("Usage: %s OPTIONS <optional arguments to pass depending on scenario>\n", name);
    printf("iOS Simulator tool.\n\n");
    for (const OptionRow& row : kOptions) {
        printf("%s%s\n", UsageColumn(row).c_str(), row.description);
    }
    printf("\n");
}

void ParseOptions(int argc, char* argv[], ToolOptions* options) {
    // Made once: the usage and error paths end the process from inside the loop.
    static const std::string short_options = ShortOptions();
    static const std::vector<option> long_options = LongOptions();
    int opt;
    while ((opt = getopt_long(argc, argv, short_options.c_str(), long_options.data(), nullptr)) !=
           -1) {
        const OptionRow* row = RowOf(opt);
        if (row == nullptr) {
            UsageError(argc, argv);
        }
        if (row->apply == nullptr) {  // -h
            PrintUsage(argc, argv);
            exit(0);
        }
        row->apply(options, optarg);
    }
    if (optind <= 1 || optind < argc) {
        UsageError(argc, argv);
    }
}

// The library is asked first and the program only when that fails. AskXcodeSelect needs no result
// of its own, as it ends with the default folder if it gets no answer.
void FindDeveloperDir(ToolOptions* options) {
    developer_dir.clear();
    if (!AskSelectionLibrary(options)) {
        AskXcodeSelect(options);
    }
}

void ChooseFrameworkPathStage1(ToolOptions* options, int argc, char* argv[]) {
    const std::string in_developer_dir = developer_dir + kFrameworkInDeveloperDir;
    if (Present(in_developer_dir)) {
        SetFrameworkPath(options, in_developer_dir);
        Say(options, "warn=Xcode chosen by xcode-select path.");
    } else {
        Say(options,
            "warn=Can't find iPhoneSimulator on Xcode selected path. Please check Xcode selected "
            "install path with xcode-select tool.");
    }
    // The handover needs both conditions: no framework in the selected Xcode and none at the
    // standard location. If only the latter exists, the path stays null for stage 2 to fill.
    if (!Present(kFrameworkLocation1) && options->framework_path == nullptr) {
        RestartWithSiblingTool(options, argc, argv);
    }
}

void RestartWithSiblingTool(ToolOptions* options, int argc, char* argv[]) {
    Say(options, "warn=Looks like Xcode 5.1 or higher installed, restarting...");
    const char* sibling_name = ChooseSibling(options);
    // Only the first word changes. The others are copied as they are, so the sibling parses the
    // same command line again from the start.
    std::vector<std::string> sibling_argv{SiblingPath(argc > 0 ? argv[0] : nullptr, sibling_name)};
    // Each word made printable first: escaping the whole line would double the backslashes that
    // ShellEscaped adds.
    std::string command = ShellEscaped(quillrun::Printable(sibling_argv[0]));
    for (int i = 1; i < argc; ++i) {
        sibling_argv.emplace_back(argv[i]);
        command += ' ' + ShellEscaped(quillrun::Printable(argv[i]));
    }
    Say(options, command.c_str());
    // Buffered lines must go out before the sibling writes to the same output, or they could
    // appear after its lines.
    fflush(stdout);
    int exec_error = 0;
    const int status = quillrun::RunAndWaitForwardingInterrupt(sibling_argv, &exec_error);
    if (!QR_CHECK(status != -1, "-1!=RunAndWaitForwardingInterrupt(sibling_argv)")) {
        exit(255);
    }
    // Tells a sibling that could not be started from one that ran and failed by itself; the status
    // is passed on in both cases.
    if (exec_error != 0) {
        printf("err=Can't run sibling tool %s: %s\n", quillrun::Printable(sibling_argv[0]).c_str(),
               strerror(exec_error));
    }
    exit(status);
}

void ChooseFrameworkPathStage2(ToolOptions* options) {
    // A framework found in the selected Xcode outranks XCODERELEASE.
    if (options->framework_path != nullptr) {
        return;
    }
    if (const char* release = getenv("XCODERELEASE"); release != nullptr) {
        ChooseByXcodeRelease(options, release);
    } else {
        Say(options, "warn=XCode release was not chosen, will use latest found");
    }
    // Reached with XCODERELEASE unset, unreadable or not installed. The null test keeps a path
    // that is already chosen and lets the first existing location win. If neither exists the path
    // stays null, and LoadFramework ends the process.
    for (const char* location : {kFrameworkLocation1, kFrameworkLocation2}) {
        if (options->framework_path == nullptr && Present(location)) {
            SetFrameworkPath(options, location);
        }
    }
}

void SelectSystemRoot(ToolOptions* options) {
    // Fetched even when a version was requested, because it is the fallback if no known root
    // matches.
    const id default_root = GetDefaultRoot(&g_wrapper);
    char default_version[kSdkVersionSize] = {};
    GetRootSdkVersion(&g_wrapper, default_root, default_version, sizeof default_version);
    // The version comes from -s, then IOSRELEASE, then the default root. Whichever applies, sdk is
    // not left null, which the strcmp in MatchRoot depends on.
    if (options->sdk == nullptr) {
        if (const char* release = getenv("IOSRELEASE"); release != nullptr) {
            Replace(&options->sdk, release);
        } else {
            Replace(&options->sdk, default_version);
            if (!options->quiet) {
                printf(
                    "warn=Simulator SDK release (equal to iOS version to simulate) was not "
                    "chosen, will use default: %s.\n",
                    quillrun::Printable(default_version).c_str());
            }
        }
    }
    // Borrows the text of options->sdk, which must not be replaced until the enumeration is over.
    RootMatch match{&g_wrapper, options->sdk, nullptr};
    EnumKnownRoots(&g_wrapper, &match, MatchRoot);
    // This warning is printed in quiet mode too, since the run will simulate another version than
    // the one asked for.
    if (match.root == nullptr) {
        printf("warn=SDK not found, using default %s\n",
               quillrun::Printable(default_version).c_str());
        match.root = default_root;
    }
    g_system_root = match.root;
}

int RunQuillrun(int argc, char* argv[]) {
    // A caller that ignores SIGCHLD would have every child reaped unseen: no status of the app,
    // of a sibling tool or of xcode-select would reach quillrun.
    signal(SIGCHLD, SIG_DFL);
    static ToolOptions options;
    InitToolOptions(&options);
    ParseOptions(argc, argv, &options);
    FindDeveloperDir(&options);
    ChooseFrameworkPathStage1(&options, argc, argv);
    OpenLogFile();
    g_options = &options;
    CheckOptionConflicts(argc, argv, &options);
    EchoAppArguments(&options);
    WarnOfDroppedAppArguments(&options);
    ApplyTimeoutFromEnvironment(&options);
    ChooseFrameworkPathStage2(&options);
    CheckStandardInput();
    LoadFramework(&options);
    SelectSystemRoot(&options);
    return RunScenario(&options);
}

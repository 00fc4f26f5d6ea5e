// quillrun's front end: the options record of one invocation and the operations of the dispatch.
#pragma once

#include <string>

#include "iPhoneSimulator-wrapper.h"

struct ToolOptions {
    int app_argc;          // -o values kept in app_argv, 0 to 99
    char* framework_path;  // framework library as the platform names it (unrooted), or none
    char* bundle_arg;      // last -r, -i or -u value; the absolute bundle path after validation
    int debug;
    char* sdk;       // SDK version text such as "7.0"
    int family;      // -1 not given, 1 iPhone, 2 iPad
    double timeout;  // seconds; -1.0 waits without limit
    int quiet;
    int run;
    int list;
    int install;
    int uninstall;
    int activate;
    int view;
    char* xcode;  // kept, used nowhere
    int retina;   // 0 off, 3 or 4
};

// The -o values in order; the slot after the last value is empty.
constexpr int kAppArgvSlots = 100;
extern char* app_argv[kAppArgvSlots];

// Set once the log file is open; every later step reads the options through it.
extern ToolOptions* g_options;

// The one wrapper of the process, bound in the dispatch and used by the scenarios.
extern SimulatorWrapper g_wrapper;

// The system root a run simulates, fixed by SelectSystemRoot.
extern id g_system_root;

// The whole program: parses the command line, finds and binds the framework and runs the chosen
// operation. Most paths end the process; the value returned is the program's status.
int RunQuillrun(int argc, char* argv[]);

// ---- Command line ----
void InitToolOptions(ToolOptions* options);
void ParseOptions(int argc, char* argv[], ToolOptions* options);
void PrintUsage(int argc, char* argv[]);

// ---- Xcode and framework discovery ----
void FindDeveloperDir(ToolOptions* options);
// Stage 1 may hand the invocation over to a sibling tool and then never returns.
void ChooseFrameworkPathStage1(ToolOptions* options, int argc, char* argv[]);
void ChooseFrameworkPathStage2(ToolOptions* options);
[[noreturn]] void RestartWithSiblingTool(ToolOptions* options, int argc, char* argv[]);
void SelectSystemRoot(ToolOptions* options);

// ---- Installed applications (0 on success, nonzero on failure) ----
int ListApps();
int InstallApp(const char* path);
int UninstallApp(const char* bundle_id);
// 0 when an installed copy with that identifier was found and signalled, 1 otherwise.
int KillPreviousInstance(const char* bundle_id);
// Returns only for a valid bundle, with bundle_arg made absolute; else ends the process with 2.
void ValidateBundle();
// The folder removal's step for each file, link and folder (a folder after what it held): removes
// `name` in the folder `dir_fd`; 0 when it was removed, else the error is reported for `path`.
int RemoveTreeEntry(int dir_fd, const char* name, bool is_folder, const std::string& path);
// Prints a progress line, a line that quiet mode leaves out.
void Progress(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A newly allocated copy of a bundle text (ASCII, else UTF-8), or none; the caller frees it.
char* CopyCFStringToCString(const std::string& text);

// ---- Run scenario ----
// Ends the process itself; returns the program's status only if the event loop ever returns.
int RunApp();
// Writes the device of -f and -e into the simulator's preferences.
void SetDevicePreference();
// The session's two events; both end the process unless the application runs.
void OnSessionStarted(DTiPhoneSimulatorSessionDelegateW* record, id session, int started,
                      int32_t code, const char* text);
void OnSessionEnded(DTiPhoneSimulatorSessionDelegateW* record, id session, int32_t code,
                    const char* text);
// Reads standard input every poll interval once the application runs; 0 before the start, 1
// while commands are read, 2 after "stop".
extern int stdin_state;
// The session whose start was reported; "stop" ends it.
extern id g_current_session;
// The run's configuration and session; they live as long as the process.
extern id g_session_config;
extern id g_session;
void PollStdin(void* context);
// One line without its line end: "exit" or "stop <seconds>"; anything else is ignored.
void HandleStdinCommand(const char* line);

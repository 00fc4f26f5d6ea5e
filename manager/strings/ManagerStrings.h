// The manager's string table: every user-visible text that code sets, and the formatter that
// fills their %s and %d placeholders in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace ManagerStrings {

inline constexpr char SCouldNotFindProgram[] = "Could not find program, '%s'";
inline constexpr char SUnableToStartServer[] = "Unable to start TarvikServer: %s";
inline constexpr char SUnableToExecute[] = "Unable to execute '%s' (Error %d)";
// A launch that could not have a pipe or a descriptor, with the system's reason.
inline constexpr char SUnableToExecuteReason[] = "Unable to execute '%s' (Error %d: %s)";
inline constexpr char SDuplicateServerName[] = "A server named '%s' is already registered";
inline constexpr char SCannotReadFile[] = "Cannot read file '%s' (Error %d: %s)";
inline constexpr char SRegistryNotAvailable[] = "The server registry is not available";
inline constexpr char SNoServerRecord[] = "No server record given for '%s'";
inline constexpr char SNoExecutablePath[] =
    "Cannot find the path of the running program (Error %d)";

// The tray notification about a started server that ended without a Stop: the title names the
// server, the text is its last error line or, when it wrote none, the second text.
inline constexpr char SServerEndedTitle[] = "TarvikServer %s has ended";
inline constexpr char SServerEndedWithoutMessage[] = "It wrote no error message.";

// Texts of a server's submenu.
inline constexpr char SMenuStart[] = "Start";
inline constexpr char SMenuStop[] = "Stop";
inline constexpr char SMenuReset[] = "Reset";
inline constexpr char SMenuGetInfo[] = "Get Info";
inline constexpr char SMenuEdit[] = "Edit...";
inline constexpr char SMenuRemoveServer[] = "Remove Server";

// The tray menu's own items and the tray icon's tool tip.
inline constexpr char SMenuAddServer[] = "Add Server...";
inline constexpr char SMenuQuit[] = "Quit TarvikServer Manager";
inline constexpr char SManagerHint[] = "TarvikServer Manager";
inline constexpr char SAlreadyRunning[] =
    "TarvikServer Manager is already running for this user and display";

// The program's application id (desktop entry, icon theme) and version.
inline constexpr char SApplicationId[] =
#include "ApplicationId.def"
    ;
inline constexpr char SVersion[] = "TarvikServer Manager " TARVIK_VERSION;

// The command line: it takes no settings, only these two questions.
inline constexpr char SUsage[] = "Usage: TarvikServerManager [--help | --version]";
inline constexpr char SHelp[] =
    "TarvikServer Manager: a tray icon whose menu starts, stops and watches TarvikServer\n"
    "instances. It takes its servers from its menu, not from the command line.\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n";
inline constexpr char SUnknownArgument[] = "TarvikServerManager: unknown argument '%s'";
inline constexpr char SNoDisplay[] =
    "TarvikServer Manager needs a graphical display and cannot open one (DISPLAY=\"%s\", "
    "WAYLAND_DISPLAY=\"%s\")";
// The instance lock could not be had: the reason follows.
inline constexpr char SNoInstanceLock[] = "TarvikServer Manager cannot take its instance lock: %s";

// Messages of the server configuration dialog.
inline constexpr char SServerAlreadyExists[] = "Server already exists";
inline constexpr char SPortOutOfRange[] = "Port number must be an integer between 0 to 65535";
inline constexpr char SNameIsSeparator[] =
    "A server cannot be named \"-\": the menu would show it as a separator";
inline constexpr char SNameIsBlank[] = "Server name must contain more than blanks";
inline constexpr char SScratchNotAbsolute[] =
    "Scratch folder must be an absolute path (beginning with / or ~/)";
inline constexpr char SRestartQuestion[] =
    "TarvikServer settings have been changed. You must restart TarvikServer for the changes to "
    "take effect.\nWould you like to restart now?";
inline constexpr char SSaveChangesQuestion[] =
    "You have made changes to TarvikServer settings. Would you like to save these changes?";

// Texts of the server configuration dialog.
inline constexpr char SConfigureServerTitle[] = "Configure TarvikServer";
inline constexpr char SAddServerTitle[] = "Add TarvikServer";
inline constexpr char SNameLabel[] = "Name:";
inline constexpr char SServerLabel[] = "Server:";
inline constexpr char SPortLabel[] = "Port:";
inline constexpr char SScratchFolderLabel[] = "Scratch Folder:";
inline constexpr char SBrowseButton[] = "Browse...";
inline constexpr char SVerboseMode[] = "Verbose Mode";
inline constexpr char SCancelButton[] = "Cancel";
inline constexpr char SSaveButton[] = "Save";
inline constexpr char SAddButton[] = "Add";
inline constexpr char SSelectScratchFolder[] = "Select Scratch Folder";

// Texts of the server information window; its other labels are the dialog's.
inline constexpr char SServerInfoTitle[] = "TarvikServer Info";
inline constexpr char SVersionLabel[] = "Version:";
inline constexpr char SIPAddressesLabel[] = "IP Addresses:";

// One value for a placeholder: text for %s, a decimal number for %d.
class TFormatArg {
  public:
    TFormatArg(std::string_view text) : FText(text) {}
    TFormatArg(const std::string& text) : FText(text) {}
    TFormatArg(const char* text) : FText(text) {}
    TFormatArg(int64_t number) : FText(std::to_string(number)) {}
    TFormatArg(int32_t number) : FText(std::to_string(number)) {}
    const std::string& Text() const { return FText; }

  private:
    std::string FText;
};

// Replaces each %s or %d with the next argument and %% with %. Placeholders left over when
// the arguments run out are removed; the arguments themselves are never interpreted.
std::string Format(std::string_view pattern, std::initializer_list<TFormatArg> args = {});

// Text of at most MaxCharacters characters (UTF-8 code points): a longer one keeps its start and
// its end, with an ellipsis between.
std::string ShortenInMiddle(std::string_view Text, size_t MaxCharacters);

}  // namespace ManagerStrings

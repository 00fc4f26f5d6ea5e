// The manager's string table: every user-visible text that code sets, and the formatter that
// fills their %s and %d placeholders in order.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace ManagerStrings {

inline constexpr char SCouldNotFindProgram[] = "Could not find program, '%s'";
inline constexpr char SUnableToStartServer[] = "Unable to start TarvikServer: %s";
inline constexpr char SUnableToExecute[] = "Unable to execute '%s' (Error %d)";
inline constexpr char SDuplicateServerName[] = "A server named '%s' is already registered";
inline constexpr char SCannotReadFile[] = "Cannot read file '%s' (Error %d: %s)";
inline constexpr char SRegistryNotAvailable[] = "The server registry is not available";
inline constexpr char SNoServerRecord[] = "No server record given for '%s'";
inline constexpr char SNoExecutablePath[] =
    "Cannot find the path of the running program (Error %d)";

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

}  // namespace ManagerStrings

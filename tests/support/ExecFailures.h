// Programs that execve refuses, with the reason their error text names: the framework's launch
// and quillrun's runs are each tried with every one.
#pragma once

#include <string>
#include <vector>

namespace test_support {

struct ExecFailure {
    const char* label;
    std::string content;  // of an executable file
    const char* reason;
};

inline std::vector<ExecFailure> ExecFailures() {
    return {
        {"text without an interpreter line", "just text\n", "Exec format error"},
        {"a script whose interpreter is missing", "#!/nonexistent/interpreter\n",
         "No such file or directory"},
        {"a damaged ELF file",
         std::string("\x7f"
                     "ELF\x02\x01\x01") +
             std::string(200, '\0'),
         "Exec format error"},
    };
}

}  // namespace test_support

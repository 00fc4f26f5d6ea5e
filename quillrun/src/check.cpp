/*
 * Prints failed checks and allocations to standard error.
 */
#include "check.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quillrun {

void ReportCheckFailed(const char* source_tag, int line, const char* expr_text) {
    // Saved first and put back at the end, because fprintf may change errno and callers may still
    // read it.
    const int err = errno;
    std::fprintf(stderr, "%s, line %d: Assert check failed for: \"%s\"\n\terrno=%d \"%s\"\n",
                 source_tag, line, expr_text, err, std::strerror(err));
    errno = err;
}

void ReportNoMemory(const char* source_tag, int line) {
    std::fprintf(stderr, "%s, line %d: Not enough memory\n", source_tag, line);
}

}  // namespace quillrun

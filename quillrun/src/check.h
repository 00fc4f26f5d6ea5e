// The check diagnostic shared by quillrun's source files. A failed check is reported on standard
// error and the caller takes its failure path; a check never ends the process.
#pragma once

namespace quillrun {

// Writes the check diagnostic for `expr_text`, with the current errno and its text.
void ReportCheckFailed(const char* source_tag, int line, const char* expr_text);

// Writes the "Not enough memory" line for an allocation at source_tag:line.
void ReportNoMemory(const char* source_tag, int line);

inline bool Check(bool ok, const char* source_tag, int line, const char* expr_text) {
    if (!ok) {
        ReportCheckFailed(source_tag, line, expr_text);
    }
    return ok;
}

}  // namespace quillrun

// Each source file defines `kSourceTag`, its path as shown in diagnostics ("src/objc.cpp").
#define QR_CHECK(cond, expr_text) ::quillrun::Check((cond), kSourceTag, __LINE__, (expr_text))
#define QR_CHECK_FAILED(expr_text) ::quillrun::ReportCheckFailed(kSourceTag, __LINE__, (expr_text))
#define QR_NO_MEMORY() ::quillrun::ReportNoMemory(kSourceTag, __LINE__)

// Installed applications: listing, install, uninstall, bundle validation and the previous
// instance. Not built yet: every operation fails and says so.
#include <cstdio>
#include <cstdlib>

#include "quillrun.h"

namespace {
int NotBuiltYet(const char* what) {
    printf("err=%s is not part of this build yet\n", what);
    return 1;
}
}  // namespace

int ListApps() {
    return NotBuiltYet("Listing");
}
int InstallApp(const char*) {
    return NotBuiltYet("Installing");
}
int UninstallApp(const char*) {
    return NotBuiltYet("Uninstalling");
}
int KillPreviousInstance(const char*) {
    return 1;
}
void ValidateBundle() {
    NotBuiltYet("Running an application");
    exit(2);
}

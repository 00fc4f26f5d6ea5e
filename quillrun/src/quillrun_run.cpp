// The run scenario: session set-up, start, session events and standard-input commands.
// Not built yet: it fails and says so.
#include <cstdio>

#include "quillrun.h"

int RunApp() {
    printf("err=Running an application is not part of this build yet\n");
    fflush(stdout);
    return 2;
}

// quillrun: installs, lists, runs and uninstalls iOS application bundles in a simulator.
#include "quillrun.h"

int main(int argc, char* argv[]) {
    return RunQuillrun(argc, argv);
}

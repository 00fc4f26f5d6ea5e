// TarvikServer Manager: a tray icon whose menu starts, stops and watches remote agent servers.
#include "TarvikServerManagerProgram.h"

int main(int argc, char** argv) {
    return tarvik::shell::RunTarvikServerManager(argc, argv);
}

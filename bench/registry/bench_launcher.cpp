// Stand-in launcher for the start benchmark: after a random pause of 0 to 39 ms it writes the
// info file atomically, with the monotonic clock reading of the moment just before the rename.
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

int main(int argc, char** argv) {
    const std::string idPrefix = "-autolaunchid=";
    const std::string scratchPrefix = "-scratchdir=\"";
    if (argc != 6) {
        return 2;
    }
    const std::string id = std::string(argv[2]).substr(idPrefix.size());
    const std::string scratch = argv[3];
    const std::string folder =
        scratch.substr(scratchPrefix.size(), scratch.size() - scratchPrefix.size() - 1);

    std::mt19937 random(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr)));
    usleep(static_cast<useconds_t>(random() % 40000));

    const std::string path = folder + "/" + id + ".autolaunch";
    const std::string temporary = path + ".tmp";
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    {
        std::ofstream file(temporary);
        file << "version=bench\nappeared_ns=" << (now.tv_sec * 1000000000LL + now.tv_nsec) << "\n";
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0 ? 0 : 1;
}

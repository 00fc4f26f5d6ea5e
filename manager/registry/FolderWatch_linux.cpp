#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <thread>

#include "internal/FolderWatch.h"

namespace AutoLaunch::detail {
namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// One notification descriptor for the whole program. Closing a descriptor waits for the
// kernel's read-side grace period, which made every wait some 10 ms slower; a folder's watch
// stays once added, and adding it again is cheap.
int SharedNotifyFd() {
    static const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    return fd;
}

}  // namespace

TFolderWatch::TFolderWatch(std::string folder, bool wake)
    : FFolder(folder.empty() ? std::string(".") : std::move(folder)) {
    if (wake) {
        FFd = SharedNotifyFd();
        Drain();  // what earlier waits left behind concerns them, not this one
        TryWatch();
    }
}

void TFolderWatch::TryWatch() {
    if (FFd >= 0 && FWatch < 0) {
        FWatch = inotify_add_watch(FFd, FFolder.c_str(), kWatchMask);
    }
}

void TFolderWatch::Wait(std::chrono::milliseconds interval) {
    TryWatch();
    if (FWatch < 0) {
        std::this_thread::sleep_for(interval);
        return;
    }
    pollfd entry{FFd, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(interval.count())) > 0) {
        Drain();
    }
}

void TFolderWatch::Drain() {
    if (FFd < 0) {
        return;
    }
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t length = read(FFd, buffer, sizeof buffer);
        if (length <= 0) {
            return;
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            if ((event->mask & IN_IGNORED) != 0 && event->wd == FWatch) {
                FWatch = -1;  // the folder went away; watch it again once it is back
            }
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

}  // namespace AutoLaunch::detail

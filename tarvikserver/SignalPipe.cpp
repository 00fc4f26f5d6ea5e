/*
 * Carries signals out of handler context: OnSignal writes each number as one byte, and Drain reads
 * the bytes back in ordinary code. Install publishes the write end in gWriteFd before it installs
 * the first handler, since a handler can run from that moment on.
 */
#include "SignalPipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace tarvikserver {
namespace {

volatile sig_atomic_t gWriteFd = -1;

void OnSignal(int signal) {
    // The interrupted code may be about to read errno, which write can change.
    int savedErrno = errno;
    unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] ssize_t ignored = ::write(gWriteFd, &byte, 1);
    errno = savedErrno;
}

bool SetFlags(int fd) {
    // Without O_NONBLOCK a full pipe would hang the handler and an empty one would hang Drain.
    // FD_CLOEXEC keeps both ends out of programs started by exec.
    return ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) == 0 &&
           ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

}  // namespace

bool SignalPipe::Install(std::initializer_list<int> signals, std::string& error) {
    int ends[2];
    if (::pipe(ends) != 0) {
        error = std::string("cannot create the signal pipe: ") + std::strerror(errno);
        return false;
    }
    readEnd_.Reset(ends[0]);
    writeEnd_.Reset(ends[1]);
    if (!SetFlags(ends[0]) || !SetFlags(ends[1])) {
        error = std::string("cannot set up the signal pipe: ") + std::strerror(errno);
        return false;
    }
    gWriteFd = ends[1];
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : signals) {
        if (::sigaction(signal, &action, nullptr) != 0) {
            error = std::string("cannot install a signal handler: ") + std::strerror(errno);
            return false;
        }
    }
    return true;
}

std::vector<int> SignalPipe::Drain() {
    std::vector<int> received;
    unsigned char buffer[64];
    ssize_t n;
    // An interrupted read gives -1 and goes round again, with max turning it into an empty insert.
    // An empty pipe ends the loop.
    while ((n = ::read(readEnd_.Get(), buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        received.insert(received.end(), buffer, buffer + std::max<ssize_t>(n, 0));
    }
    return received;
}

void RaiseWithDefaultAction(int signal) {
    // The default action must be back first, or raise would only run the handler again. If the
    // signal does not end the process, the exit status does: 128 + 15 = 143 for SIGTERM.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    std::_Exit(128 + signal);
}

}  // namespace tarvikserver

/*
 * Carries signals from an asynchronous handler to ordinary code through a pipe. Install publishes
 * the write end in a process-wide variable before it sets the first handler; the handler then
 * writes one byte per signal, and Drain turns the waiting bytes back into signal numbers.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "posix.h"

namespace posix {
namespace {

// The write end of the one pipe; the handler may only make async-signal-safe calls.
volatile sig_atomic_t gWriteFd = -1;

void OnSignal(int signal) {
    // write may change errno while the interrupted code is about to test its own.
    const int saved_errno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = write(gWriteFd, &byte, 1);
    errno = saved_errno;
}

bool SetDisposition(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(signal, &action, nullptr) == 0;
}

}  // namespace

bool SignalPipe::Install(std::initializer_list<int> numbers, std::string& error) {
    int ends[2];
    // Non-blocking, so that the handler cannot hang on a full pipe and Drain stops once the pipe
    // is empty.
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("cannot create the signal pipe: ") + std::strerror(errno);
        return false;
    }
    read_end_.Reset(ends[0]);
    write_end_.Reset(ends[1]);
    gWriteFd = ends[1];
    for (const int signal : numbers) {
        if (!SetDisposition(signal, OnSignal)) {
            error = std::string("cannot install a signal handler: ") + std::strerror(errno);
            return false;
        }
        // Recorded only once its handler is set, so after a partial failure the destructor resets
        // just these signals.
        signals_.push_back(signal);
    }
    return true;
}

SignalPipe::~SignalPipe() {
    // Handlers go first, while the pipe is still open; the members close its ends afterwards.
    for (const int signal : signals_) {
        SetDisposition(signal, SIG_DFL);
    }
    if (write_end_.IsOpen()) {
        gWriteFd = -1;
    }
}

std::vector<int> SignalPipe::Drain() {
    std::vector<int> received;
    unsigned char buffer[64];
    ssize_t n;
    while ((n = read(read_end_.Get(), buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        received.insert(received.end(), buffer, buffer + std::max<ssize_t>(n, 0));
    }
    return received;
}

void RaiseWithDefaultAction(int signal) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    std::_Exit(128 + signal);
}

}  // namespace posix

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "TerminationSignals.h"
#include "ui/ErrorReport.h"

namespace tarvik::shell {
namespace {

constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

// The write end of the self-pipe; the handler may only make async-signal-safe calls.
volatile sig_atomic_t gWakeFd = -1;

void OnTerminationSignal(int signal) {
    const int savedErrno = errno;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t written = write(gWakeFd, &byte, 1);
    errno = savedErrno;
}

void SetDisposition(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

}  // namespace

struct TTerminationSignals::TImpl {
    std::array<int, 2> Pipe{-1, -1};
    std::unique_ptr<QSocketNotifier> Notifier;
};

TTerminationSignals::TTerminationSignals(std::function<void()> OnSignal)
    : FImpl(std::make_unique<TImpl>()) {
    if (pipe2(FImpl->Pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error(std::string("cannot watch for termination signals: ") +
                                 std::strerror(errno));
    }
    const int readFd = FImpl->Pipe[0];
    FImpl->Notifier = std::make_unique<QSocketNotifier>(readFd, QSocketNotifier::Read);
    QObject::connect(FImpl->Notifier.get(), &QSocketNotifier::activated,
                     [readFd, OnSignal = std::move(OnSignal)] {
                         char drained[16];
                         while (read(readFd, drained, sizeof drained) > 0) {
                         }
                         ui::GuardEventHandler(OnSignal);
                     });
    gWakeFd = FImpl->Pipe[1];
    for (int signal : kSignals) {
        SetDisposition(signal, OnTerminationSignal);
    }
}

TTerminationSignals::~TTerminationSignals() {
    for (int signal : kSignals) {
        SetDisposition(signal, SIG_DFL);
    }
    gWakeFd = -1;
    FImpl->Notifier.reset();
    for (int fd : FImpl->Pipe) {
        close(fd);
    }
}

}  // namespace tarvik::shell

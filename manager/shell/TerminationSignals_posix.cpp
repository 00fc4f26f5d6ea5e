/*
 * Turns the signals into events of the Qt loop: a signal makes the pipe readable, the notifier
 * fires in the loop, and OnSignal runs there as ordinary code, free of the limits on a signal
 * handler.
 */
#include <signal.h>

#include <QSocketNotifier>
#include <stdexcept>
#include <string>

#include "TerminationSignals.h"
#include "posix/posix.h"
#include "ui/ErrorReport.h"

namespace tarvik::shell {

// The notifier ends before the pipe it watches; the pipe's end gives the signals their default
// handling back.
struct TTerminationSignals::TImpl {
    posix::SignalPipe Signals;
    // Declared after Signals because members are destroyed in reverse order.
    std::unique_ptr<QSocketNotifier> Notifier;
};

TTerminationSignals::TTerminationSignals(std::function<void()> OnSignal)
    : FImpl(std::make_unique<TImpl>()) {
    std::string error;
    if (!FImpl->Signals.Install({SIGTERM, SIGINT, SIGHUP}, error)) {
        throw std::runtime_error("cannot watch for termination signals: " + error);
    }
    posix::SignalPipe& pipe = FImpl->Signals;
    FImpl->Notifier = std::make_unique<QSocketNotifier>(pipe.ReadFd(), QSocketNotifier::Read);
    QObject::connect(FImpl->Notifier.get(), &QSocketNotifier::activated,
                     [&pipe, OnSignal = std::move(OnSignal)] {
                         // Emptied first, since the notifier fires again as long as the pipe stays
                         // readable.
                         pipe.Drain();
                         ui::GuardEventHandler(OnSignal);
                     });
}

TTerminationSignals::~TTerminationSignals() = default;

}  // namespace tarvik::shell

// The substitute remote agent server: listens on its port, reports itself in
// <scratch>/<id>.autolaunch and is controlled by signals (USR2 stop, USR1 reset).
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "InfoFile.h"
#include "Listener.h"
#include "ReleaseVersion.h"
#include "ServerArguments.h"
#include "posix/posix.h"

using namespace tarvikserver;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Returns the failure status so that a caller can report and leave in one statement.
int Fail(const std::string& message) {
    std::fprintf(stderr, "tarvikserver: %s\n", message.c_str());
    return kExitFailure;
}

void LogVerbose(bool verbose, const std::string& line) {
    if (verbose) {
        std::fprintf(stderr, "tarvikserver: %s\n", line.c_str());
    }
}

// Ties the listener to the life of the info file: main writes the file once Listen has succeeded,
// and Shutdown removes it. HandleSignals does the cleaning up, while Run decides how the process
// ends.
class Server {
  public:
    // The key comes by value and moves on into the listener; main keeps its own copy for the info
    // file.
    Server(const ServerArguments& arguments, std::string passKey, const std::string& version)
        : arguments_(arguments),
          infoPath_(InfoFilePath(arguments.scratchDir, arguments.autoLaunchId)),
          listener_(std::move(passKey), "TarvikServer " + version, arguments.verbose) {}

    ListenResult Listen() { return listener_.Listen(arguments_.port); }
    // The info file takes its port from here and not from the arguments, where 0 names no real
    // port.
    uint16_t Port() const { return listener_.Port(); }
    const std::string& InfoPath() const { return infoPath_; }

    // Serves clients until a stop signal; returns the exit status.
    int Run(posix::SignalPipe& signals) {
        for (;;) {
            // Built anew each round because connections come and go. The signal pipe goes in
            // first, so index 0 is the signals and everything from 1 on belongs to the listener.
            std::vector<pollfd> fds{{signals.ReadFd(), POLLIN, 0}};
            listener_.AppendPollFds(fds);
            // A timeout gives 0 and falls through to Service and CloseLateConnections, so late
            // connections are dealt with even when no descriptor stirs.
            if (::poll(fds.data(), fds.size(), listener_.MillisecondsUntilKeyDeadline()) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                // Saved first, because the calls in Shutdown may overwrite errno before the
                // message is built.
                int error = errno;
                Shutdown();
                return Fail(std::string("poll failed: ") + std::strerror(error));
            }
            // Signals go before clients, so traffic cannot hold up a stop or a reset.
            if (fds[0].revents != 0) {
                int stopSignal = HandleSignals(signals.Drain());
                // USR2 is the orderly stop with status 0. The other stop signals have had the same
                // Shutdown by now and then end the process themselves.
                if (stopSignal == SIGUSR2) {
                    return kExitOk;
                }
                if (stopSignal != 0) {
                    posix::RaiseWithDefaultAction(stopSignal);
                }
                // A reset may have dropped connections, so the other entries are stale now.
                continue;
            }
            listener_.Service(fds.data() + 1, fds.size() - 1);
            listener_.CloseLateConnections();
        }
    }

  private:
    // Returns the stop signal, or 0 when the server goes on.
    int HandleSignals(const std::vector<int>& received) {
        // Taken in order of arrival: USR1, TERM, USR1 resets once and stops, and the last signal
        // is not looked at.
        for (int signal : received) {
            if (signal == SIGUSR1) {
                LogVerbose(arguments_.verbose, "reset: dropping " +
                                                   std::to_string(listener_.ConnectionCount()) +
                                                   " connection(s)");
                listener_.DropConnections();
                continue;
            }
            LogVerbose(arguments_.verbose, std::string("stopping on ") + ::strsignal(signal));
            Shutdown();
            return signal;
        }
        return 0;
    }

    // Used both for stop signals and when poll fails. Listening ends before the open connections
    // are dropped, and the info file goes last.
    void Shutdown() {
        listener_.StopListening();
        listener_.DropConnections();
        ::unlink(infoPath_.c_str());
    }

    ServerArguments arguments_;
    std::string infoPath_;
    Listener listener_;
};

// Needs the port, so it can run only after Listen.
ServerInfo DescribeSelf(const std::string& version, const std::string& passKey, uint16_t port) {
    ServerInfo info;
    info.pid = ::getpid();
    info.ppid = ::getppid();
    info.port = port;
    info.version = version;
    info.addresses = SelectReportedAddresses(ListInterfaceAddresses());
    info.passKey = passKey;
    return info;
}

}  // namespace

int main(int argc, char** argv) {
    ServerArguments arguments;
    std::string error;
    std::span<const char* const> argumentList(argv, static_cast<std::size_t>(argc));
    // Bad arguments have an exit status of their own, 2, which tells them apart from a failed
    // start. argv[0] is read only when there is one.
    if (!ParseServerArguments(argumentList, arguments, error)) {
        std::fprintf(stderr, "tarvikserver: %s\n%s\n", error.c_str(),
                     ServerUsage(argc > 0 ? argv[0] : "tarvikserver").c_str());
        return kExitUsage;
    }
    // Handlers go in first so that a stop request during start-up still removes the file.
    posix::SignalPipe signals;
    if (!signals.Install({SIGUSR1, SIGUSR2, SIGTERM, SIGINT, SIGHUP}, error)) {
        return Fail(error);
    }
    // Writing to a client that has gone then fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    std::string passKey;
    // The scratch folder must exist before the info file is written into it further down.
    if (!MakePassKey(passKey, error) || !CreateFolderPath(arguments.scratchDir, error)) {
        return Fail(error);
    }
    // An executable outside a release folder reports the version built into the program.
    std::string version = ReleaseVersionForPath(posix::OwnExecutablePath(), TARVIKSERVER_VERSION);
    Server server(arguments, passKey, version);
    if (ListenResult listening = server.Listen(); listening.status != ListenStatus::Listening) {
        return Fail(listening.message);
    }
    // Written only once the server listens, so whoever waits for the file can connect as soon as
    // it appears.
    if (!WriteFileAtomically(server.InfoPath(),
                             FormatInfoFile(DescribeSelf(version, passKey, server.Port())),
                             error)) {
        return Fail(error);
    }
    return server.Run(signals);
}

#include "TarvikServerManagerProgram.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "AutoLaunch.h"
#include "InstanceLock.h"
#include "ManagerStrings.h"
#include "TarvikServerPopup.h"
#include "TerminationSignals.h"
#include "dialogs/ServerAdd.h"
#include "dialogs/ServerInfo.h"
#include "ui/ErrorReport.h"
#include "ui/QtMessageDialogs.h"

namespace {

using tarvik::shell::TMainForm;

// Creates the main form and the two dialogs and runs the event loop until the form is closed,
// by its Quit command or by a termination signal. All of them are gone when this returns, before
// the application object.
int RunMainForm(tarvik::ui::TMessageDialogs& Dialogs,
                const std::function<void(TMainForm&)>& AfterStart) {
    auto mainForm = std::make_unique<TMainForm>(Dialogs);
    tarvik::dialogs::TServerAddForm serverAddForm(Dialogs);
    tarvik::dialogs::TServerInfoForm serverInfoForm;
    mainForm->SetServerForms(serverAddForm, serverInfoForm);
    if (AfterStart) {
        AfterStart(*mainForm);
    }
    return QApplication::exec();
}

}  // namespace

namespace tarvik::shell {

namespace {

std::string Variable(const char* Name) {
    const char* value = std::getenv(Name);
    return value != nullptr ? value : "";
}

// The command line takes no settings: --help and --version answer, anything else is refused.
// Empty when the program is to start.
std::optional<int> AnswerCommandLine(int argc, char** argv) {
    if (argc < 2) {
        return std::nullopt;
    }
    const std::string_view first = argv[1];
    if (argc == 2 && first == "--help") {
        std::printf("%s\n\n%s", ManagerStrings::SUsage, ManagerStrings::SHelp);
        return 0;
    }
    if (argc == 2 && first == "--version") {
        std::printf("%s\n", ManagerStrings::SVersion);
        return 0;
    }
    // The first argument that is not one of the questions.
    const bool question = first == "--help" || first == "--version";
    const std::string unknown =
        ManagerStrings::Format(ManagerStrings::SUnknownArgument, {question ? argv[2] : argv[1]});
    std::fprintf(stderr, "%s\n%s\n", unknown.c_str(), ManagerStrings::SUsage);
    return 2;
}

// Empty when this is the only instance for the user and display; else the exit status. A lock
// that cannot be taken at all (no writable folder) is reported and the program runs without it;
// one in a folder or file that another user could have put there is reported and ends it.
std::optional<int> RefuseAnotherInstance(TInstanceLock& Lock) {
    std::string message;
    const TInstanceLock::TResult result = Lock.Acquire(InstanceLockPath(), message);
    if (result == TInstanceLock::TResult::Acquired) {
        return std::nullopt;
    }
    if (result == TInstanceLock::TResult::HeldElsewhere) {
        std::fprintf(stderr, "%s\n", ManagerStrings::SAlreadyRunning);
        return 0;
    }
    std::fprintf(stderr, "%s\n",
                 ManagerStrings::Format(ManagerStrings::SNoInstanceLock, {message}).c_str());
    return result == TInstanceLock::TResult::NotOwn ? std::optional<int>(1) : std::nullopt;
}

// Qt ends a program whose display it cannot open with a fatal message of several lines (and an
// abort). While the application is made, its messages are held back; a fatal one becomes one
// line and exit status 1, and the rest are passed on once the application exists.
class TDisplayCheck {
  public:
    TDisplayCheck() : FPrevious(qInstallMessageHandler(&TDisplayCheck::Hold)) {}
    ~TDisplayCheck() { Release(); }
    TDisplayCheck(const TDisplayCheck&) = delete;
    TDisplayCheck& operator=(const TDisplayCheck&) = delete;

    void Release() {
        if (!FHolding) {
            return;
        }
        FHolding = false;
        qInstallMessageHandler(FPrevious);
        for (const auto& [type, message] : Held()) {
            qt_message_output(type, QMessageLogContext(), message);
        }
        Held().clear();
    }

  private:
    static std::vector<std::pair<QtMsgType, QString>>& Held() {
        static std::vector<std::pair<QtMsgType, QString>> held;
        return held;
    }
    static void Hold(QtMsgType Type, const QMessageLogContext& /*Context*/,
                     const QString& Message) {
        if (Type != QtFatalMsg) {
            Held().emplace_back(Type, Message);
            return;
        }
        const std::string line = ManagerStrings::Format(
            ManagerStrings::SNoDisplay, {Variable("DISPLAY"), Variable("WAYLAND_DISPLAY")});
        std::fprintf(stderr, "%s\n", line.c_str());
        std::_Exit(1);
    }

    QtMessageHandler FPrevious;
    bool FHolding = true;
};

}  // namespace

int RunTarvikServerManager(int argc, char** argv,
                           const std::function<void(TMainForm&)>& AfterStart) {
    if (const std::optional<int> answered = AnswerCommandLine(argc, argv)) {
        return *answered;
    }
    TInstanceLock instanceLock;
    if (const std::optional<int> refused = RefuseAnotherInstance(instanceLock)) {
        return *refused;
    }
    TDisplayCheck displayCheck;
    QApplication application(argc, argv);
    displayCheck.Release();
    // No display name: Qt would append it to every window title. The desktop entry's name lets
    // a Wayland desktop find the program's icon for its windows.
    QApplication::setDesktopFileName(QString::fromLatin1(ManagerStrings::SApplicationId));
    QApplication::setQuitOnLastWindowClosed(false);
    tarvik::ui::TQtMessageDialogs dialogs(nullptr, ManagerStrings::SManagerHint);
    // An error that leaves a menu command, the menu's opening or a timer is shown, and the
    // program carries on.
    tarvik::ui::SetErrorHandler(
        [&dialogs](const std::string& Message) { dialogs.ShowError(Message); });
    // Watched until the very end, so that a second signal cannot cut the finalisation short.
    tarvik::shell::TTerminationSignals terminationSignals([] { QCoreApplication::exit(0); });
    int status = 0;
    try {
        status = RunMainForm(dialogs, AfterStart);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "TarvikServer Manager: %s\n", error.what());
        status = 1;
    }
    tarvik::ui::SetErrorHandler(nullptr);
    // Module finalisation: stops every server whose process id is known, frees the records.
    AutoLaunch::FinalizeAutoLaunch();
    return status;
}

}  // namespace tarvik::shell

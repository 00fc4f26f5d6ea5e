#include "TarvikServerManagerProgram.h"

#include <QApplication>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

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

// False when another instance runs for this user and display. A lock that cannot be taken at all
// (no writable folder) is reported and the program runs without it.
bool IsOnlyInstance(TInstanceLock& Lock) {
    std::string message;
    switch (Lock.Acquire(InstanceLockPath(), message)) {
        case TInstanceLock::TResult::Acquired:
            return true;
        case TInstanceLock::TResult::HeldElsewhere:
            std::fprintf(stderr, "%s\n", ManagerStrings::SAlreadyRunning);
            return false;
        case TInstanceLock::TResult::Failed:
            std::fprintf(stderr, "%s: %s\n", ManagerStrings::SManagerHint, message.c_str());
            return true;
    }
    return true;
}

}  // namespace

int RunTarvikServerManager(int argc, char** argv,
                           const std::function<void(TMainForm&)>& AfterStart) {
    TInstanceLock instanceLock;
    if (!IsOnlyInstance(instanceLock)) {
        return 0;
    }
    QApplication application(argc, argv);
    // No display name: Qt would append it to every window title. The desktop entry's name lets
    // a Wayland desktop find the program's icon for its windows.
    QApplication::setDesktopFileName(QStringLiteral(TOOLS_APP_ID));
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

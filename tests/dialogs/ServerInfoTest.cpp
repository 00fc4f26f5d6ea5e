// The information window shows the values of the last reading of the server's info file.
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <ostream>
#include <string>

#include "DialogsTestSupport.h"
#include "dialogs/ServerInfo.h"

namespace dialogs_test {
namespace {

using tarvik::dialogs::TServerInfoForm;

TEST_F(DialogsTest, InfoWindowShowsWhatTheLastReadingOfTheInfoFileTook) {
    struct Case {
        const char* What;
        const char* InfoFile;
        const char* Memo;
    };
    const Case cases[] = {
        {"two addresses", "version=18.0.7\nipaddress=10.0.0.5,fe80::1\n", "10.0.0.5\nfe80::1"},
        {"no address reported", "version=18.0.7\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TAutoLaunchTarvikServer record;
        record.SetName("My Mac");
        record.SetServer("TarvikServer 18.0");
        record.SetPort(5450);
        const std::string launchedScratch = (Root / "launched").string();
        record.SetScratchDir(launchedScratch);
        test_support::WriteFile(
            AutoLaunch::FormAutoLaunchPath(launchedScratch, record.GetAutoLaunchId()), c.InfoFile);
        record.IsBusy();  // reads the info file while no process id is known
        // Edited afterwards without a restart.
        record.SetPort(6000);
        record.SetScratchDir((Root / "edited").string());

        TServerInfoForm form;
        form.SetValues(record);
        form.show();

        const auto field = [&](const char* Name) {
            return ControlOf<QLineEdit>(form, Name).text().toStdString();
        };
        EXPECT_EQ(form.windowTitle(), "TarvikServer Info");
        EXPECT_EQ(field("NameEdit"), "My Mac");
        EXPECT_EQ(field("ServerEdit"), "TarvikServer 18.0");
        EXPECT_EQ(field("VersionEdit"), "18.0.7");
        EXPECT_EQ(field("PortEdit"), "5450");
        EXPECT_EQ(field("ScratchEdit"), launchedScratch);
        EXPECT_EQ(ControlOf<QPlainTextEdit>(form, "IPAddressMemo").toPlainText().toStdString(),
                  c.Memo);
    }
}

// Where the focus and the selection stand when the window opens.
struct OpeningState {
    std::string Focused;
    std::string Selected;
    bool operator==(const OpeningState&) const = default;
};

void PrintTo(const OpeningState& State, std::ostream* Out) {
    *Out << "focus on " << State.Focused << ", selected '" << State.Selected << "'";
}

// Opens the window as the program does, and as a window manager then activates it.
OpeningState OpenAndLook(TServerInfoForm& Form, const TAutoLaunchTarvikServer& Record) {
    Form.SetValues(Record);
    Form.show();
    QApplication::setActiveWindow(&Form);
    QWidget* focused = Form.focusWidget();
    auto* edit = qobject_cast<QLineEdit*>(focused);
    return {focused != nullptr ? focused->objectName().toStdString() : "",
            edit != nullptr ? edit->selectedText().toStdString() : ""};
}

TEST_F(DialogsTest, InfoWindowOpensAsOnItsFirstUseEachTime) {
    TAutoLaunchTarvikServer record;
    record.SetName("My Mac");
    record.SetServer("TarvikServer 18.0");
    TServerInfoForm form;
    const OpeningState first = OpenAndLook(form, record);
    EXPECT_EQ(first.Focused, "NameEdit");

    // The user moves on to the release, selects part of it and closes the window.
    QLineEdit& release = ControlOf<QLineEdit>(form, "ServerEdit");
    release.setFocus(Qt::TabFocusReason);
    release.setSelection(1, 3);
    form.close();
    QApplication::setActiveWindow(nullptr);

    EXPECT_EQ(OpenAndLook(form, record), first);
}

}  // namespace
}  // namespace dialogs_test

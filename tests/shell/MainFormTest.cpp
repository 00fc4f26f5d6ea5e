// The main form with the real registry, the real dialogs on Qt's offscreen platform and the
// substitute servers of the build: the menu it builds, the enabling rules, and every command.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AutoLaunch.h"
#include "AutoLaunchTesting.h"
#include "ManagerStrings.h"
#include "TarvikServerPopup.h"
#include "TerminationSignals.h"
#include "dialogs/ServerAdd.h"
#include "dialogs/ServerInfo.h"
#include "menulet/MenuletMac.h"
#include "menulet/QtStatusBarToolkit.h"
#include "menulet/testing/RecordingToolkit.h"
#include "support/Descendants.h"
#include "support/OwnServer.h"
#include "support/PinnedProcess.h"
#include "support/QtApplication.h"
#include "support/QtWidgets.h"
#include "support/ReportingLauncher.h"
#include "support/ReservedPort.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/Wait.h"
#include "ui/MessageDialogs.h"

namespace {

using AutoLaunch::TAutoLaunchTarvikServer;
using tarvik::shell::TMainForm;
using tarvik::ui::TMenuItem;
using test_support::ControlOf;
using test_support::Eventually;
using test_support::kEndLimit;
using test_support::PinnedProcess;
using test_support::WhenModalShown;

// Runs during static initialization, before main. The pointer itself is never read, so the
// attribute keeps the unused variable from raising a warning; the call is what counts.
[[maybe_unused]] auto* const gQtApplication = test_support::AddQtApplication();

// An empty value counts as unset: with an empty folder UseInstallDir would pass on "/", the root
// of the file system. The throw names the variable, so a wrongly started test run fails with its
// cause.
std::string BuildFolder(const char* Variable) {
    const char* value = std::getenv(Variable);
    if (value == nullptr || *value == '\0') {
        throw std::runtime_error(std::string(Variable) + " is not set");
    }
    return value;
}

// Sets the text in one step instead of sending keys, so the field's former content is replaced,
// not extended.
void TypeName(QDialog& Form, const std::string& Name) {
    ControlOf<QLineEdit>(Form, "NameEdit").setText(QString::fromStdString(Name));
}

// QAbstractButton::click does nothing on a disabled button, so a dialog that has disabled the
// button stays open.
void Click(QDialog& Form, const char* Button) {
    ControlOf<QPushButton>(Form, Button).click();
}

// Takes the direct children in menu order and does not descend into a server's own sub-items. A
// separator appears as "-", which the expected lists must contain.
std::vector<std::string> TextsOf(const tarvik::ui::TMenuItemList& Items) {
    std::vector<std::string> texts;
    for (int i = 0; i < Items.GetItemsCount(); ++i) {
        texts.push_back(Items.GetItems(i)->GetText());
    }
    return texts;
}

// Leaves out separators, unlike TextsOf, so an expected list names commands alone. A disabled
// command shows by its absence.
std::vector<std::string> EnabledTextsOf(const TMenuItem& Server) {
    std::vector<std::string> texts;
    for (int i = 0; i < Server.GetItemsCount(); ++i) {
        const TMenuItem& child = *Server.GetItems(i);
        if (!child.IsSeparator() && child.GetEnabled()) {
            texts.push_back(child.GetText());
        }
    }
    return texts;
}

// The tail of the popup, below the servers. Tests count from the end to find a command here: with
// two servers the menu has 6 items, so Add Server... is at 6 - 3 = 3 and Quit at 6 - 1 = 5.
const std::vector<std::string> kStaticTexts = {"-", "Add Server...", "-",
                                               "Quit TarvikServer Manager"};

// Drives the form as a user would, but through the menu items' handlers: Register or
// AddThroughDialog puts a server in the registry and the menu, Choose runs one of its commands,
// and OpenMenu refreshes what the form knows about its process. The registry belongs to the
// process, not to the fixture, so SetUp and TearDown both reset it. Dialogs records the messages
// that the form shows and supplies the queued yes/no answers.
class MainFormTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The registry is shared by the tests of this process; ending it and starting it again
        // drops records that an earlier test may have left.
        AutoLaunch::FinalizeAutoLaunch();
        AutoLaunch::InitializeAutoLaunch();
        UseInstallDir(BuildFolder("TOOLS_BIN_DIR"));
        AutoLaunch::testing::SetWaitLimit(test_support::kStartLimit);
        // After the install folder is set: the add form lists the installed releases once.
        AddForm = std::make_unique<tarvik::dialogs::TServerAddForm>(Dialogs);
        // The fixture owns both dialogs; the form receives references to them and needs them
        // before a command that opens a dialog is chosen.
        InfoForm = std::make_unique<tarvik::dialogs::TServerInfoForm>();
        Form.SetServerForms(*AddForm, *InfoForm);
    }
    void TearDown() override {
        // Runs before the fixture's members are destroyed, so the servers are stopped while their
        // scratch folders, the environment variables and the reserved port still exist.
        AutoLaunch::FinalizeAutoLaunch();
        AutoLaunch::InitializeAutoLaunch();
        AutoLaunch::testing::SetInstallDirOverride("");
        AutoLaunch::testing::RestoreDefaultWaitLimit();
    }

    // The override needs its trailing slash, since a launcher's name follows it directly: "/x/bin"
    // becomes "/x/bin/", and then "/x/bin/no_such_launcher". Tests also call this halfway, to make
    // later starts use a launcher of their own.
    static void UseInstallDir(const std::string& Folder) {
        AutoLaunch::testing::SetInstallDirOverride(Folder + "/");
    }

    // Index counts separators and servers too, so the position of a static item moves down by one
    // with each server added. The index is not checked here.
    TMenuItem& Popup(int Index) { return *Form.GetTarvikServerPopup().GetItems(Index); }
    // Finds the first top-level item with exactly this text. A missing item throws, because a
    // function that returns a reference cannot use gtest's ASSERT macros.
    TMenuItem& ItemOf(const std::string& Name) {
        tarvik::ui::TPopupMenu& popup = Form.GetTarvikServerPopup();
        for (int i = 0; i < popup.GetItemsCount(); ++i) {
            if (popup.GetItems(i)->GetText() == Name) {
                return *popup.GetItems(i);
            }
        }
        throw std::runtime_error("no menu item " + Name);
    }
    // Index is one of TMainForm's si constants, which are positions in the server's sub-menu; the
    // separator has a position as well.
    TMenuItem& SubItem(const std::string& Name, int Index) { return *ItemOf(Name).GetItems(Index); }
    // Calls the handler directly and does not look at the enabled flag. Tests rely on this to
    // choose commands that the menu would not offer, such as Stop for a dead server or Get Info
    // for one that is not running.
    void Choose(const std::string& Name, int Index) {
        TMenuItem& item = SubItem(Name, Index);
        item.GetOnClick()(item);
    }
    // Does what opening the menu sets off: it fires the enter handler of the top-level items that
    // have one. The enabled flags, and the process id of a server just started, are up to date
    // only after this, so tests call it before they look at either.
    void OpenMenu() {
        tarvik::ui::TPopupMenu& popup = Form.GetTarvikServerPopup();
        for (int i = 0; i < popup.GetItemsCount(); ++i) {
            TMenuItem& item = *popup.GetItems(i);
            if (item.GetOnEnter()) {
                item.GetOnEnter()(item);
            }
        }
    }

    // Adds a server through the Add Server... command and its dialog.
    void AddThroughDialog(const std::string& Name) {
        // Has to be arranged before the command is chosen, because the command shows the dialog
        // modally and the step must act while it is open.
        WhenModalShown([Name](QDialog& Dialog) {
            TypeName(Dialog, Name);
            Click(Dialog, "SaveButton");
        });
        // Counted from the end, as servers stand above the static items: with no server this is 4
        // - 3 = 1, with one server 5 - 3 = 2.
        Popup(Form.GetTarvikServerPopup().GetItemsCount() - 3)
            .GetOnClick()(Popup(Form.GetTarvikServerPopup().GetItemsCount() - 3));
    }

    // A registered server of the 18.0 release with a port and scratch folder of its own, in the
    // menu as the Add command puts it there.
    TAutoLaunchTarvikServer& Register(const std::string& Name) {
        auto record = std::make_unique<TAutoLaunchTarvikServer>();
        record->SetName(Name);
        record->SetServer("TarvikServer 18.0");
        record->SetLauncher("tarvikserver_launcher");
        // Registered servers share this one port, so two of them cannot run side by side. Tests
        // stop one before they start the next, or use the clash to make a start fail.
        record->SetPort(Port.Port());
        record->SetScratchDir((Root / "scratch" / Name).string());
        // Taken before the move, which leaves the pointer null. The object itself stays where it
        // is, so the reference remains good for as long as the registry keeps the record.
        TAutoLaunchTarvikServer& result = *record;
        AutoLaunch::AddAutoLaunchTarvikServer(Name, std::move(record));
        // The count already includes the new record, so the first server passes 1.
        Form.AddServerItem(Name, AutoLaunch::GetAutoLaunchTarvikServerCount());
        return result;
    }

    // Started through its menu; opening the menu then learns its process ids.
    TAutoLaunchTarvikServer& RegisterRunning(const std::string& Name) {
        TAutoLaunchTarvikServer& record = Register(Name);
        Choose(Name, TMainForm::siStart);
        OpenMenu();
        if (record.GetPid() <= 0) {
            throw std::runtime_error("no running server: " + Dialogs.GetLog().back());
        }
        return record;
    }

    // Meant for the text of failed assertions, where the log may well be empty; calling back() on
    // an empty vector would be undefined.
    std::string LastShown() const {
        return Dialogs.GetLog().empty() ? "" : Dialogs.GetLog().back();
    }

    // Waits up to kEndLimit, so false means that the process was still there at the limit. Callers
    // save the id before they stop or remove the server, since the record may afterwards be gone.
    static bool Ended(int Pid) {
        test_support::PinnedProcess process(Pid);
        return Eventually([&] { return process.Ended(); }, kEndLimit);
    }

    // First, so that it ends last: after the registry's end has stopped the servers.
    test_support::SubreaperScope Descendants;
    // Members are built in this order and destroyed in reverse: Home reads Root in its
    // initializer, and the environment has to be in place before Form is built.
    test_support::TempDir Root{"shell-test"};
    test_support::ScopedEnv Sysroot{"TARVIK_SYSROOT", BuildFolder("TOOLS_SYSROOT_DIR")};
    test_support::ScopedEnv Home{"HOME", (Root / "home").string()};
    test_support::ReservedPort Port;
    // Declared before Form, which keeps using it through the reference it is given.
    tarvik::ui::TScriptedMessageDialogs Dialogs;
    TMainForm Form{Dialogs};
    // Pointers, because these dialogs can be built only in SetUp, once the install folder is
    // known.
    std::unique_ptr<tarvik::dialogs::TServerAddForm> AddForm;
    std::unique_ptr<tarvik::dialogs::TServerInfoForm> InfoForm;
};

TEST_F(MainFormTest, ServersStandAboveTheStaticItemsInTheOrderAdded) {
    EXPECT_EQ(TextsOf(Form.GetTarvikServerPopup()), kStaticTexts);
    EXPECT_EQ(Form.GetCaption(), "MainForm");

    AddThroughDialog("A");
    AddThroughDialog("B");
    std::vector<std::string> expected = {"A", "B"};
    expected.insert(expected.end(), kStaticTexts.begin(), kStaticTexts.end());
    EXPECT_EQ(TextsOf(Form.GetTarvikServerPopup()), expected);
    EXPECT_EQ(AutoLaunch::GetAutoLaunchTarvikServerCount(), 2);
    EXPECT_EQ(TextsOf(ItemOf("A")),
              (std::vector<std::string>{"Start", "Stop", "Reset", "-", "Get Info", "Edit...",
                                        "Remove Server"}));
    EXPECT_EQ(SubItem("A", TMainForm::siSeparator).GetStyleName(), "menuseparatorstyle");
    // The add form's defaults: the newest installed release, not started.
    TAutoLaunchTarvikServer* added = AutoLaunch::GetAutoLaunchTarvikServer("A");
    // Asserted rather than expected: the next lines use the pointer.
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->GetLauncher(), "tarvikserver_launcher");
    EXPECT_FALSE(added->GetStarted());

    // Removing the first server and adding another shows that the new item goes below the
    // remaining servers and not into the freed place.
    Choose("A", TMainForm::siRemove);
    AddThroughDialog("C");
    expected = {"B", "C"};
    expected.insert(expected.end(), kStaticTexts.begin(), kStaticTexts.end());
    EXPECT_EQ(TextsOf(Form.GetTarvikServerPopup()), expected);
    EXPECT_EQ(AutoLaunch::GetAutoLaunchTarvikServer("A"), nullptr);
}

// Window managers show it in title bars and window switchers; a wide tray takes the 48 px drawing.
TEST_F(MainFormTest, EveryWindowCarriesTheProgramsIconInBothSizes) {
    EXPECT_EQ(QApplication::windowIcon().availableSizes(), (QList<QSize>{{22, 22}, {48, 48}}));
}

// The menulet loads the program's 22 px drawings; a 44 px tray must still get the 48 px ones.
TEST_F(MainFormTest, TheTrayIconCarriesTheLargeDrawingsOfBothImages) {
    // This fixture sets no toolkit override, so the casts find the Qt toolkit behind the menulet;
    // they reach the real tray icon, which the common interface does not give.
    auto* cocoa = dynamic_cast<tarvik::menulet::TMenuletCocoa*>(
        Form.GetTarvikServerMenulet().GetPlatformMenulet());
    ASSERT_NE(cocoa, nullptr);
    auto* kit = dynamic_cast<tarvik::menulet::TQtStatusBarToolkit*>(&cocoa->GetToolkit());
    ASSERT_NE(kit, nullptr);
    QSystemTrayIcon* tray = kit->TrayIconOf(cocoa->GetStatusItem());
    ASSERT_NE(tray, nullptr);
    const QList<QSize> bothSizes{{22, 22}, {48, 48}};
    EXPECT_EQ(tray->icon().availableSizes(), bothSizes);
    // Compared as images because QImage compares pixels, while QIcon and QPixmap have no equality
    // operator.
    const QImage normal = tray->icon().pixmap(QSize(48, 48)).toImage();
    QMenu* menu = tray->contextMenu();
    ASSERT_NE(menu, nullptr);
    // Emitting the signals by hand runs the connected handlers without opening a menu window.
    emit menu->aboutToShow();  // the highlighted image stands in while the menu is open
    EXPECT_NE(tray->icon().pixmap(QSize(48, 48)).toImage(), normal);
    EXPECT_EQ(tray->icon().availableSizes(), bothSizes);
    emit menu->aboutToHide();
}

TEST_F(MainFormTest, CancelledAddChangesNothing) {
    WhenModalShown([](QDialog& Dialog) {
        TypeName(Dialog, "Never");
        Click(Dialog, "CancelButton");
    });
    // With no server registered the Add command is at index 1, after the first separator.
    Popup(1).GetOnClick()(Popup(1));
    EXPECT_EQ(TextsOf(Form.GetTarvikServerPopup()), kStaticTexts);
    EXPECT_EQ(AutoLaunch::GetAutoLaunchTarvikServerCount(), 0);
}

// Takes a server through three states: idle offers Start but not Stop, running offers Stop but not
// Start, and busy offers neither, nor Remove Server. Since Register alone does not refresh the
// flags, the first check sees them as a new item has them.
TEST_F(MainFormTest, OpeningTheMenuEnablesWhatTheServerStateAllows) {
    Register("Idle");
    EXPECT_EQ(EnabledTextsOf(ItemOf("Idle")),
              (std::vector<std::string>{"Start", "Stop", "Reset", "Get Info", "Edit...",
                                        "Remove Server"}))
        << "a new item starts with every sub-item enabled";
    RegisterRunning("Running");
    OpenMenu();
    EXPECT_EQ(EnabledTextsOf(ItemOf("Idle")),
              (std::vector<std::string>{"Start", "Edit...", "Remove Server"}));
    EXPECT_EQ(EnabledTextsOf(ItemOf("Running")),
              (std::vector<std::string>{"Stop", "Reset", "Get Info", "Edit...", "Remove Server"}));

    // Started, but its info file holds no process id: busy.
    const test_support::TempDir install("shell-install");
    test_support::WriteReportingLauncher(install / "tarvikserver_launcher");
    // Affects launches from here on; the server already running came from the former folder.
    UseInstallDir(install.path().string());
    Register("Busy");
    Choose("Busy", TMainForm::siStart);
    OpenMenu();
    EXPECT_EQ(EnabledTextsOf(ItemOf("Busy")), (std::vector<std::string>{"Edit..."}));
    EXPECT_TRUE(Dialogs.GetLog().empty());
}

TEST_F(MainFormTest, AFailedStartShowsTheRecordsMessage) {
    TAutoLaunchTarvikServer& record = Register("Lost");
    // Changed after the record was registered: the launcher is looked up at the start, not when
    // the server is added.
    record.SetLauncher("no_such_launcher");
    Choose("Lost", TMainForm::siStart);
    const std::string expected =
        "error: Could not find program, '" + BuildFolder("TOOLS_BIN_DIR") + "/no_such_launcher'";
    EXPECT_EQ(Dialogs.GetLog(), std::vector<std::string>{expected});
}

TEST_F(MainFormTest, CommandsReachTheRunningServer) {
    TAutoLaunchTarvikServer& record = RegisterRunning("My Mac");
    const int pid = record.GetPid();

    std::vector<std::string> shown;
    // The fields are copied while the dialog is open and compared after it has closed. Rejecting
    // it ends the modal loop, so that Choose can return.
    WhenModalShown([&shown](QDialog& Dialog) {
        shown = {Dialog.windowTitle().toStdString(),
                 ControlOf<QLineEdit>(Dialog, "NameEdit").text().toStdString(),
                 ControlOf<QLineEdit>(Dialog, "PortEdit").text().toStdString()};
        Dialog.reject();
    });
    Choose("My Mac", TMainForm::siGetInfo);
    EXPECT_EQ(shown, (std::vector<std::string>{"TarvikServer Info", "My Mac",
                                               std::to_string(Port.Port())}));

    Choose("My Mac", TMainForm::siStop);
    EXPECT_TRUE(Ended(pid)) << "the server " << pid << " did not end";
    EXPECT_FALSE(record.GetStarted());
    OpenMenu();
    EXPECT_EQ(EnabledTextsOf(ItemOf("My Mac")),
              (std::vector<std::string>{"Start", "Edit...", "Remove Server"}));
}

// A long name and a long folder show from their start, not their end.
TEST_F(MainFormTest, TheInfoWindowShowsLongFieldsFromTheirStart) {
    // The two folder names and this name stay below 255 bytes, the usual limit for one path
    // component, while being far wider than an edit field.
    const std::string name = "Lab Mac " + std::string(200, 'n');
    TAutoLaunchTarvikServer& record = Register(name);
    record.SetScratchDir(
        (Root / "scratch" / std::string(200, 's') / std::string(200, 't')).string());
    Choose(name, TMainForm::siStart);
    OpenMenu();
    // Get Info shows no window for a server that is not running, so without a process id the step
    // below would have no dialog to act on.
    ASSERT_GT(record.GetPid(), 0) << LastShown();
    std::vector<std::pair<std::string, int>> positions;
    WhenModalShown([&positions](QDialog& Dialog) {
        for (const char* field : {"NameEdit", "ScratchEdit"}) {
            const QLineEdit& edit = ControlOf<QLineEdit>(Dialog, field);
            // A QLineEdit scrolls to keep its cursor visible, and setText leaves the cursor at the
            // end. Position 0 therefore means that the start of the text is in view.
            positions.emplace_back(field, edit.cursorPosition());
        }
        Dialog.reject();
    });
    Choose(name, TMainForm::siGetInfo);
    EXPECT_EQ(positions,
              (std::vector<std::pair<std::string, int>>{{"NameEdit", 0}, {"ScratchEdit", 0}}));
    Choose(name, TMainForm::siStop);
}

TEST_F(MainFormTest, GetInfoOfAServerThatIsNotRunningShowsNothing) {
    Register("Idle");
    bool shown = false;
    // If a window does open, its own event loop runs this timer, which notes the window and closes
    // it, so the test fails instead of hanging.
    QTimer::singleShot(0, [&shown] {
        if (QWidget* window = QApplication::activeModalWidget()) {
            shown = true;
            window->close();
        }
    });
    Choose("Idle", TMainForm::siGetInfo);
    // Without a window nothing has run the timer yet. It must fire before the test returns,
    // because it refers to a local variable.
    QApplication::processEvents();
    EXPECT_FALSE(shown);
}

TEST_F(MainFormTest, RemovingARunningServerStopsItAndDropsItsItem) {
    // Keeps the number and not the record, which the removal takes out of the registry.
    const int pid = RegisterRunning("Gone").GetPid();
    Register("Kept");
    Choose("Gone", TMainForm::siRemove);
    EXPECT_TRUE(Ended(pid)) << "the server " << pid << " did not end";
    std::vector<std::string> expected = {"Kept"};
    expected.insert(expected.end(), kStaticTexts.begin(), kStaticTexts.end());
    EXPECT_EQ(TextsOf(Form.GetTarvikServerPopup()), expected);
    EXPECT_EQ(AutoLaunch::GetAutoLaunchTarvikServer("Gone"), nullptr);
}

TEST_F(MainFormTest, AnEditedStoppedServerStartsWithItsNewPort) {
    TAutoLaunchTarvikServer& record = Register("Edited");
    // Reserved separately from the fixture's port, so the check cannot pass with the old value.
    const test_support::ReservedPort newPort;
    WhenModalShown([&newPort](QDialog& Dialog) {
        ControlOf<QLineEdit>(Dialog, "PortEdit").setText(QString::number(newPort.Port()));
        Click(Dialog, "SaveButton");
    });
    Choose("Edited", TMainForm::siEdit);
    EXPECT_TRUE(Dialogs.GetLog().empty()) << "a stopped server is not offered a restart";
    EXPECT_EQ(record.GetPort(), newPort.Port());

    Choose("Edited", TMainForm::siStart);
    OpenMenu();
    // The launched port is the one the start really used, as opposed to the one set in the record,
    // which was checked above.
    EXPECT_EQ(record.GetLaunchedPort(), newPort.Port());
    const int pid = record.GetPid();
    Choose("Edited", TMainForm::siStop);
    EXPECT_TRUE(Ended(pid)) << "the server " << pid << " did not end";
}

TEST_F(MainFormTest, EditWithRestartStartsTheServerWithTheNewSettings) {
    TAutoLaunchTarvikServer& record = RegisterRunning("Moved");
    const int oldPid = record.GetPid();
    const std::string folder = (Root / "new scratch").string();
    // Answers yes to the restart question; it has to be queued before the command that asks it.
    Dialogs.QueueYesNo(true);
    WhenModalShown([&folder](QDialog& Dialog) {
        ControlOf<QLineEdit>(Dialog, "ScratchEdit").setText(QString::fromStdString(folder));
        Click(Dialog, "SaveButton");
    });
    Choose("Moved", TMainForm::siEdit);
    EXPECT_TRUE(Ended(oldPid)) << "the server " << oldPid << " did not end";
    // The file in the new folder shows that the restart used the edited setting, which a mere new
    // process would not prove.
    EXPECT_TRUE(
        std::filesystem::exists(AutoLaunch::FormAutoLaunchPath(folder, record.GetAutoLaunchId())));
    EXPECT_TRUE(record.GetStarted());
    ASSERT_EQ(Dialogs.GetLog().size(), 1u);
    // A search with rfind from position 0 can match only at the start, so this tests for a prefix
    // and leaves the rest of the text open.
    EXPECT_EQ(Dialogs.GetLog()[0].rfind("question: TarvikServer settings have been changed", 0),
              0u);
    OpenMenu();
    EXPECT_NE(record.GetPid(), -1);
}

TEST_F(MainFormTest, QuitStopsRunningServersAndEndsTheEventLoop) {
    const int pid = RegisterRunning("Busy Bee").GetPid();
    // Queued so that Quit runs inside exec(): asking an event loop to end before it has started
    // has no effect.
    QTimer::singleShot(0, [this] {
        Popup(Form.GetTarvikServerPopup().GetItemsCount() - 1)
            .GetOnClick()(Popup(Form.GetTarvikServerPopup().GetItemsCount() - 1));
    });
    const test_support::EventLoopLimit limit("Quit");
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(Ended(pid)) << "the server " << pid << " did not end";
}

// Started through the menu, no menu opened since: the ids are known. The folder and the port
// are then changed without a restart: the server the record holds still runs where the record no
// longer looks, so the menu still offers what a running server offers, and Quit ends it.
TEST_F(MainFormTest, AnEditWithoutRestartKeepsTheServerRunning) {
    // Register and Start are used apart because RegisterRunning would open the menu, and this test
    // needs the id to be known without that.
    TAutoLaunchTarvikServer& record = Register("Moved");
    Choose("Moved", TMainForm::siStart);
    // Held from before the edit, so the checks follow this very process whatever the record says
    // later.
    const PinnedProcess oldServer(record.GetPid());
    ASSERT_GT(oldServer.Pid(), 0) << LastShown();
    const test_support::ReservedPort newPort;
    const std::string folder = (Root / "new scratch").string();
    Dialogs.QueueYesNo(false);
    WhenModalShown([&](QDialog& Dialog) {
        ControlOf<QLineEdit>(Dialog, "ScratchEdit").setText(QString::fromStdString(folder));
        ControlOf<QLineEdit>(Dialog, "PortEdit").setText(QString::number(newPort.Port()));
        Click(Dialog, "SaveButton");
    });
    Choose("Moved", TMainForm::siEdit);
    OpenMenu();
    EXPECT_EQ(EnabledTextsOf(ItemOf("Moved")),
              (std::vector<std::string>{"Stop", "Reset", "Get Info", "Edit...", "Remove Server"}));
    // Still the old process: declining the restart must neither stop it nor make the record forget
    // it.
    EXPECT_EQ(record.GetPid(), oldServer.Pid());
    EXPECT_FALSE(oldServer.Ended());

    QTimer::singleShot(0, [this] {
        Popup(Form.GetTarvikServerPopup().GetItemsCount() - 1)
            .GetOnClick()(Popup(Form.GetTarvikServerPopup().GetItemsCount() - 1));
    });
    const test_support::EventLoopLimit limit("Quit");
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(Eventually([&] { return oldServer.Ended(); }, kEndLimit))
        << "the server " << oldServer.Pid() << " of the old folder did not end";
}

// A server killed outright keeps its file: the menu offers Start, Stop sends nothing and does not
// wait, and a new start runs a new server instead of taking the dead one's file.
TEST_F(MainFormTest, AServerKilledWithoutRemovingItsFileCanBeStartedAgain) {
    TAutoLaunchTarvikServer& record = RegisterRunning("Killed");
    std::unique_ptr<PinnedProcess> pinned;
    ASSERT_TRUE(test_support::PinServerOf(record, pinned));
    const PinnedProcess& killed = *pinned;
    // Killed from outside the form, so the record still counts the server as started and its file
    // remains.
    killed.Kill();
    ASSERT_TRUE(Eventually([&] { return killed.Ended(); }, kEndLimit))
        << "the killed server " << killed.Pid() << " did not end";
    OpenMenu();
    EXPECT_EQ(EnabledTextsOf(ItemOf("Killed")),
              (std::vector<std::string>{"Start", "Edit...", "Remove Server"}));

    std::vector<int> signalled;
    int waits = 0;
    // The observers write to local variables, so they are removed right after the one Stop they
    // watch; the later Stop does send a signal, which must not be counted.
    AutoLaunch::testing::SetSignalObserver([&](int Pid, int) { signalled.push_back(Pid); });
    AutoLaunch::testing::SetWaitObserver([&](bool, bool) { ++waits; });
    Choose("Killed", TMainForm::siStop);
    AutoLaunch::testing::SetSignalObserver({});
    AutoLaunch::testing::SetWaitObserver({});
    EXPECT_TRUE(signalled.empty());
    EXPECT_EQ(waits, 0);

    Choose("Killed", TMainForm::siStart);
    ASSERT_TRUE(record.GetStarted()) << LastShown();
    EXPECT_NE(record.GetPid(), killed.Pid());
    std::unique_ptr<PinnedProcess> server;
    // Pins the new server before it is stopped, so its end can be told from that of the killed
    // one.
    ASSERT_TRUE(test_support::PinServerOf(record, server)) << "the new start's server";
    Choose("Killed", TMainForm::siStop);
    EXPECT_TRUE(Eventually([&] { return server->Ended(); }, kEndLimit))
        << "the stopped server " << server->Pid() << " did not end";
    EXPECT_TRUE(Dialogs.GetLog().empty());
}

// The port is held by another server: the box says why, from the server's own words. While the
// start waits the form keeps handling events (a timer runs) under a busy cursor, and a menu
// command then is ignored.
TEST_F(MainFormTest, AFailedStartShowsWhyAndTheWaitIgnoresCommands) {
    // Holder occupies the fixture's port, and Taken is registered with the same one, so its start
    // cannot succeed.
    const int holder = RegisterRunning("Holder").GetPid();
    Register("Taken");
    AutoLaunch::testing::SetWaitLimit(std::chrono::seconds(8));  // meant to run out
    std::optional<Qt::CursorShape> cursorDuringWait;
    // Fires while the start below is waiting, because that wait handles events. It notes the
    // cursor and then tries to stop Holder, a command that would work at another time.
    QTimer::singleShot(0, [&] {
        const QCursor* cursor = QGuiApplication::overrideCursor();
        cursorDuringWait = cursor != nullptr ? cursor->shape() : Qt::ArrowCursor;
        Choose("Holder", TMainForm::siStop);
    });
    Choose("Taken", TMainForm::siStart);
    EXPECT_EQ(cursorDuringWait, std::optional<Qt::CursorShape>(Qt::WaitCursor));
    // Null means that no override cursor is left, so the busy cursor was taken back although the
    // start failed.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(PinnedProcess(holder).Ended()) << "the Stop chosen during the wait was obeyed";
    // Two entries in this order: the short error, then the details with the server's own reason.
    ASSERT_EQ(Dialogs.GetLog().size(), 2u);
    EXPECT_EQ(Dialogs.GetLog()[0], "error: Unable to start TarvikServer: Taken");
    EXPECT_EQ(Dialogs.GetLog()[1].rfind("details: ", 0), 0u);
    const std::string reason = "port " + std::to_string(Port.Port()) + " is already in use";
    EXPECT_NE(Dialogs.GetLog()[1].find(reason), std::string::npos) << Dialogs.GetLog()[1];
}

// Made before the form, so that the form's status item lives in a recording toolkit.
struct RecordingTray {
    // Kit is declared further down, but its default initializer still runs before this body, so
    // the override receives a finished toolkit.
    RecordingTray() { tarvik::menulet::SetToolkitOverride(Kit); }
    ~RecordingTray() { tarvik::menulet::SetToolkitOverride(nullptr); }
    std::shared_ptr<tarvik::menulet::TRecordingToolkit> Kit =
        std::make_shared<tarvik::menulet::TRecordingToolkit>();
};

// Base classes are built in the order listed, so RecordingTray must come first: its override has
// to be set before MainFormTest builds the form. It is also destroyed last, after the form has
// gone.
class MainFormNotificationTest : private RecordingTray, public MainFormTest {
  protected:
    size_t Notifications() const { return Kit->CountCalls("showMessage:"); }
    using RecordingTray::Kit;
};

TEST_F(MainFormNotificationTest, AServerThatEndsWithoutAStopIsToldOnce) {
    const PinnedProcess stopped(RegisterRunning("Stopped").GetPid());
    Choose("Stopped", TMainForm::siStop);
    ASSERT_TRUE(Eventually([&] { return stopped.Ended(); }, kEndLimit))
        << "the stopped server " << stopped.Pid() << " did not end";
    TAutoLaunchTarvikServer& crashed = RegisterRunning("Crashed");  // on the port given up
    std::unique_ptr<PinnedProcess> killed;
    ASSERT_TRUE(test_support::PinServerOf(crashed, killed));
    killed->Kill();
    // The form's own check runs every second.
    EXPECT_TRUE(Eventually(
        [&] {
            // The test runs no event loop of its own, so the form's timer can fire only here.
            QApplication::processEvents();
            return Notifications() > 0;
        },
        kEndLimit))
        << "no notice of the killed server " << killed->Pid();
    // An extra check by hand must not report the same end again. The count of one also shows that
    // the server stopped through the menu caused no notice.
    Form.CheckEndedServers();
    EXPECT_EQ(Notifications(), 1u);
    const std::vector<std::string>& log = Kit->Log();
    const auto shown = std::find_if(log.begin(), log.end(), [](const std::string& Line) {
        return Line.rfind("showMessage:", 0) == 0;
    });
    ASSERT_NE(shown, log.end());
    EXPECT_NE(shown->find("TarvikServer Crashed has ended"), std::string::npos) << *shown;
    // The last line that its launch wrote to standard error (the launcher's shell may say
    // "Killed"), else a text that says there was none.
    const std::string output = crashed.GetErrorOutput();
    // For "one\ntwo\nthree" the last line break is at 7, so the text from 8 is "three". Without a
    // line break rfind gives npos, and npos + 1 wraps to 0, which takes the whole output, even an
    // empty one.
    const std::string lastLine = output.substr(output.rfind('\n') + 1);
    const std::string text = lastLine.empty() ? "It wrote no error message." : lastLine;
    EXPECT_NE(shown->find("\"" + text + "\""), std::string::npos) << *shown;
    OpenMenu();
    EXPECT_EQ(EnabledTextsOf(ItemOf("Crashed")),
              (std::vector<std::string>{"Start", "Edit...", "Remove Server"}));
}

// The notice names the server in its title, its name shortened when long, and gives the last
// line that the launch wrote to standard error as its text, each in its own field.
TEST_F(MainFormNotificationTest, TheNoticeTitleNamesTheServerAndItsTextIsTheLastErrorLine) {
    // 10 + 180 + 11 = 201 characters. The expected title keeps 20 from the start and 19 from the
    // end, which makes 40 with the ellipsis.
    const std::string longName = "Build Mac " + std::string(180, 'x') + " of the lab";
    const struct {
        std::string Name;
        std::string Title;
    } cases[] = {
        {"Three", "TarvikServer Three has ended"},
        {longName, "TarvikServer Build Mac xxxxxxxxxx\u2026xxxxxxxx of the lab has ended"},
    };
    const test_support::TempDir install("shell-three-lines");
    test_support::WriteLauncher(install / "tarvikserver_launcher",
                                test_support::kThreeErrorLinesLauncher);
    UseInstallDir(install.path().string());
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Name.substr(0, 20));
        TAutoLaunchTarvikServer& record = RegisterRunning(test.Name);
        std::unique_ptr<PinnedProcess> server;
        ASSERT_TRUE(test_support::PinServerOf(record, server));
        // The kill has to wait for the complete output, or the notice could quote "two" as the
        // last line.
        ASSERT_TRUE(
            Eventually([&] { return record.GetErrorOutput() == "one\ntwo\nthree"; }, kEndLimit))
            << "the launch's error output: " << record.GetErrorOutput();
        // The toolkit keeps the messages of the earlier case, so the wait looks for growth and not
        // for a first message.
        const size_t before = Kit->Messages().size();
        server->Kill();
        ASSERT_TRUE(Eventually(
            [&] {
                QApplication::processEvents();
                return Kit->Messages().size() > before;
            },
            kEndLimit))
            << "no notice of the server's end";
        EXPECT_EQ(Kit->Messages().back(),
                  (tarvik::menulet::TRecordingToolkit::TMessage{test.Title, "three"}));
    }
}

// A notice's server name is cut by characters, never inside one, keeping its start and its end.
TEST(ShortenInMiddleTest, KeepsStartAndEndWholeCharactersAndTheLimit) {
    const struct {
        std::string Text;
        size_t Limit;
        std::string Shortened;
    } cases[] = {
        {"My Mac", 6, "My Mac"},
        {"My Mac 2", 6, "My \u2026 2"},
        {"\u00e9t\u00e9 \u00e0 la plage", 5, "\u00e9t\u2026ge"},
        {"\U0001F34F\U0001F34E\U0001F350\U0001F34A", 3, "\U0001F34F\u2026\U0001F34A"},
        {"abc", 1, "\u2026"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(ManagerStrings::ShortenInMiddle(test.Text, test.Limit), test.Shortened)
            << test.Text << " to " << test.Limit;
    }
}

// The parameter is the number of the signal to raise.
class TerminationSignalsTest : public ::testing::TestWithParam<int> {};

TEST_P(TerminationSignalsTest, EndsTheEventLoopAndGivesTheSignalBack) {
    {
        // The inner block ends the watch before the handler is examined. Exit code 7 tells the
        // callback's exit from an ordinary end of the loop, which gives 0.
        tarvik::shell::TTerminationSignals watch([] { QCoreApplication::exit(7); });
        // Raised from a timer, so the signal arrives while exec() is running.
        QTimer::singleShot(0, [] { raise(GetParam()); });
        const test_support::EventLoopLimit limit(sigabbrev_np(GetParam()));
        EXPECT_EQ(QApplication::exec(), 7);
    }
    // The struct keyword is needed because the function sigaction hides the type of the same name.
    // With a null new action the call below only reads the current one.
    struct sigaction action {};
    sigaction(GetParam(), nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
}

// The abbreviations, such as "TERM", serve as test name suffixes; gtest accepts only letters,
// digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignalsTest,
                         ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& Info) { return std::string(sigabbrev_np(Info.param)); });

}  // namespace

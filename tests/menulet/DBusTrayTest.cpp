// The component on a D-Bus tray: a StatusNotifierItem that the test host reads and drives over a
// private session bus, as KDE Plasma, GNOME's AppIndicator extension or waybar do. Qt picks the
// tray kind once per process, at its first icon, so the bus, the watcher and an X server (Qt's
// D-Bus tray lives in its xcb platform) are up before the QApplication.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDialog>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <algorithm>
#include <functional>
#include <stdexcept>

#include "QtTrayFixture.h"
#include "TrayHost.h"
#include "menulet/QtTrayHost.h"
#include "support/TempDir.h"
#include "ui/ErrorReport.h"

namespace tarvik::menulet::testing {
namespace {

constexpr char kHostConnection[] = "tray-host";

class DBusTrayEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        FFolder = std::make_unique<test_support::TempDir>("dbus-tray");
        FDisplay = std::make_unique<TReadyChild>(
            "Xvfb",
            QStringList{"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"});
        ASSERT_FALSE(FDisplay->FirstLine().isEmpty()) << "Xvfb did not start";
        FBus = StartSessionBus(FFolder->path().string());
        ASSERT_FALSE(FBus->FirstLine().isEmpty()) << "dbus-daemon did not start";
        setenv("DISPLAY", (":" + FDisplay->FirstLine()).toUtf8().constData(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", FBus->FirstLine().toUtf8().constData(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        std::filesystem::create_directory(*FFolder / "runtime");
        std::filesystem::permissions(*FFolder / "runtime", std::filesystem::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", (*FFolder / "runtime").c_str(), 1);
        FWatcher = std::make_unique<TReadyChild>(
            QString::fromUtf8(getenv("TOOLS_TEST_BIN_DIR")) + "/tray_host", QStringList{"watch"});
        ASSERT_EQ(FWatcher->FirstLine(), "ready");
        FApp = std::make_unique<QApplication>(FArgc, FArgv);
        QDBusConnection::connectToBus(FBus->FirstLine(), kHostConnection);
    }

    void TearDown() override {
        QDBusConnection::disconnectFromBus(kHostConnection);
        FApp.reset();
        FWatcher.reset();
        FBus.reset();
        FDisplay.reset();
        FFolder.reset();
    }

  private:
    int FArgc = 1;
    char FName[16] = "dbus_tray_test";
    char* FArgv[2] = {FName, nullptr};
    std::unique_ptr<test_support::TempDir> FFolder;
    std::unique_ptr<TReadyChild> FDisplay;
    std::unique_ptr<TReadyChild> FBus;
    std::unique_ptr<TReadyChild> FWatcher;
    std::unique_ptr<QApplication> FApp;
};

[[maybe_unused]] auto* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new DBusTrayEnvironment);

class DBusTrayTest : public QtTrayFixture {
  protected:
    void SetUp() override {
        QtTrayFixture::SetUp();
        ASSERT_TRUE(Host.WaitForItem()) << "the icon did not register with the watcher";
    }

    void TearDown() override { ui::SetErrorHandler(nullptr); }

    std::string Shown() {
        const std::optional<TLayoutNode> layout = Host.GetLayout();
        return layout ? DumpShown(*layout) : "no layout";
    }

    int IdOf(const QString& Path) {
        const std::optional<TLayoutNode> layout = Host.GetLayout();
        const TLayoutNode* node = layout ? layout->Find(Path) : nullptr;
        return node != nullptr ? node->Id : -1;
    }

    void Click(const QString& Path) {
        const int id = IdOf(Path);
        ASSERT_GE(id, 0) << Path.toStdString();
        Host.SendEvent(id, "clicked");
    }

    // Counts the item's clicks.
    int& CountClicks(ui::TMenuItem& Item) {
        Item.SetOnClick([this](ui::TMenuItem&) { ++Clicks; });
        return Clicks;
    }

    // Lets whatever the host's calls started run to its end.
    static void Settle() {
        int rounds = 0;
        RunEventsUntil([&rounds] { return ++rounds > 10; });
    }

    TTrayHostClient Host{QDBusConnection(kHostConnection)};
    int Clicks = 0;
};

TEST_F(DBusTrayTest, TheItemIsAStatusNotifierItemWithTheIconAndTooltip) {
    EXPECT_TRUE(Kit->IsOnDBusTray(Cocoa->GetStatusItem()));
    EXPECT_TRUE(Kit->IsRefreshActive());
    EXPECT_EQ(Host.ItemProperty("Status").toString(), "Active");
    EXPECT_FALSE(Host.IconBytes().isEmpty());
    EXPECT_EQ(Host.ToolTipTitle(), "TarvikServer Manager");
}

// A panel that draws icons of the theme at its own size and style finds the program's by its
// name; one that has no such icon draws the pixels.
TEST_F(DBusTrayTest, TheIconComesByItsThemeNameAsWellAsByItsPixels) {
    QImage blank(22, 22, QImage::Format_ARGB32);
    blank.fill(Qt::transparent);
    SetIconDrawings({NamedIcon("org.example.test-icon", QIcon(QPixmap::fromImage(blank)))});
    ui::TBitmap normal(22, 22);
    Menulet->SetBitmap(&normal);
    const bool named = RunEventsUntil(
        [this] { return Host.ItemProperty("IconName").toString() == "org.example.test-icon"; });
    SetIconDrawings({});
    EXPECT_TRUE(named) << "IconName: " << Host.ItemProperty("IconName").toString().toStdString();
    EXPECT_FALSE(Host.IconBytes().isEmpty());
}

TEST_F(DBusTrayTest, TheHostShowsWhatTheModelSays) {
    for (const TMenuShape& shape : ShownMenuShapes()) {
        SCOPED_TRACE(shape.Name);
        ui::TPopupMenu popup;
        shape.Build(popup);
        Menulet->SetPopupMenu(&popup);
        Host.AboutToShow(0);
        EXPECT_EQ(Shown(), shape.Shown);
    }
    Menulet->SetPopupMenu(&Popup);
}

// A host may never call AboutToShow; then the periodic update keeps the flags right.
TEST_F(DBusTrayTest, EnabledFlagsFollowTheModelOnAboutToShowAndOnThePeriodicUpdate) {
    bool started = false;
    int entered = 0;
    Server1->SetOnEnter([&](ui::TMenuItem& Sender) {
        ++entered;
        Sender.GetItems(0)->SetEnabled(!started);
        Sender.GetItems(1)->SetEnabled(started);
    });
    started = true;
    Host.AboutToShow(0);
    EXPECT_EQ(Shown().substr(0, 35), "server 1\n  Start [disabled]\n  Stop\n");
    EXPECT_GT(entered, 0);

    started = false;
    Kit->SetRefreshInterval(std::chrono::milliseconds(20));
    EXPECT_TRUE(RunEventsUntil([&] {
        return Shown().substr(0, 35) == "server 1\n  Start\n  Stop [disabled]\n";
    })) << Shown();
}

TEST_F(DBusTrayTest, AClickRunsTheItemsOnClickOnce) {
    std::vector<ui::TMenuItem*> senders;
    Server2->GetItems(0)->SetOnClick([&](ui::TMenuItem& Sender) { senders.push_back(&Sender); });

    Click("server 2/Start");
    EXPECT_TRUE(RunEventsUntil([&] { return !senders.empty(); }));
    Settle();

    EXPECT_EQ(senders, std::vector<ui::TMenuItem*>{Server2->GetItems(0)});
}

// Also not on an item of a disabled item's submenu, for a host that opens it all the same.
TEST_F(DBusTrayTest, ADisabledItemShowsItsMenuDisabledAndTakesNoClick) {
    const int& clicks = CountClicks(*Popup.GetItems(3));
    CountClicks(*Server1->GetItems(0));

    Menulet->SetEnabled(false);
    EXPECT_EQ(Shown(),
              "server 1 [disabled]\n" + std::string(kServerChildrenDump) + "server 2 [disabled]\n" +
                  kServerChildrenDump +
                  "-\nAdd Server... [disabled]\n-\nQuit TarvikServer Manager [disabled]\n");
    Host.SendEvent(IdOf("Add Server..."), "clicked");
    Host.SendEvent(IdOf("server 1/Start"), "clicked");
    Settle();
    EXPECT_EQ(clicks, 0);

    Menulet->SetEnabled(true);
    Click("Add Server...");
    EXPECT_TRUE(RunEventsUntil([&] { return clicks == 1; }));
}

// The host draws the menu, so Qt's modality does not stop its clicks: the component does.
TEST_F(DBusTrayTest, ClicksAndOpeningsDuringAModalDialogDoNothing) {
    const int& clicks = CountClicks(*Server1->GetItems(6));
    int entered = 0;
    Server1->SetOnEnter([&](ui::TMenuItem&) { ++entered; });
    const int removeServer = IdOf("server 1/Remove Server");

    QDialog dialog;
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    ASSERT_TRUE(RunEventsUntil([] { return QApplication::activeModalWidget() != nullptr; }));
    Host.SendEvent(removeServer, "clicked");
    Host.AboutToShow(0);
    Kit->RunPeriodicUpdate();
    Settle();
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(entered, 0);

    dialog.close();
    ASSERT_TRUE(RunEventsUntil([] { return QApplication::activeModalWidget() == nullptr; }));
    Host.SendEvent(removeServer, "clicked");
    EXPECT_TRUE(RunEventsUntil([&] { return clicks == 1; }));
}

// From a click, an opening update and the periodic update.
TEST_F(DBusTrayTest, ErrorsFromHandlersReachTheErrorReportAndTheTrayGoesOn) {
    std::vector<std::string> reported;
    ui::SetErrorHandler([&](const std::string& Message) { reported.push_back(Message); });
    const auto wasReported = [&](const char* Message) {
        return RunEventsUntil(
            [&] { return std::count(reported.begin(), reported.end(), Message) > 0; });
    };
    Server1->GetItems(0)->SetOnClick(
        [](ui::TMenuItem&) { throw std::runtime_error("cannot start"); });
    Server1->SetOnEnter([](ui::TMenuItem&) { throw std::runtime_error("cannot read info"); });
    Kit->SetRefreshInterval(std::chrono::hours(1));

    Click("server 1/Start");
    EXPECT_TRUE(wasReported("cannot start"));
    Kit->SetRefreshInterval(std::chrono::milliseconds(20));
    EXPECT_TRUE(wasReported("cannot read info"));
    reported.clear();
    Host.AboutToShow(0);
    EXPECT_TRUE(wasReported("cannot read info"));

    const int& clicks = CountClicks(*Popup.GetItems(3));
    Click("Add Server...");
    EXPECT_TRUE(RunEventsUntil([&] { return clicks == 1; }));
}

// An info file that stays unreadable must not bring the error box back every period: after a
// failing refresh the refresh waits until the host shows interest in the menu again, and an
// opening reports by itself once.
TEST_F(DBusTrayTest, AFailingRefreshReportsOnceUntilTheHostShowsInterestAgain) {
    struct TInterest {
        const char* Name;
        std::function<void()> Show;
    };
    const std::vector<TInterest> interests = {
        {"opening", [this] { Host.AboutToShow(0); }},
        {"click", [this] { Click("Add Server..."); }},
        {"hover", [this] { Host.SendEvent(IdOf("server 2"), "hovered"); }},
        {"activation",
         [this] {
             Host.CallItem("Activate", {0, 0});
         }},
    };
    int reports = 0;
    ui::SetErrorHandler([&](const std::string&) { ++reports; });
    Server1->SetOnEnter([](ui::TMenuItem&) { throw std::runtime_error("cannot read info"); });
    Kit->SetRefreshInterval(std::chrono::hours(1));
    // Periods run here one by one, the way the refresh timer runs them.
    const auto runPeriod = [this] { ui::GuardEventHandler([this] { Kit->RunPeriodicUpdate(); }); };
    const auto runPeriods = [&] {
        for (int i = 0; i < 3; ++i) {
            runPeriod();
        }
    };

    runPeriods();
    EXPECT_EQ(reports, 1);
    for (const TInterest& interest : interests) {
        SCOPED_TRACE(interest.Name);
        const int before = reports;
        interest.Show();
        EXPECT_TRUE(RunEventsUntil([&] {
            runPeriod();
            return reports > before;
        }));
        runPeriods();
        EXPECT_EQ(reports, before + 1);
    }

    Menu->hide();  // the activation opened it at the pointer
    const int before = reports;
    Host.SendEvent(0, "closed");
    Settle();
    runPeriods();
    EXPECT_EQ(reports, before) << "closing the menu is no interest in it";
}

TEST_F(DBusTrayTest, TheHighlightEndsWhenTheMenuClosesOrAfterALimit) {
    const QByteArray normal = Host.IconBytes();

    Host.AboutToShow(0);
    EXPECT_TRUE(RunEventsUntil([&] { return Host.IconBytes() != normal; })) << "no highlight";
    Host.SendEvent(0, "closed");
    EXPECT_TRUE(RunEventsUntil([&] { return Host.IconBytes() == normal; })) << "after closed";

    Host.AboutToShow(0);
    EXPECT_TRUE(RunEventsUntil([&] { return Host.IconBytes() != normal; })) << "no highlight";
    Kit->SetHighlightLimit(std::chrono::milliseconds(50));
    EXPECT_TRUE(RunEventsUntil([&] { return Host.IconBytes() == normal; })) << "without closed";
}

// Plasma and waybar send Activate on a left click and show no menu: on X11 the program opens it
// at the pointer.
TEST_F(DBusTrayTest, ALeftClickOpensTheMenuAtThePointer) {
    QCursor::setPos(300, 200);
    Host.CallItem("Activate", {0, 0});
    EXPECT_TRUE(RunEventsUntil([&] { return Menu->isVisible(); }));
    EXPECT_TRUE(Menu->geometry().contains(QPoint(300, 200)) ||
                Menu->geometry().topLeft() == QPoint(300, 200))
        << Menu->geometry().x() << "," << Menu->geometry().y();
    Menu->hide();
}

// The dialogs of the program are modal to no other window; one that another window covers comes
// to the front with the focus when the user clicks the icon or chooses a menu item, and the
// command itself is ignored.
TEST_F(DBusTrayTest, AClickOrAChoiceDuringADialogBringsTheDialogToTheFront) {
    const int& clicks = CountClicks(*Popup.GetItems(3));
    QDialog dialog;
    dialog.setWindowModality(Qt::WindowModal);
    dialog.show();
    QWidget cover;
    const auto coverTheDialog = [&] {
        cover.show();
        cover.raise();
        cover.activateWindow();
        return RunEventsUntil([&] { return QApplication::activeWindow() == &cover; });
    };
    const std::vector<std::pair<const char*, std::function<void()>>> commands = {
        {"left click",
         [this] {
             Host.CallItem("Activate", {0, 0});
         }},
        {"right click",
         [this] {
             Host.CallItem("ContextMenu", {0, 0});
         }},
        {"menu choice", [this] { Click("Add Server..."); }},
    };
    for (const auto& [what, command] : commands) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(coverTheDialog());
        command();
        EXPECT_TRUE(RunEventsUntil([&] { return QApplication::activeWindow() == &dialog; }));
        EXPECT_FALSE(Menu->isVisible());
    }
    EXPECT_EQ(clicks, 0);
    dialog.close();
}

}  // namespace
}  // namespace tarvik::menulet::testing

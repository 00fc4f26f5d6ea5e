// The program's backend, offscreen: the component on the Qt toolkit, made by the real factory.
// Without a D-Bus tray host Qt treats the icon as an XEmbed one: the menu draws itself.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "QtTrayFixture.h"
#include "menulet/QtMenus.h"
#include "menulet/QtTrayHost.h"
#include "support/QtApplication.h"

namespace tarvik::menulet::testing {
namespace {

// The initializer is run for its effect before main starts; the pointer itself is not read.
[[maybe_unused]] auto* const gQtEnvironment = test_support::AddQtApplication();

// One line per action, submenus indented: the text (or "-"), then " [disabled]", " [hidden]".
void DumpInto(const QMenu& Menu, int Depth, std::string& Out) {
    // Hidden actions are listed too, with a mark, so this shows the whole tree that was built and
    // not what a user would see. DumpShownInto covers the latter.
    for (const QAction* action : Menu.actions()) {
        Out += std::string(static_cast<size_t>(Depth) * 2, ' ');
        Out += action->isSeparator() ? "-" : action->text().toStdString();
        Out += action->isEnabled() || action->isSeparator() ? "" : " [disabled]";
        Out += action->isVisible() ? "" : " [hidden]";
        Out += "\n";
        if (action->menu() != nullptr) {
            DumpInto(*action->menu(), Depth + 1, Out);
        }
    }
}

std::string Dump(const QMenu& Menu) {
    std::string out;
    DumpInto(Menu, 0, out);
    return out;
}

// What the menu draws: the actions it gives room to, in the form of the shown-menu table.
void DumpShownInto(QMenu& Menu, int Depth, std::string& Out) {
    for (QAction* action : Menu.actions()) {
        // QMenu gives an empty rectangle to an action it does not draw, such as a hidden one or a
        // separator it folds away. The layout has to be current, so the test opens the menu before
        // dumping it.
        if (Menu.actionGeometry(action).isEmpty()) {
            continue;
        }
        Out += std::string(static_cast<size_t>(Depth) * 2, ' ');
        Out += action->isSeparator() ? "-" : action->text().toStdString();
        Out += action->isEnabled() || action->isSeparator() ? "" : " [disabled]";
        Out += "\n";
        if (action->menu() != nullptr) {
            DumpShownInto(*action->menu(), Depth + 1, Out);
        }
    }
}

std::string DumpShown(QMenu& Menu) {
    std::string out;
    DumpShownInto(Menu, 0, out);
    return out;
}

// With the two servers at 0 and 1, item 5 is Quit. The shortcut is set after the fixture has
// handed the popup over, hence the refresh before a test looks at the actions.
class QtBackendTest : public QtTrayFixture {
  protected:
    void SetUp() override {
        QtTrayFixture::SetUp();
        Popup.GetItems(5)->SetShortCut(ui::TMenuItem::scCommand | 'Q');
        Menulet->RefreshItems();
    }
};

TEST_F(QtBackendTest, TwoServerModelBecomesTheTrayMenuTree) {
    EXPECT_EQ(Dump(*Menu), std::string("server 1\n") + kServerChildrenDump + "server 2\n" +
                               kServerChildrenDump +
                               "-\nAdd Server...\n-\nQuit TarvikServer Manager\n");
    QSystemTrayIcon* tray = Kit->TrayIconOf(Cocoa->GetStatusItem());
    EXPECT_EQ(tray->contextMenu(), Menu);
    EXPECT_EQ(tray->toolTip(), "TarvikServer Manager");
    // The action carries the address of its model item, here Get Info of the second server.
    EXPECT_EQ(ChildAction(1, 4)->data().toLongLong(),
              reinterpret_cast<qlonglong>(Server2->GetItems(4)));
    EXPECT_EQ(Menu->actions().at(5)->shortcut(), QKeySequence("Ctrl+Q"));
    EXPECT_FALSE(Kit->IsOnDBusTray(Cocoa->GetStatusItem()));
    EXPECT_FALSE(Kit->IsRefreshActive()) << "a menu that draws itself needs no periodic update";
}

// A tray wider than 22 pixels picks the size it needs; an icon of one size stays small there.
TEST_F(QtBackendTest, AnImageDrawnInSeveralSizesReachesTheTrayInEverySize) {
    // The small drawing is fully transparent, just like an untouched TBitmap of the same size, so
    // the pixels alone tie the model's bitmap to the drawing. The green 48 x 48 image can only
    // have come from the drawing.
    QImage small(22, 22, QImage::Format_ARGB32);
    small.fill(Qt::transparent);
    QImage large(48, 48, QImage::Format_ARGB32);
    large.fill(Qt::green);
    QIcon drawn;
    drawn.addPixmap(QPixmap::fromImage(small));
    drawn.addPixmap(QPixmap::fromImage(large));
    SetIconDrawings({drawn});
    QSystemTrayIcon* tray = Kit->TrayIconOf(Cocoa->GetStatusItem());

    ui::TBitmap same(22, 22);  // the small drawing's pixels, through PNG as the model sends them
    Menulet->SetBitmap(&same);
    EXPECT_EQ(tray->icon().availableSizes(), (QList<QSize>{{22, 22}, {48, 48}}));

    ui::TBitmap other(22, 22);
    // One differing pixel is enough to break the match, and the tray then gets just the model's
    // own 22 x 22 image.
    other.SetPixel(3, 3, kHighlightPixel);
    Menulet->SetBitmap(&other);
    EXPECT_EQ(tray->icon().availableSizes(), (QList<QSize>{{22, 22}}));
    // The drawings are not held by the fixture, so they are cleared here to keep them out of later
    // tests.
    SetIconDrawings({});
}

// A long server name would make the menu as wide as the screen: it is shortened in the middle,
// keeps its start and its end, and the whole name is the item's tool tip. Short texts stay as
// they are, "&" shown as typed.
TEST_F(QtBackendTest, ALongNameIsShortenedInTheMiddleWithTheWholeNameAsToolTip) {
    const std::string longName = "Lab Mac " + std::string(280, 'x') + " & the end";
    InsertServer(Popup, 2, longName);
    InsertServer(Popup, 3, "R&D");
    Menulet->RefreshItems();
    const QAction* shortened = Menu->actions().at(2);
    const QFontMetrics metrics(Menu->font());
    EXPECT_LE(metrics.horizontalAdvance(shortened->text()), MenuTextWidthLimit());
    EXPECT_LE(MenuTextWidthLimit(), metrics.averageCharWidth() * 60) << "the limit is too wide";
    EXPECT_TRUE(shortened->text().startsWith("Lab Mac xxx")) << shortened->text().toStdString();
    EXPECT_TRUE(shortened->text().endsWith("xxx && the end")) << shortened->text().toStdString();
    EXPECT_TRUE(shortened->text().contains(QChar(0x2026)));
    EXPECT_EQ(shortened->toolTip().toStdString(), longName);
    EXPECT_TRUE(Menu->toolTipsVisible());
    EXPECT_LE(Menu->sizeHint().width(), MenuTextWidthLimit() + metrics.averageCharWidth() * 20);

    const QAction* plain = Menu->actions().at(3);
    EXPECT_EQ(plain->text(), "R&&D");
    EXPECT_EQ(plain->toolTip(), "R&D");  // Qt's own: the text without mnemonics
}

TEST_F(QtBackendTest, TheMenuShowsWhatTheModelSays) {
    for (const TMenuShape& shape : ShownMenuShapes()) {
        SCOPED_TRACE(shape.Name);
        ui::TPopupMenu popup;
        shape.Build(popup);
        Menulet->SetPopupMenu(&popup);
        // The popup call returns at once, unlike exec, and gives the menu the layout that
        // DumpShown measures. Menu is expected to stay the same object while the model behind it
        // is swapped.
        Menu->popup(QPoint(0, 0));
        EXPECT_EQ(DumpShown(*Menu), shape.Shown);
        Menu->hide();
    }
    // The popups built in the loop are gone by now, so the component gets the fixture's own again.
    Menulet->SetPopupMenu(&Popup);
}

TEST_F(QtBackendTest, TriggeredActionReachesOnClick) {
    std::vector<ui::TMenuItem*> senders;
    // Keeping the sender's address shows that the handler receives the model item itself, and the
    // one-element vector that it runs exactly once.
    Server1->GetItems(0)->SetOnClick([&](ui::TMenuItem& Sender) { senders.push_back(&Sender); });

    ChildAction(0, 0)->trigger();

    EXPECT_EQ(senders, std::vector<ui::TMenuItem*>{Server1->GetItems(0)});
}

// A checkable QAction flips its own check when triggered, so item 3 would turn unchecked by
// itself. Neither handler changes the model, so the action must end as the model has it: 3
// checked, 5 unchecked.
TEST_F(QtBackendTest, ChoosingACheckedItemLeavesItsCheckAsTheModelSays) {
    int clicks = 0;
    for (ui::TMenuItem* item : {Popup.GetItems(3), Popup.GetItems(5)}) {
        item->SetIsChecked(item == Popup.GetItems(3));
        item->SetOnClick([&](ui::TMenuItem&) { ++clicks; });
    }
    Menulet->RefreshItems();

    for (const auto& [index, checked] : {std::pair{3, true}, std::pair{5, false}}) {
        QAction* action = Menu->actions().at(index);
        action->trigger();
        EXPECT_EQ(action->isChecked(), checked) << index;
    }
    EXPECT_EQ(clicks, 2);
}

TEST_F(QtBackendTest, RemovingTheServerFromItsOwnClickIsSafe) {
    Server1->GetItems(6)->SetOnClick([&](ui::TMenuItem& Sender) {
        // The handler owns the removed server until it returns, and then frees it together with
        // Sender, whose handler is still running. Whatever called the handler must not touch the
        // item afterwards. The refresh inside it also rebuilds the menu during the action's own
        // trigger.
        std::unique_ptr<ui::TMenuItem> removed = Popup.RemoveItem(Sender.GetOwner());
        Menulet->RefreshItems();
    });

    ChildAction(0, 6)->trigger();

    // Nine characters are the length of "server 2\n", so this compares just the first line: the
    // second server has moved to the top.
    EXPECT_EQ(Dump(*Menu).substr(0, 9), "server 2\n");
}

// Opening the top menu alone must run the handler of both servers, in menu order, without their
// submenus being opened. The flags set in the handlers must have reached the actions by then, and
// Start, which no handler touches, stays enabled.
TEST_F(QtBackendTest, OpeningTheMenuRunsOnEnterAndUpdatesEnabledFlags) {
    std::vector<std::string> entered;
    for (ui::TMenuItem* server : {Server1, Server2}) {
        server->SetOnEnter([&](ui::TMenuItem& Sender) {
            entered.push_back(Sender.GetText());
            Sender.GetItems(1)->SetEnabled(false);  // Stop
        });
    }

    Menu->popup(QPoint(0, 0));
    Menu->hide();

    EXPECT_EQ(entered, (std::vector<std::string>{"server 1", "server 2"}));
    EXPECT_FALSE(ChildAction(0, 1)->isEnabled());
    EXPECT_FALSE(ChildAction(1, 1)->isEnabled());
    EXPECT_TRUE(ChildAction(0, 0)->isEnabled());
}

TEST_F(QtBackendTest, PeriodicUpdateChangesFlagsWithoutNewActions) {
    bool started = false;
    Server1->SetOnEnter([&](ui::TMenuItem& Sender) {
        Sender.GetItems(0)->SetEnabled(!started);
        Sender.GetItems(1)->SetEnabled(started);
    });
    // The pointers are kept to compare identity later: equal lists mean the update reused the same
    // actions in the same order, and just their flags changed.
    const QList<QAction*> before = Menu->actions().at(0)->menu()->actions();

    started = true;
    Kit->RunPeriodicUpdate();

    EXPECT_EQ(Menu->actions().at(0)->menu()->actions(), before);
    EXPECT_FALSE(ChildAction(0, 0)->isEnabled());
    EXPECT_TRUE(ChildAction(0, 1)->isEnabled());
}

// A disabled item keeps its menu, with every top-level item disabled, and a left click opens
// nothing.
TEST_F(QtBackendTest, LeftClickOpensTheMenuUnlessDisabled) {
    QSystemTrayIcon* tray = Kit->TrayIconOf(Cocoa->GetStatusItem());

    emit tray->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(Menu->isVisible());
    // Without this the menu from the first click would still be visible at the last visibility
    // check.
    Menu->hide();

    Menulet->SetEnabled(false);
    // Asked for again after the change, so that the test does not depend on the same icon object
    // surviving it.
    tray = Kit->TrayIconOf(Cocoa->GetStatusItem());
    EXPECT_EQ(tray->contextMenu(), Menu);
    for (QAction* action : Menu->actions()) {
        EXPECT_TRUE(action->isSeparator() || !action->isEnabled()) << action->text().toStdString();
    }
    emit tray->activated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(Menu->isVisible());

    Menulet->SetEnabled(true);
    EXPECT_TRUE(Menu->actions().at(3)->isEnabled());
    EXPECT_TRUE(ChildAction(0, 0)->isEnabled());
}

// The menu is 200 x 300 on an 800 x 600 screen. Under the top icon it starts at y = 22. Under the
// bottom one it would start at 600, so it goes above, at 578 - 300 = 278. At the right edge x is
// pulled back from 790 to 800 - 200 = 600.
TEST(MenuPositionTest, UnderTheIconOrAboveItAndOnTheScreen) {
    const QRect screen(0, 0, 800, 600);
    const QSize menu(200, 300);
    struct TCase {
        const char* Name;
        QRect Icon;
        QPoint Expected;
    };
    for (const TCase& testCase : {
             TCase{"panel at the top", QRect(100, 0, 22, 22), QPoint(100, 22)},
             TCase{"panel at the bottom", QRect(100, 578, 22, 22), QPoint(100, 278)},
             TCase{"icon at the right edge", QRect(790, 0, 10, 22), QPoint(600, 22)},
         }) {
        SCOPED_TRACE(testCase.Name);
        EXPECT_EQ(MenuPositionForIcon(testCase.Icon, menu, screen), testCase.Expected);
    }
}

// A click handler that takes the icon out of the tray and puts it back: the old icon is freed
// later by the event loop, and opening the menu before then must not reach the freed item.
TEST_F(QtBackendTest, StatusItemReplacedInsideAClickLeavesNoStaleHighlight) {
    // Zero is a transparent pixel, so the final check also fails if the handler never runs.
    QRgb shown = 0;
    Popup.GetItems(3)->SetOnClick([&](ui::TMenuItem&) {
        Menulet->SetLocations({});
        Menulet->SetLocations({TCustomMenulet::TMenuletLocation::StatusBar});
        QSystemTrayIcon* tray = Kit->TrayIconOf(Cocoa->GetStatusItem());
        // The menu has to be opened inside the handler, before control returns to the event loop
        // and the old icon is freed. The colour is read from the new icon, which must show the
        // highlight.
        Menu->popup(QPoint(0, 0));
        shown = tray->icon().pixmap(22, 22).toImage().pixelColor(0, 0).rgba();
        Menu->hide();
    });

    Menu->actions().at(3)->trigger();

    EXPECT_EQ(shown, qRgba(0xFF, 0, 0, 0xFF));
}

TEST_F(QtBackendTest, HighlightedImageShowsWhileTheMenuIsOpen) {
    QSystemTrayIcon* tray = Kit->TrayIconOf(Cocoa->GetStatusItem());
    // Fetches the icon anew at each call, since icon() returns a value that does not follow later
    // changes.
    const auto topLeft = [tray] {
        return tray->icon().pixmap(22, 22).toImage().pixelColor(0, 0).rgba();
    };
    const QRgb normalPixel = topLeft();

    Menu->popup(QPoint(0, 0));
    EXPECT_EQ(topLeft(), qRgba(0xFF, 0, 0, 0xFF));
    Menu->hide();
    EXPECT_EQ(topLeft(), normalPixel);
}

}  // namespace
}  // namespace tarvik::menulet::testing

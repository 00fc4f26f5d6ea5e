// The add/edit dialog driven as a user would: typing, clicking, Enter, Escape and the window's
// close control, with scripted answers to its message boxes.
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QWindow>
#include <QtTest/QTest>
#include <functional>
#include <optional>
#include <vector>

#include "DialogsTestSupport.h"
#include "ManagerStrings.h"
#include "dialogs/ServerAdd.h"
#include "ui/ErrorReport.h"
#include "ui/QtMessageDialogs.h"

namespace dialogs_test {
namespace {

using tarvik::dialogs::TServerAddForm;
namespace S = ManagerStrings;

// Opens the form on a server record, works its controls with simulated keys and clicks, and checks
// what the form reports and what the record then holds. A test commonly installs releases, makes
// or registers a record, calls Show(), acts, and reads GetSave(), GetRestart() and the log of the
// scripted dialogs; GetValues() then copies the accepted input into the record. Order matters:
// releases come before the form, and queued answers before the action that asks for them. The last
// two tests use real Qt message boxes, answered by callbacks set up before the call that blocks.
const std::string kSaveQuestion = std::string("question: ") + S::SSaveChangesQuestion;
// The scripted dialogs log a box as its kind, a colon and its text, so these constants match whole
// log entries.
const std::string kRestartQuestion = std::string("question: ") + S::SRestartQuestion;

class ServerAddTest : public DialogsTest {
  protected:
    // The form is made after the releases are installed: it lists them once, when made.
    TServerAddForm& Show(TAutoLaunchTarvikServer& Server, bool EditMode) {
        // A second Show() in the same test replaces the form, so references to controls of the
        // earlier one must not be kept across the call.
        Form = std::make_unique<TServerAddForm>(Dialogs);
        Form->SetValues(Server, EditMode);
        Form->show();
        return *Form;
    }

    // These helpers look the control up in the current form and dereference Form, so Show() has to
    // come first.
    QLineEdit& Edit(const char* Name) const { return ControlOf<QLineEdit>(*Form, Name); }
    QPushButton& Button(const char* Name) const { return ControlOf<QPushButton>(*Form, Name); }
    QComboBox& Combo() const { return ControlOf<QComboBox>(*Form, "ServerComboBox"); }
    QCheckBox& Verbose() const { return ControlOf<QCheckBox>(*Form, "VerboseCheckbox"); }

    // Replaces the field's text key by key, as typing over a selection does.
    static void TypeInto(QLineEdit& Field, const QString& Text) {
        Field.setFocus();
        Field.selectAll();
        // The explicit Delete matters when Text is empty: keyClicks() then sends nothing, and the
        // selected text would stay in the field.
        QTest::keyClick(&Field, Qt::Key_Delete);
        QTest::keyClicks(&Field, Text);
    }

    // A member of the derived class is destroyed before those of the base, so the form goes before
    // the Dialogs it was made with.
    std::unique_ptr<TServerAddForm> Form;
};

TEST_F(ServerAddTest, NewRecordShowsDefaultsAndAddWaitsForAName) {
    Install("TarvikServer 17.0");
    Install("TarvikServer 16.0");
    TAutoLaunchTarvikServer record;
    // Read before the form exists, to show at the end that an untouched folder field leaves the
    // record's folder as it was.
    const std::string defaultScratch = record.GetScratchDir();
    Show(record, false);

    EXPECT_EQ(Form->windowTitle(), "Add TarvikServer");
    EXPECT_EQ(Button("SaveButton").text(), "Add");
    EXPECT_EQ(Edit("NameEdit").text(), "");
    EXPECT_TRUE(Edit("NameEdit").isEnabled());
    EXPECT_EQ(Form->focusWidget(), &Edit("NameEdit"));
    EXPECT_EQ(Edit("PortEdit").text(), "64211");
    EXPECT_EQ(Edit("ScratchEdit").text().toStdString(),
              (Root / "home/TarvikServer/scratch-dir").string());
    EXPECT_FALSE(Verbose().isChecked());
    EXPECT_EQ(Combo().count(), 2);
    EXPECT_EQ(Combo().currentText(), "TarvikServer 17.0");
    // The other fields are already filled in, so the empty name alone keeps the button disabled.
    EXPECT_FALSE(Button("SaveButton").isEnabled());

    QTest::keyClicks(&Edit("NameEdit"), "alpha");
    EXPECT_TRUE(Button("SaveButton").isEnabled());
    // Enter in a field presses the default button.
    QTest::keyClick(&Edit("NameEdit"), Qt::Key_Return);

    EXPECT_FALSE(Form->isVisible());
    EXPECT_TRUE(Form->GetSave());
    EXPECT_FALSE(Form->GetRestart());
    // The form does not write to the record by itself here; the caller fetches the values once
    // GetSave() is true.
    Form->GetValues(record);
    EXPECT_EQ(record.GetName(), "alpha");
    EXPECT_EQ(record.GetServer(), "TarvikServer 17.0");
    EXPECT_EQ(record.GetLauncher(), "tarvikserver_17.0_launcher");
    EXPECT_EQ(record.GetPort(), 64211);
    EXPECT_EQ(record.GetScratchDir(), defaultScratch);
    EXPECT_TRUE(Dialogs.GetLog().empty());
}

TEST_F(ServerAddTest, RegisteredNameIsRefusedAndTheFocusGoesBackToTheName) {
    Install("TarvikServer 18.0");
    Register("taken");
    // The record being added is a separate, unregistered one; the clash is with the name
    // registered just before.
    TAutoLaunchTarvikServer record;
    Show(record, false);

    QTest::keyClicks(&Edit("NameEdit"), "taken");
    QTest::mouseClick(&Button("SaveButton"), Qt::LeftButton);

    EXPECT_TRUE(Form->isVisible());
    EXPECT_FALSE(Form->GetSave());
    EXPECT_EQ(Dialogs.GetLog(), std::vector<std::string>{"error: Server already exists"});
    EXPECT_EQ(Form->focusWidget(), &Edit("NameEdit"));
}

// Names the menu cannot show: "-" would be a separator, blanks an item without text.
TEST_F(ServerAddTest, NamesThatBreakTheMenuAreRefusedWithTheFocusOnTheName) {
    Install("TarvikServer 18.0");
    struct Case {
        const char* Name;
        const char* Message;  // none: accepted
    };
    // Only a name that is exactly one hyphen or wholly blank is refused: two hyphens pass, and so
    // does a letter with blanks around it.
    const Case cases[] = {{"-", S::SNameIsSeparator},
                          {"   ", S::SNameIsBlank},
                          {"\t ", S::SNameIsBlank},
                          {"--", nullptr},
                          {" a ", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh object empties the log, so the comparison below sees this case's messages alone.
        Dialogs = {};
        TAutoLaunchTarvikServer record;
        Show(record, false);
        // Set directly, not typed, because a tab sent as a key would move the focus instead of
        // entering the field.
        Edit("NameEdit").setText(c.Name);
        QTest::mouseClick(&Button("SaveButton"), Qt::LeftButton);

        if (c.Message == nullptr) {
            EXPECT_TRUE(Form->GetSave());
            EXPECT_TRUE(Dialogs.GetLog().empty());
            continue;
        }
        EXPECT_TRUE(Form->isVisible());
        EXPECT_FALSE(Form->GetSave());
        EXPECT_EQ(Dialogs.GetLog(), std::vector<std::string>{std::string("error: ") + c.Message});
        EXPECT_EQ(Form->focusWidget(), &Edit("NameEdit"));
    }
}

TEST_F(ServerAddTest, EditModeKeepsTheNameAndStartsInThePort) {
    Install("TarvikServer 18.0");
    Install("TarvikServer 16.0");
    // The older release is chosen on purpose: a drop-down that merely showed 18.0 by default would
    // fail the check of its text.
    TAutoLaunchTarvikServer& record = Register("beta", "TarvikServer 16.0");
    Show(record, true);

    EXPECT_EQ(Form->windowTitle(), "Configure TarvikServer");
    EXPECT_EQ(Button("SaveButton").text(), "Save");
    EXPECT_FALSE(Edit("NameEdit").isEnabled());
    EXPECT_EQ(Edit("NameEdit").text(), "beta");
    EXPECT_EQ(Combo().currentText(), "TarvikServer 16.0");
    EXPECT_EQ(Form->focusWidget(), &Edit("PortEdit"));
    EXPECT_FALSE(Edit("PortEdit").hasSelectedText());

    // Its own registered name does not count as taken.
    TypeInto(Edit("PortEdit"), "5000");
    QTest::mouseClick(&Button("SaveButton"), Qt::LeftButton);
    EXPECT_TRUE(Form->GetSave());
    EXPECT_TRUE(Dialogs.GetLog().empty());
}

// A field that Save checks: its refusal, and what the record then holds, as text.
struct CheckedField {
    const char* Name;
    std::string Refusal;
    // Reads the stored value back as text, so that the numeric port and the folder can share one
    // table and one loop.
    std::function<std::string(TAutoLaunchTarvikServer&)> Stored;
};

// The port is a decimal integer in range. The server would resolve a relative scratch folder
// against its own working folder, where the manager never looks for its info file: the record
// only ever gets an absolute folder, a tilde standing for the home folder.
TEST_F(ServerAddTest, PortAndScratchFolderAreStoredOrRefusedWithTheFocusOnTheField) {
    Install("TarvikServer 18.0");
    const CheckedField port{
        "PortEdit", "Port number must be an integer between 0 to 65535",
        [](TAutoLaunchTarvikServer& Record) { return std::to_string(Record.GetPort()); }};
    const CheckedField scratch{
        "ScratchEdit", S::SScratchNotAbsolute,
        [](TAutoLaunchTarvikServer& Record) { return Record.GetScratchDir(); }};
    const std::string home = (Root / "home").string();
    struct Case {
        const CheckedField& Field;
        const char* Typed;
        // Differs from Typed where saving normalises the input: "+80" is stored as 80, and "~/x"
        // as the home folder followed by "/x".
        std::optional<std::string> Stored;  // none: refused
    };
    // The port rows sit on both edges of the range: 65535 is stored, 65536 and -1 are refused, and
    // 99999999999 does not even fit a 32-bit integer. Trailing letters, a leading blank and
    // hexadecimal are refused rather than partly read. A tilde is expanded only alone or before a
    // slash, so "~other/x" counts as a relative folder.
    const Case cases[] = {{port, "0", "0"},
                          {port, "65535", "65535"},
                          {port, "+80", "80"},
                          {port, "-0", "0"},
                          {port, "65536", std::nullopt},
                          {port, "-1", std::nullopt},
                          {port, "80a", std::nullopt},
                          {port, " 80", std::nullopt},
                          {port, "0x50", std::nullopt},
                          {port, "99999999999", std::nullopt},
                          {scratch, "~/x", home + "/x"},
                          {scratch, "~", home},
                          {scratch, "~/", home + "/"},
                          {scratch, "/srv/a b", "/srv/a b"},
                          {scratch, "x", std::nullopt},
                          {scratch, "./x", std::nullopt},
                          {scratch, "~other/x", std::nullopt},
                          {scratch, " /x", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Field.Name) + " '" + c.Typed + "'");
        Dialogs = {};
        TAutoLaunchTarvikServer& record = Register("checked");
        // Edit mode has the name filled in already, so the field under test is the only one that
        // has to be typed.
        Show(record, true);
        TypeInto(Edit(c.Field.Name), c.Typed);
        QTest::mouseClick(&Button("SaveButton"), Qt::LeftButton);

        if (c.Stored) {
            EXPECT_FALSE(Form->isVisible());
            ASSERT_TRUE(Form->GetSave());
            Form->GetValues(record);
            EXPECT_EQ(c.Field.Stored(record), *c.Stored);
            EXPECT_TRUE(Dialogs.GetLog().empty());
        } else {
            // Malformed text does not disable the button: the click goes through, the check
            // refuses it, and the form stays open for a correction.
            EXPECT_TRUE(Form->isVisible());
            EXPECT_FALSE(Form->GetSave());
            EXPECT_EQ(Dialogs.GetLog(), std::vector<std::string>{"error: " + c.Field.Refusal});
            EXPECT_EQ(Form->focusWidget(), &Edit(c.Field.Name));
        }
        // Frees the name, since the next case registers "checked" again.
        AutoLaunch::RemoveAutoLaunchTarvikServer("checked");
    }
}

TEST_F(ServerAddTest, SaveIsEnabledOnlyWhileSomethingChangedAndNoFieldIsEmpty) {
    Install("TarvikServer 18.0");
    Install("TarvikServer 17.0");
    TAutoLaunchTarvikServer& record = Register("delta", "TarvikServer 18.0");
    Show(record, true);
    const QString scratch = Edit("ScratchEdit").text();
    // The steps run in order on one form and each starts from the state the one before left, so
    // they cannot be reordered or run alone.
    struct Step {
        const char* What;
        std::function<void()> Do;
        bool Enabled;
    };
    // The comparison is with the values first shown, not with whether a key was pressed. The port
    // starts as 64211: emptied, it disables the button; "6421" is a change and enables it; one
    // more "1" gives 64211 again and disables it. The upper-case folder counts as a change, so
    // letter case matters. Each later change is likewise undone before the next control is
    // touched, which ties the result to that control.
    const Step steps[] = {
        {"as filled", [] {}, false},
        {"port emptied", [&] { TypeInto(Edit("PortEdit"), ""); }, false},
        {"other port", [&] { QTest::keyClicks(&Edit("PortEdit"), "6421"); }, true},
        {"port back", [&] { QTest::keyClick(&Edit("PortEdit"), Qt::Key_1); }, false},
        {"scratch emptied", [&] { TypeInto(Edit("ScratchEdit"), ""); }, false},
        {"scratch back", [&] { QTest::keyClicks(&Edit("ScratchEdit"), scratch); }, false},
        {"scratch case", [&] { TypeInto(Edit("ScratchEdit"), scratch.toUpper()); }, true},
        {"scratch back again", [&] { TypeInto(Edit("ScratchEdit"), scratch); }, false},
        {"verbose on", [&] { QTest::mouseClick(&Verbose(), Qt::LeftButton); }, true},
        {"verbose off", [&] { QTest::keyClick(&Verbose(), Qt::Key_Space); }, false},
        {"other release", [&] { Combo().setCurrentIndex(1); }, true},
        {"release back", [&] { Combo().setCurrentIndex(0); }, false},
    };
    for (const Step& step : steps) {
        step.Do();
        // The steps share one loop, so the name of the step goes into the failure message.
        EXPECT_EQ(Button("SaveButton").isEnabled(), step.Enabled) << step.What;
    }
}

// How the dialog was closed, and what it told the caller.
enum class Closing { SaveButton, EnterInPort, CancelButton, CloseControl, Escape };

TEST_F(ServerAddTest, EveryWayOfClosingGivesTheResultsAndQuestionsItShould) {
    Install("TarvikServer 18.0");
    struct Case {
        const char* What;
        bool Started;
        const char* Port;  // typed over the port; none: nothing changed
        Closing How;
        // Given out in the order asked: the answer about saving comes first, then the one about
        // restarting.
        std::vector<bool> Answers;
        bool Save;
        bool Restart;
        std::vector<std::string> Log;
    };
    // The Save button and Enter save without asking, while the close control and Escape first ask
    // whether to save. The restart question follows only when the input is saved and the server
    // was started. In "escape, started, yes, no" both questions are logged, GetSave() is true and
    // GetRestart() false. Cancel asks nothing and drops the change. Closing with an invalid port
    // or with nothing changed also asks nothing and saves nothing.
    const Case cases[] = {
        {"save, stopped", false, "5000", Closing::SaveButton, {}, true, false, {}},
        {"save, started, yes",
         true,
         "5000",
         Closing::SaveButton,
         {true},
         true,
         true,
         {kRestartQuestion}},
        {"enter, started, no",
         true,
         "5000",
         Closing::EnterInPort,
         {false},
         true,
         false,
         {kRestartQuestion}},
        {"cancel, started", true, "5000", Closing::CancelButton, {}, false, false, {}},
        {"close control, yes",
         false,
         "5000",
         Closing::CloseControl,
         {true},
         true,
         false,
         {kSaveQuestion}},
        {"close control, started, yes, yes",
         true,
         "5000",
         Closing::CloseControl,
         {true, true},
         true,
         true,
         {kSaveQuestion, kRestartQuestion}},
        {"escape, started, yes, no",
         true,
         "5000",
         Closing::Escape,
         {true, false},
         true,
         false,
         {kSaveQuestion, kRestartQuestion}},
        {"escape, no", false, "5000", Closing::Escape, {false}, false, false, {kSaveQuestion}},
        {"close control, invalid port", false, "80a", Closing::CloseControl, {}, false, false, {}},
        {"close control, unchanged", true, nullptr, Closing::CloseControl, {}, false, false, {}},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // Records stay registered until the test ends, so each case needs a name of its own.
        const std::string name = "server" + std::to_string(++serial);
        TAutoLaunchTarvikServer& record = c.Started ? RegisterStarted(name) : Register(name);
        // Has to come before the answers are queued, because the assignment would throw them away.
        Dialogs = {};
        for (const bool answer : c.Answers) {
            Dialogs.QueueYesNo(answer);
        }
        Show(record, true);
        if (c.Port != nullptr) {
            TypeInto(Edit("PortEdit"), c.Port);
        }

        switch (c.How) {
            case Closing::SaveButton:
                QTest::mouseClick(&Button("SaveButton"), Qt::LeftButton);
                break;
            case Closing::EnterInPort:
                // Key_Enter is the key on the numeric keypad; the other tests press Key_Return,
                // the main one.
                QTest::keyClick(&Edit("PortEdit"), Qt::Key_Enter);
                break;
            case Closing::CancelButton:
                QTest::mouseClick(&Button("CancelButton"), Qt::LeftButton);
                break;
            case Closing::CloseControl:
                // Closes the platform window, the route a window manager's request takes. The
                // window handle is there because Show() has already made the form visible.
                Form->windowHandle()->close();
                break;
            case Closing::Escape:
                // Sent to the port field, which leaves Escape unhandled, so that the key reaches
                // the dialog as it would for a user who is typing.
                QTest::keyClick(&Edit("PortEdit"), Qt::Key_Escape);
                break;
        }

        // Holds for the invalid port too: unlike the Save button, the close control does not keep
        // the form open for a correction.
        EXPECT_FALSE(Form->isVisible());
        EXPECT_EQ(Form->GetSave(), c.Save);
        EXPECT_EQ(Form->GetRestart(), c.Restart);
        EXPECT_EQ(Dialogs.GetLog(), c.Log);
    }
}

TEST_F(ServerAddTest, WithoutInstalledReleasesSavingKeepsTheRecordsRelease) {
    TAutoLaunchTarvikServer& record = Register("epsilon");
    // Set by hand, as a release the record names although no launcher for it is installed.
    record.SetServer("TarvikServer 16.0");
    record.SetLauncher("tarvikserver_16.0_launcher");
    Show(record, true);
    // With an empty list there is no selected release to store, so the checks below show that
    // saving does not blank the record's release and launcher.
    EXPECT_EQ(Combo().count(), 0);

    TypeInto(Edit("PortEdit"), "5001");
    QTest::mouseClick(&Button("SaveButton"), Qt::LeftButton);

    ASSERT_TRUE(Form->GetSave());
    Form->GetValues(record);
    EXPECT_EQ(record.GetPort(), 5001);
    EXPECT_EQ(record.GetServer(), "TarvikServer 16.0");
    EXPECT_EQ(record.GetLauncher(), "tarvikserver_16.0_launcher");
}

TEST_F(ServerAddTest, BrowseStartsAtTheFolderInTheFieldAndTakesTheChosenOne) {
    TAutoLaunchTarvikServer& record = Register("zeta");
    Show(record, true);
    const std::string scratch = record.GetScratchDir();
    // One folder is queued for two clicks; the second click finds the queue empty, which the
    // scripted dialogs treat as a cancelled choice.
    Dialogs.QueueDirectory("/srv/chosen folder");

    QTest::mouseClick(&Button("BrowseButton"), Qt::LeftButton);
    EXPECT_EQ(Edit("ScratchEdit").text(), "/srv/chosen folder");
    EXPECT_TRUE(Button("SaveButton").isEnabled());
    // Cancelled: the field keeps its folder.
    QTest::mouseClick(&Button("BrowseButton"), Qt::LeftButton);
    EXPECT_EQ(Edit("ScratchEdit").text(), "/srv/chosen folder");

    EXPECT_EQ(Dialogs.GetLog(), std::vector<std::string>(2, "folder: Select Scratch Folder"));
    // The second dialog starts at the folder just chosen, although the record still holds the old
    // one: the start comes from the field's text.
    EXPECT_EQ(Dialogs.GetDirectoryStarts(),
              (std::vector<std::string>{scratch, "/srv/chosen folder"}));
}

TEST_F(ServerAddTest, AnErrorInAHandlerIsReportedAndTheDialogStaysOpen) {
    // A local record that is never registered, so it outlives the registry that is finalized below
    // while the form is still using it.
    TAutoLaunchTarvikServer record;
    Show(record, false);
    std::vector<std::string> reported;
    // The handler refers to a local variable, so it has to be removed again before the test
    // returns.
    tarvik::ui::SetErrorHandler([&](const std::string& Message) { reported.push_back(Message); });
    QTest::keyClicks(&Edit("NameEdit"), "eta");
    AutoLaunch::FinalizeAutoLaunch();  // the registry is gone: looking the name up throws

    QTest::mouseClick(&Button("SaveButton"), Qt::LeftButton);

    tarvik::ui::SetErrorHandler({});
    EXPECT_EQ(reported, std::vector<std::string>{S::SRegistryNotAvailable});
    EXPECT_TRUE(Form->isVisible());
    // The failed name check ends the save before the form counts as saved, so the caller would not
    // take its values.
    EXPECT_FALSE(Form->GetSave());
}

// The program's way: exec() with the Qt message boxes, which belong to the dialog.
TEST_F(ServerAddTest, ModalRunWithTheProgramsRestartQuestion) {
    Install("TarvikServer 18.0");
    TAutoLaunchTarvikServer& record = RegisterStarted("theta");
    tarvik::ui::TQtMessageDialogs qtDialogs;
    TServerAddForm form(qtDialogs);
    form.SetValues(record, true);
    // The optionals stay empty if the message box never appears, and the comparisons at the end
    // then fail instead of passing on a default value.
    std::optional<QMessageBox::Icon> icon;
    std::optional<QMessageBox::StandardButton> defaultButton;
    bool ownedByForm = false;
    std::optional<Qt::TextFormat> format;
    // Set up before exec(), which does not return until the form is closed; the callback runs
    // inside its event loop.
    test_support::WhenModalShown<TServerAddForm>([&](TServerAddForm& shown) {
        TypeInto(ControlOf<QLineEdit>(shown, "PortEdit"), "6000");
        // Nested for the same reason: the Return key sent below opens the message box, and that
        // call comes back only after the box has been answered.
        test_support::WhenModalShown<QMessageBox>([&](QMessageBox& box) {
            icon = box.icon();
            defaultButton = box.standardButton(box.defaultButton());
            ownedByForm = box.parentWidget() == &form;
            format = box.textFormat();
            // Return presses the default button, so GetRestart() being true also confirms that the
            // default is Yes.
            QTest::keyClick(&box, Qt::Key_Return);
        });
        QTest::keyClick(&ControlOf<QLineEdit>(shown, "PortEdit"), Qt::Key_Return);
    });

    form.exec();

    EXPECT_TRUE(form.GetSave());
    EXPECT_TRUE(form.GetRestart());
    EXPECT_EQ(icon, QMessageBox::Information);
    EXPECT_EQ(defaultButton, QMessageBox::Yes);
    EXPECT_TRUE(ownedByForm);
    // Plain text keeps Qt from guessing the format and reading markup in a message as rich text.
    EXPECT_EQ(format, Qt::PlainText);
}

// A window manager draws the title in a bold face beside the window icon and three buttons; the
// short "Server already exists" box left it no room and the title was cut.
TEST_F(ServerAddTest, TheErrorBoxIsWideEnoughForItsTitle) {
    tarvik::ui::TQtMessageDialogs qtDialogs(nullptr, S::SManagerHint);
    int width = 0;
    int titleWidth = 0;
    // Measured while the box is on screen, since its final width is known only once it has been
    // laid out and shown.
    test_support::WhenModalShown<QMessageBox>([&](QMessageBox& box) {
        QFont bold = box.font();
        bold.setBold(true);
        // Measured in bold because a bold title is wider than the same text in the box's own font.
        titleWidth = QFontMetrics(bold).horizontalAdvance(box.windowTitle());
        width = box.width();
        QTest::keyClick(&box, Qt::Key_Return);
    });

    qtDialogs.ShowError(S::SServerAlreadyExists);

    // Allows 32 pixels for each of the four items, 128 in all: a title of 200 pixels needs a box
    // at least 328 wide.
    constexpr int kIconAndThreeButtons = 4 * 32;
    // An empty title would measure 0 and make the width check below nearly meaningless.
    EXPECT_GT(titleWidth, 0);
    EXPECT_GE(width, titleWidth + kIconAndThreeButtons);
}

}  // namespace
}  // namespace dialogs_test

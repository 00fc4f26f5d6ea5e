// Geometry, tab order and look of both dialogs. The last test renders them filled in to
// ServerAddForm.png and ServerInfoForm.png in the build's tests-bin folder, for a look by eye.
#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionButton>
#include <QtTest/QTest>
#include <vector>

#include "DialogsTestSupport.h"
#include "dialogs/ServerAdd.h"
#include "dialogs/ServerInfo.h"

namespace dialogs_test {
namespace {

using tarvik::dialogs::TServerAddForm;
using tarvik::dialogs::TServerInfoForm;

// One control, found by its object name, and the rectangle it must have. The same tables serve the
// geometry check and the overlap check.
struct Placement {
    const char* Name;
    QRect Bounds;
};

// Rectangles are x, y, width and height. The rows leave gaps: NameLabel ends at 16 + 19 = 35 and
// NameEdit starts at 40, while ScratchEdit ends at 16 + 361 = 377 and BrowseButton starts at 384.
const std::vector<Placement> kConfigurationDialog = {
    {"NameLabel", {16, 16, 350, 19}},     {"NameEdit", {16, 40, 449, 22}},
    {"ServerLabel", {16, 80, 360, 19}},   {"ServerComboBox", {16, 104, 449, 22}},
    {"PortLabel", {16, 144, 350, 19}},    {"PortEdit", {16, 168, 449, 22}},
    {"ScratchLabel", {16, 208, 350, 19}}, {"ScratchEdit", {16, 232, 361, 22}},
    {"BrowseButton", {384, 232, 80, 22}}, {"VerboseCheckbox", {16, 272, 200, 19}},
    {"CancelButton", {296, 272, 80, 22}}, {"SaveButton", {384, 272, 80, 22}},
};

// Six pairs of a label and its field. The memo is the tall one: it ends at 264 + 73 = 337, 16
// above ScratchLabel.
const std::vector<Placement> kInformationWindow = {
    {"NameLabel", {16, 16, 350, 19}},       {"NameEdit", {16, 40, 537, 22}},
    {"ServerLabel", {16, 72, 350, 19}},     {"ServerEdit", {16, 96, 537, 22}},
    {"VersionLabel", {16, 128, 350, 19}},   {"VersionEdit", {16, 152, 537, 22}},
    {"PortLabel", {16, 184, 350, 19}},      {"PortEdit", {16, 208, 537, 22}},
    {"IPAddressLabel", {16, 240, 350, 19}}, {"IPAddressMemo", {16, 264, 537, 73}},
    {"ScratchLabel", {16, 353, 350, 19}},   {"ScratchEdit", {16, 377, 537, 22}},
};

// Equal minimum and maximum sizes are what keep a user from resizing the form, so all three sizes
// are compared.
void ExpectToolWindow(const QWidget& Form, QSize ClientSize, const std::vector<Placement>& Table) {
    EXPECT_EQ(Form.size(), ClientSize);
    EXPECT_EQ(Form.minimumSize(), ClientSize);
    EXPECT_EQ(Form.maximumSize(), ClientSize);
    // A dialog, which window switchers list (a utility window they leave out).
    EXPECT_EQ(Form.windowType(), Qt::Dialog);
    // The hint holds both the minimize and the maximize bit, so either one alone fails the check.
    EXPECT_FALSE(Form.windowFlags() & (Qt::WindowMinMaxButtonsHint));
    for (const Placement& placement : Table) {
        EXPECT_EQ(ControlOf<QWidget>(Form, placement.Name).geometry(), placement.Bounds)
            << placement.Name;
    }
}

// Tab from the first control on: the focus visits the named controls in order and comes back.
void ExpectTabOrder(QWidget& Form, const std::vector<const char*>& Names) {
    // Names must not be empty. Focus is set by hand here, so the result does not depend on where
    // the form puts it at first.
    ControlOf<QWidget>(Form, Names.front()).setFocus(Qt::TabFocusReason);
    std::vector<std::string> visited;
    for (size_t i = 0; i < Names.size(); ++i) {
        // The key goes to whichever widget has the focus now, as a real key press would.
        QTest::keyClick(Form.focusWidget(), Qt::Key_Tab);
        visited.push_back(Form.focusWidget()->objectName().toStdString());
    }
    // The expected list is the given one turned by one place: A, B, C must be visited as B, C, A.
    // The last step shows that the order closes into a ring.
    std::vector<std::string> expected(Names.begin() + 1, Names.end());
    expected.emplace_back(Names.front());
    EXPECT_EQ(visited, expected);
}

void ExpectCentred(const QWidget& Form) {
    const QPoint centre = Form.screen()->availableGeometry().center();
    // QRect rounds its centre to whole pixels, so being one pixel off in both directions still
    // passes.
    EXPECT_LE((Form.frameGeometry().center() - centre).manhattanLength(), 2);
}

// The room a control's style leaves for its text; the whole control for a label.
QRect TextRoom(const QWidget& Control) {
    const auto* button = qobject_cast<const QAbstractButton*>(&Control);
    if (button == nullptr) {
        return Control.contentsRect();
    }
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    // A check box gives part of its width to the indicator, so it has to be asked for a different
    // element than a push button.
    const bool checkBox = qobject_cast<const QCheckBox*>(button) != nullptr;
    return Control.style()->subElementRect(
        checkBox ? QStyle::SE_CheckBoxContents : QStyle::SE_PushButtonContents, &option, button);
}

// Every label and button shows its text whole, and no two controls overlap.
void ExpectNothingClipsOrOverlaps(const QWidget& Form, const std::vector<Placement>& Table) {
    for (const Placement& placement : Table) {
        const QWidget& control = ControlOf<QWidget>(Form, placement.Name);
        if (qobject_cast<const QLabel*>(&control) ||
            qobject_cast<const QAbstractButton*>(&control)) {
            const QString text = control.property("text").toString();
            // With this flag an ampersand that marks a shortcut is not measured as a character,
            // just as it is not drawn as one.
            const QSize needed = control.fontMetrics().size(Qt::TextShowMnemonic, text);
            const QSize room = TextRoom(control).size();
            EXPECT_LE(needed.width(), room.width()) << placement.Name;
            EXPECT_LE(needed.height(), room.height()) << placement.Name;
        } else {
            // Fields hold text of any length and may scroll it, so only their height is checked.
            EXPECT_LE(control.minimumSizeHint().height(), control.height()) << placement.Name;
        }
        for (const Placement& other : Table) {
            // The address comparison leaves out a control's overlap with itself. The expected
            // rectangles are compared here, not the live ones, which ExpectToolWindow holds to the
            // same tables.
            EXPECT_TRUE(&other == &placement || !other.Bounds.intersects(placement.Bounds))
                << placement.Name << " and " << other.Name;
        }
    }
}

void SavePng(QWidget& Form, const char* FileName) {
    // Without the variable the picture goes to the current folder.
    const char* folder = std::getenv("TOOLS_TEST_BIN_DIR");
    const QString path = QString::fromLocal8Bit(folder != nullptr ? folder : ".") + "/" + FileName;
    // Pending events are handled first, so the picture shows the form's latest state.
    QCoreApplication::processEvents();
    EXPECT_TRUE(Form.grab().save(path)) << path.toStdString();
}

TEST_F(DialogsTest, ConfigurationDialogGeometryAndTabOrder) {
    Install("TarvikServer 18.0");
    TAutoLaunchTarvikServer record;
    TServerAddForm form(Dialogs);
    form.SetValues(record, false);
    form.show();
    QTest::keyClicks(&ControlOf<QLineEdit>(form, "NameEdit"), "name");  // Save takes the focus now

    ExpectToolWindow(form, {481, 331}, kConfigurationDialog);
    ExpectCentred(form);
    ExpectTabOrder(form, {"NameEdit", "ServerComboBox", "PortEdit", "ScratchEdit", "BrowseButton",
                          "VerboseCheckbox", "CancelButton", "SaveButton"});
}

// The form is shown without SetValues, so the fields have to be read-only from the start. The tab
// order also shows that the memo passes Tab on instead of taking it as text.
TEST_F(DialogsTest, InformationWindowGeometryTabOrderAndReadOnlyFields) {
    TServerInfoForm form;
    form.show();

    ExpectToolWindow(form, {571, 431}, kInformationWindow);
    ExpectCentred(form);
    ExpectTabOrder(form, {"NameEdit", "ServerEdit", "VersionEdit", "PortEdit", "IPAddressMemo",
                          "ScratchEdit"});
    // The search finds line edits only; the memo is of another class and has its own check below.
    for (const QLineEdit* field : form.findChildren<QLineEdit*>()) {
        EXPECT_TRUE(field->isReadOnly()) << field->objectName().toStdString();
    }
    EXPECT_TRUE(ControlOf<QPlainTextEdit>(form, "IPAddressMemo").isReadOnly());
}

// Fills both forms from one record, so that the texts are measured and drawn with realistic
// content.
TEST_F(DialogsTest, BothDialogsShowEveryTextWholeAndRenderToPng) {
    Install("TarvikServer 18.0");
    Install("TarvikServer 17.0");
    TAutoLaunchTarvikServer& record = Register("My Mac", "TarvikServer 18.0");
    // Plays the part of a running server's report. Three addresses, one of them long, give the
    // memo something to show.
    test_support::WriteFile(
        AutoLaunch::FormAutoLaunchPath(record.GetScratchDir(), record.GetAutoLaunchId()),
        "version=18.0.7\nipaddress=192.168.1.20,10.0.0.5,fe80::1c2b:3fff:fe4a:9d01\n");
    // The result is dropped: the call is made for its effect on the record, before the forms are
    // filled from it.
    record.IsBusy();

    TServerAddForm form(Dialogs);
    form.SetValues(record, true);
    form.show();
    // In edit mode Save is enabled only after a change, so toggling the box gets the button into
    // the picture in its enabled state.
    QTest::keyClick(&ControlOf<QCheckBox>(form, "VerboseCheckbox"), Qt::Key_Space);
    ExpectNothingClipsOrOverlaps(form, kConfigurationDialog);
    SavePng(form, "ServerAddForm.png");

    TServerInfoForm info;
    info.SetValues(record);
    info.show();
    ExpectNothingClipsOrOverlaps(info, kInformationWindow);
    SavePng(info, "ServerInfoForm.png");
}

}  // namespace
}  // namespace dialogs_test

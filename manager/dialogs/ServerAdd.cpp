#include "ServerAdd.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <limits>
#include <string_view>

#include "AutoLaunch.h"
#include "FormLayout.h"
#include "ManagerStrings.h"
#include "PathUtils.h"
#include "ui/ErrorReport.h"
#include "ui/MessageDialogs.h"

namespace tarvik::dialogs {
namespace {

namespace S = ManagerStrings;

constexpr int kClientWidth = 481;
constexpr int kClientHeight = 331;
constexpr int kLowestPort = 0;
constexpr int kHighestPort = 65535;

std::string TextOf(const QLineEdit& Edit) {
    return Edit.text().toStdString();
}

QString ToQString(const std::string& Text) {
    return QString::fromStdString(Text);
}

bool IsDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

// The name's own fault, if any: "-" would turn its menu item into a separator, and blanks alone
// give an item without text. Null for a name the menu can show.
const char* NameFault(const QString& Name) {
    if (Name == QLatin1String("-")) {
        return S::SNameIsSeparator;
    }
    // An empty name is not reported here, because UpdateButtons keeps Save disabled for it.
    if (!Name.isEmpty() && Name.trimmed().isEmpty()) {
        return S::SNameIsBlank;
    }
    return nullptr;
}

}  // namespace

// Expands only the user's own home: with home "/home/u", "~/data" becomes "/home/u/data" and "~"
// becomes "/home/u". A form such as "~other/data" does not start with "/" and gives none, as does
// a home folder that is not absolute.
std::optional<std::string> AbsoluteScratchFolder(const std::string& Text) {
    if (Text == "~" || Text.starts_with("~/")) {
        const std::string home = PathUtils::GetHomeDir();
        if (!home.starts_with('/')) {
            return std::nullopt;
        }
        return home + Text.substr(1);
    }
    if (!Text.starts_with('/')) {
        return std::nullopt;
    }
    return Text;
}

// Returns -1 for text that is not a whole number, which VerifyValues then refuses as below the
// lowest port. A sign is accepted, so "+80" gives 80 and "-5" gives -5, while "", "+" and "80x"
// give -1.
int32_t PortTextToInt(const std::string& Text) {
    std::string_view digits = Text;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return -1;
    }
    int64_t value = 0;
    for (const char c : digits) {
        if (!IsDecimalDigit(c)) {
            return -1;
        }
        value = value * 10 + (c - '0');
        // Tested after each digit, so the 64-bit value cannot overflow however long the text is:
        // "2147483648" already stops here.
        if (value > std::numeric_limits<int32_t>::max()) {
            return -1;
        }
    }
    return static_cast<int32_t>(negative ? -value : value);
}

// The order matters: the handlers need every control to exist, and filling the release list in
// FormCreate already fires the combo box's change signal, which updates SaveButton.
TServerAddForm::TServerAddForm(ui::TMessageDialogs& Dialogs, QWidget* Parent)
    : QDialog(Parent), FDialogs(Dialogs) {
    MakeFixedDialog(*this, kClientWidth, kClientHeight);
    setWindowTitle(S::SConfigureServerTitle);
    CreateControls();
    ConnectHandlers();
    FormCreate();
}

void TServerAddForm::CreateControls() {
    NameLabel = Place<QLabel>(*this, "NameLabel", {16, 16, 350, 19}, S::SNameLabel);
    NameEdit = Place<QLineEdit>(*this, "NameEdit", {16, 40, 449, 22});
    ServerLabel = Place<QLabel>(*this, "ServerLabel", {16, 80, 360, 19}, S::SServerLabel);
    ServerComboBox = Place<QComboBox>(*this, "ServerComboBox", {16, 104, 449, 22});
    PortLabel = Place<QLabel>(*this, "PortLabel", {16, 144, 350, 19}, S::SPortLabel);
    PortEdit = Place<QLineEdit>(*this, "PortEdit", {16, 168, 449, 22});
    ScratchLabel = Place<QLabel>(*this, "ScratchLabel", {16, 208, 350, 19}, S::SScratchFolderLabel);
    ScratchEdit = Place<QLineEdit>(*this, "ScratchEdit", {16, 232, 361, 22});
    BrowseButton = Place<QPushButton>(*this, "BrowseButton", {384, 232, 80, 22}, S::SBrowseButton);
    VerboseCheckbox =
        Place<QCheckBox>(*this, "VerboseCheckbox", {16, 272, 200, 19}, S::SVerboseMode);
    CancelButton = Place<QPushButton>(*this, "CancelButton", {296, 272, 80, 22}, S::SCancelButton);
    SaveButton = Place<QPushButton>(*this, "SaveButton", {384, 272, 80, 22}, S::SSaveButton);
    // Enter in a field presses Save (or Add) while it is enabled.
    SaveButton->setDefault(true);

    NameFieldsByLabels({{NameLabel, NameEdit},
                        {ServerLabel, ServerComboBox},
                        {PortLabel, PortEdit},
                        {ScratchLabel, ScratchEdit}});
    SetTabOrder({NameEdit, ServerComboBox, PortEdit, ScratchEdit, BrowseButton, VerboseCheckbox,
                 CancelButton, SaveButton});
}

void TServerAddForm::ConnectHandlers() {
    // Qt calls these from its event loop: nothing may escape them.
    const auto guarded = [this](void (TServerAddForm::*Handler)()) {
        // Captures the handler by value, since the returned function outlives this method and runs
        // whenever the signal fires.
        return [this, Handler] { ui::GuardEventHandler([this, Handler] { (this->*Handler)(); }); };
    };
    connect(NameEdit, &QLineEdit::textChanged, this,
            guarded(&TServerAddForm::NameEditChangeTracking));
    connect(ServerComboBox, &QComboBox::currentIndexChanged, this,
            guarded(&TServerAddForm::ServerComboChangeTracking));
    connect(PortEdit, &QLineEdit::textChanged, this,
            guarded(&TServerAddForm::PortEditChangeTracking));
    connect(ScratchEdit, &QLineEdit::textChanged, this,
            guarded(&TServerAddForm::ScratchEditChangeTracking));
    connect(VerboseCheckbox, &QCheckBox::toggled, this,
            guarded(&TServerAddForm::VerboseCheckboxChange));
    connect(BrowseButton, &QPushButton::clicked, this, guarded(&TServerAddForm::BrowseButtonClick));
    connect(CancelButton, &QPushButton::clicked, this, guarded(&TServerAddForm::CancelButtonClick));
    connect(SaveButton, &QPushButton::clicked, this, guarded(&TServerAddForm::SaveButtonClick));
}

void TServerAddForm::FormCreate() {
    // The items keep the order of GetTarvikServers, because SetValues selects one by the index
    // that GetTarvikServerIndex returns.
    for (const AutoLaunch::TTarvikServerInfo& release : AutoLaunch::GetTarvikServers()) {
        ServerComboBox->addItem(ToQString(release.Version));
    }
}

void TServerAddForm::SetValues(AutoLaunch::TAutoLaunchTarvikServer& Server, bool EditMode) {
    FEditMode = EditMode;
    // Taken once, here: DoSave decides by this value whether to offer a restart, even if the
    // server starts or stops while the dialog is open.
    FStarted = Server.GetStarted();
    NameEdit->setText(ToQString(Server.GetName()));
    PortEdit->setText(QString::number(Server.GetPort()));
    ScratchEdit->setText(ToQString(Server.GetScratchDir()));
    VerboseCheckbox->setChecked(Server.GetVerbose());
    if (ServerComboBox->count() > 0) {
        ServerComboBox->setCurrentIndex(AutoLaunch::GetTarvikServerIndex(Server.GetServer()));
    }
    // The snapshot is read back from the controls, not from Server, so that a difference made by
    // the conversion to text and back does not count as a change by the user.
    FOldName = TextOf(*NameEdit);
    FOldPort = TextOf(*PortEdit);
    FOldScratch = TextOf(*ScratchEdit);
    FOldVerbose = VerboseCheckbox->isChecked();
    // Without a selected release the snapshot is empty, and IsModified leaves the combo box out
    // until something is selected.
    FOldServer =
        ServerComboBox->currentIndex() >= 0 ? ServerComboBox->currentText().toStdString() : "";
}

void TServerAddForm::GetValues(AutoLaunch::TAutoLaunchTarvikServer& Server) const {
    Server.SetName(TextOf(*NameEdit));
    Server.SetPort(PortTextToInt(TextOf(*PortEdit)));
    // Validation let only folders through that this makes absolute.
    Server.SetScratchDir(
        AbsoluteScratchFolder(TextOf(*ScratchEdit)).value_or(TextOf(*ScratchEdit)));
    Server.SetVerbose(VerboseCheckbox->isChecked());
    // With no release selected, the server keeps its present release and launcher. The two are set
    // together so that the launcher belongs to the release.
    if (ServerComboBox->currentIndex() >= 0) {
        const std::string release = ServerComboBox->currentText().toStdString();
        Server.SetServer(release);
        Server.SetLauncher(AutoLaunch::GetLauncher(release));
    }
}

void TServerAddForm::showEvent(QShowEvent* Event) {
    // Spontaneous events come from the window system, for instance when a minimised window is
    // restored. Handling them here would move the window and reset the state of a dialog in use.
    if (!Event->spontaneous()) {
        CenterOnScreen(*this);
        ui::GuardEventHandler([this] { FormShow(); });
    }
    QDialog::showEvent(Event);
}

void TServerAddForm::setVisible(bool Visible) {
    QDialog::setVisible(Visible);
    if (Visible && FEditMode) {
        // QDialog hands the focused field a Tab focus event once it is shown, which selects
        // the whole port; the port field starts with no selection.
        PortEdit->deselect();
    }
}

void TServerAddForm::closeEvent(QCloseEvent* Event) {
    ui::GuardEventHandler([this] { FormCloseQuery(); });
    // The dialog closes in every case. QDialog's own handler is left out: it would route the
    // request through reject() and so back here.
    setResult(QDialog::Rejected);
    Event->accept();
}

void TServerAddForm::reject() {
    // Escape: a close request like the window's close control.
    close();
}

// Starts each showing with no decision taken and with the question about unsaved changes switched
// on. The name can be edited only for a new server.
void TServerAddForm::FormShow() {
    FSave = false;
    FRestart = false;
    FCheckModified = true;
    if (FEditMode) {
        setWindowTitle(S::SConfigureServerTitle);
        SaveButton->setText(S::SSaveButton);
        NameEdit->setEnabled(false);
        FocusIfPossible(*PortEdit);
    } else {
        setWindowTitle(S::SAddServerTitle);
        SaveButton->setText(S::SAddButton);
        NameEdit->setEnabled(true);
        FocusIfPossible(*NameEdit);
    }
    // Needed although the change signals call it too: while SetValues filled the controls, they
    // were compared with the previous snapshot, and a control that kept its value sent no signal.
    UpdateButtons();
}

// The conditions run from silent to visible. A disabled Save button means that nothing changed or
// a field is empty, and values that fail the check are dropped without a message, so the question
// appears only when there is something that can be saved.
void TServerAddForm::FormCloseQuery() {
    if (FCheckModified && SaveButton->isEnabled() && VerifyValues(false) &&
        FDialogs.AskYesNo(S::SSaveChangesQuestion)) {
        DoSave();
    }
}

void TServerAddForm::UpdateButtons() {
    // Tests only for filled fields and a change. Whether the values are acceptable is left to
    // VerifyValues, so a port of "abc" still enables the button and is refused on the click.
    SaveButton->setEnabled(!NameEdit->text().isEmpty() && !PortEdit->text().isEmpty() &&
                           !ScratchEdit->text().isEmpty() && IsModified());
}

bool TServerAddForm::IsModified() const {
    // The port is compared as text, so changing "80" to "080" counts as a change.
    return TextOf(*NameEdit) != FOldName || TextOf(*PortEdit) != FOldPort ||
           TextOf(*ScratchEdit) != FOldScratch || VerboseCheckbox->isChecked() != FOldVerbose ||
           (ServerComboBox->currentIndex() >= 0 &&
            ServerComboBox->currentText().toStdString() != FOldServer);
}

// The result is always false, so that a check in VerifyValues can report its fault and return in
// one statement. With ShowErrors off, as on closing, neither a message nor the focus disturbs the
// user.
bool TServerAddForm::Refuse(bool ShowErrors, const char* Message, QWidget& Field) {
    if (ShowErrors) {
        FDialogs.ShowError(Message);
        FocusIfPossible(Field);
    }
    return false;
}

// Stops at the first fault, going from name to port to folder, so the user sees one message at a
// time with the focus on its field.
bool TServerAddForm::VerifyValues(bool ShowErrors) {
    if (const char* fault = NameFault(NameEdit->text())) {
        return Refuse(ShowErrors, fault, *NameEdit);
    }
    const std::string name = TextOf(*NameEdit);
    // The old name is exempt, because when an existing server is edited, the lookup finds that
    // very server.
    if (AutoLaunch::GetAutoLaunchTarvikServer(name) != nullptr && name != FOldName) {
        return Refuse(ShowErrors, S::SServerAlreadyExists, *NameEdit);
    }
    const int32_t port = PortTextToInt(TextOf(*PortEdit));
    if (port < kLowestPort || port > kHighestPort) {
        return Refuse(ShowErrors, S::SPortOutOfRange, *PortEdit);
    }
    // The server resolves a relative folder against its own working folder, where the manager
    // would never look for its info file.
    if (!AbsoluteScratchFolder(TextOf(*ScratchEdit))) {
        return Refuse(ShowErrors, S::SScratchNotAbsolute, *ScratchEdit);
    }
    return true;
}

// Records the decision without touching the server. Declining the restart still saves.
void TServerAddForm::DoSave() {
    FSave = true;
    if (FStarted && FDialogs.AskYesNo(S::SRestartQuestion)) {
        FRestart = true;
    }
}

void TServerAddForm::NameEditChangeTracking() {
    UpdateButtons();
}

void TServerAddForm::ServerComboChangeTracking() {
    UpdateButtons();
}

void TServerAddForm::PortEditChangeTracking() {
    UpdateButtons();
}

void TServerAddForm::ScratchEditChangeTracking() {
    UpdateButtons();
}

void TServerAddForm::VerboseCheckboxChange() {
    UpdateButtons();
}

void TServerAddForm::SaveButtonClick() {
    if (!VerifyValues(true)) {
        return;
    }
    DoSave();
    // Cleared before close(), which runs FormCloseQuery through closeEvent and would otherwise ask
    // whether to save what was just saved. The dialog result is Rejected here as well, so FSave is
    // what tells a save from a cancel.
    FCheckModified = false;
    close();
}

void TServerAddForm::CancelButtonClick() {
    // Cancel discards the changes without a question, unlike Escape or the window's close control.
    FCheckModified = false;
    close();
}

void TServerAddForm::BrowseButtonClick() {
    std::string folder = TextOf(*ScratchEdit);
    if (FDialogs.SelectDirectory(S::SSelectScratchFolder, folder)) {
        // Setting the text fires textChanged, which updates the Save button. When the selection
        // reports false, the field stays as it was.
        ScratchEdit->setText(ToQString(folder));
    }
}

}  // namespace tarvik::dialogs

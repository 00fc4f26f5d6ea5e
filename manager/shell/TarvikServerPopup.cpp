#include "TarvikServerPopup.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QTimer>
#include <initializer_list>
#include <stdexcept>
#include <utility>
#include <vector>

#include "AutoLaunch.h"
#include "ManagerStrings.h"
#include "dialogs/ServerAdd.h"
#include "dialogs/ServerInfo.h"
#include "menulet/QtTrayHost.h"
#include "ui/ErrorReport.h"
#include "ui/MessageDialogs.h"

namespace tarvik::shell {

using AutoLaunch::TAutoLaunchTarvikServer;
using menulet::TCustomMenulet;
using ui::TMenuItem;

namespace {

constexpr char kSeparator[] = "-";
constexpr char kSubmenuSeparatorStyle[] = "menuseparatorstyle";
constexpr char kNormalIcon[] = ":/icons/tarvikserver-manager-22.png";
constexpr char kHighlightedIcon[] = ":/icons/tarvikserver-manager-selected-22.png";
constexpr char kNormalIconLarge[] = ":/icons/tarvikserver-manager-48.png";
constexpr char kHighlightedIconLarge[] = ":/icons/tarvikserver-manager-selected-48.png";

QIcon IconOfDrawings(std::initializer_list<const char*> ResourcePaths) {
    QIcon icon;
    for (const char* path : ResourcePaths) {
        icon.addFile(QString::fromLatin1(path));
    }
    return icon;
}

// Every window carries the program's icon, and a tray wider than 22 pixels gets the larger
// drawings of the two tray icons.
void InstallProgramIcons() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return;
    }
    const QIcon normal = IconOfDrawings({kNormalIcon, kNormalIconLarge});
    QApplication::setWindowIcon(normal);
    menulet::SetIconDrawings({normal, IconOfDrawings({kHighlightedIcon, kHighlightedIconLarge})});
}

constexpr std::chrono::seconds kEndWatchInterval{1};

using AutoLaunch::TServerState;

constexpr unsigned StateSet(std::initializer_list<TServerState> States) {
    unsigned set = 0;
    for (const TServerState state : States) {
        set |= 1U << static_cast<unsigned>(state);
    }
    return set;
}

// The states of its server in which a sub-item is enabled. The separator and "Edit..." are never
// changed.
struct TSubItemRule {
    TMainForm::TServerSubItem SubItem;
    unsigned EnabledIn;
};

constexpr TSubItemRule kSubItemRules[] = {
    {TMainForm::siStart, StateSet({TServerState::NeverStarted, TServerState::NotRunning})},
    {TMainForm::siStop, StateSet({TServerState::Running})},
    {TMainForm::siReset, StateSet({TServerState::Running})},
    {TMainForm::siGetInfo, StateSet({TServerState::Running})},
    {TMainForm::siRemove,
     StateSet({TServerState::NeverStarted, TServerState::NotRunning, TServerState::Running})},
};

bool IsEnabledIn(const TSubItemRule& Rule, TServerState State) {
    return (Rule.EnabledIn & StateSet({State})) != 0;
}

bool IsEnabledIn(TMainForm::TServerSubItem SubItem, TServerState State) {
    for (const TSubItemRule& rule : kSubItemRules) {
        if (rule.SubItem == SubItem) {
            return IsEnabledIn(rule, State);
        }
    }
    return true;
}

// The last line of a launch's error output.
std::string LastLine(const std::string& Lines) {
    const size_t lineBreak = Lines.rfind('\n');
    return lineBreak == std::string::npos ? Lines : Lines.substr(lineBreak + 1);
}

// Loads a compiled-in PNG into the bitmap in place, as loading a stored form does.
void LoadIcon(ui::TBitmap& Target, const char* ResourcePath) {
    QFile file(ResourcePath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(std::string("missing icon resource ") + ResourcePath);
    }
    const QByteArray bytes = file.readAll();
    std::string error;
    if (!Target.LoadFromPng(std::vector<uint8_t>(bytes.begin(), bytes.end()), error)) {
        throw std::runtime_error(std::string("unreadable icon resource ") + ResourcePath + ": " +
                                 error);
    }
}

}  // namespace

// While a command waits for a server (up to the wait limit) the windows keep painting and show a
// busy cursor, but no input reaches them and every menu command is ignored, as in a blocking wait.
class TMainForm::TBlockingWait {
  public:
    explicit TBlockingWait(TMainForm& Form) : FForm(Form) {
        FForm.FWaiting = true;
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        AutoLaunch::SetWaitProgressHandler(
            [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); });
    }
    ~TBlockingWait() {
        AutoLaunch::SetWaitProgressHandler(nullptr);
        QGuiApplication::restoreOverrideCursor();
        FForm.FWaiting = false;
    }
    TBlockingWait(const TBlockingWait&) = delete;
    TBlockingWait& operator=(const TBlockingWait&) = delete;

  private:
    TMainForm& FForm;
};

template <typename Handler>
auto TMainForm::UnlessWaiting(Handler Command) {
    return [this, Command](TMenuItem& Sender) {
        if (!FWaiting) {
            (this->*Command)(Sender);
        }
    };
}

TMainForm::TMainForm(ui::TMessageDialogs& Dialogs) : ui::TComponent(nullptr), FDialogs(Dialogs) {
    CreatePopupMenu();
    CreateMenulet();
    FEndWatch = std::make_unique<QTimer>();
    QObject::connect(FEndWatch.get(), &QTimer::timeout,
                     [this] { ui::GuardEventHandler([this] { CheckEndedServers(); }); });
    FEndWatch->start(kEndWatchInterval);
}

TMainForm::~TMainForm() = default;

void TMainForm::SetServerForms(dialogs::TServerAddForm& AddForm,
                               dialogs::TServerInfoForm& InfoForm) {
    FServerAddForm = &AddForm;
    FServerInfoForm = &InfoForm;
}

void TMainForm::CreatePopupMenu() {
    TarvikServerPopup = std::make_unique<ui::TPopupMenu>();
    Separator1 = &AddStaticItem(kSeparator);
    AddServer = &AddStaticItem(ManagerStrings::SMenuAddServer);
    AddServer->SetOnClick(UnlessWaiting(&TMainForm::AddServerClick));
    Separator2 = &AddStaticItem(kSeparator);
    QuitTarvikServer = &AddStaticItem(ManagerStrings::SMenuQuit);
    QuitTarvikServer->SetOnClick(UnlessWaiting(&TMainForm::QuitTarvikServerClick));
}

TMenuItem& TMainForm::AddStaticItem(const std::string& Text) {
    return TarvikServerPopup->AddItem(std::make_unique<TMenuItem>(Text));
}

// The settings reach the component in the order that loading the stored form applies them:
// the published properties in order, skipping those left at their defaults, the reference to
// the popup menu last.
void TMainForm::CreateMenulet() {
    InstallProgramIcons();
    TarvikServerMenulet = std::make_unique<menulet::TMenulet>(nullptr);
    TarvikServerMenulet->SetHint(ManagerStrings::SManagerHint);
    LoadIcon(TarvikServerMenulet->GetBitmap(), kNormalIcon);
    LoadIcon(TarvikServerMenulet->GetSelectedBitmap(), kHighlightedIcon);
    TarvikServerMenulet->SetEnabled(true);
    TarvikServerMenulet->SetIsSelected(true);
    TarvikServerMenulet->SetLocations({TCustomMenulet::TMenuletLocation::StatusBar});
    TarvikServerMenulet->SetPopupMenu(TarvikServerPopup.get());
}

void TMainForm::AddServerItem(const std::string& Name, int32_t Count) {
    auto item = std::make_unique<TMenuItem>(Name);
    item->SetOnEnter([this](TMenuItem& Sender) { MenuEnter(Sender); });
    const std::pair<const char*, void (TMainForm::*)(TMenuItem&)> subItems[] = {
        {ManagerStrings::SMenuStart, &TMainForm::StartClick},
        {ManagerStrings::SMenuStop, &TMainForm::StopClick},
        {ManagerStrings::SMenuReset, &TMainForm::ResetClick},
        {kSeparator, nullptr},
        {ManagerStrings::SMenuGetInfo, &TMainForm::GetInfoClick},
        {ManagerStrings::SMenuEdit, &TMainForm::EditClick},
        {ManagerStrings::SMenuRemoveServer, &TMainForm::RemoveClick},
    };
    item->BeginUpdate();
    for (const auto& [text, handler] : subItems) {
        TMenuItem& child = item->AddItem(std::make_unique<TMenuItem>(text));
        if (handler == nullptr) {
            child.SetStyleName(kSubmenuSeparatorStyle);
            continue;
        }
        child.SetOnClick(UnlessWaiting(handler));
    }
    item->EndUpdate();
    TarvikServerPopup->InsertItem(Count - 1, std::move(item));
    TarvikServerMenulet->RefreshItems();
}

TAutoLaunchTarvikServer* TMainForm::GetServer(const TMenuItem& Sender) const {
    const TMenuItem* owner = Sender.GetOwner();
    if (owner == nullptr) {
        return nullptr;
    }
    return AutoLaunch::GetAutoLaunchTarvikServer(owner->GetText());
}

void TMainForm::MenuEnter(TMenuItem& Item) {
    TAutoLaunchTarvikServer* server = AutoLaunch::GetAutoLaunchTarvikServer(Item.GetText());
    if (server == nullptr) {
        return;
    }
    const TServerState state = server->State();
    for (const TSubItemRule& rule : kSubItemRules) {
        Item.GetItems(rule.SubItem)->SetEnabled(IsEnabledIn(rule, state));
    }
}

// A click is checked again: its server's state may have changed since the menu opened.
TAutoLaunchTarvikServer* TMainForm::ServerIfEnabled(const TMenuItem& Sender,
                                                    TServerSubItem SubItem) const {
    TAutoLaunchTarvikServer* server = GetServer(Sender);
    return server != nullptr && IsEnabledIn(SubItem, server->State()) ? server : nullptr;
}

void TMainForm::AddServerClick(TMenuItem& /*Sender*/) {
    auto server = std::make_unique<TAutoLaunchTarvikServer>();
    FServerAddForm->SetValues(*server, false);
    FServerAddForm->exec();
    if (!FServerAddForm->GetSave()) {
        return;
    }
    FServerAddForm->GetValues(*server);
    const std::string name = server->GetName();
    AutoLaunch::AddAutoLaunchTarvikServer(name, std::move(server));
    AddServerItem(name, AutoLaunch::GetAutoLaunchTarvikServerCount());
}

// A failed start says why where the user sees it: what the launcher and the server last wrote
// to their standard error goes into the box's details.
void TMainForm::StartServer(TAutoLaunchTarvikServer& Server) {
    bool started = false;
    {
        const TBlockingWait wait(*this);
        started = Server.Start();
    }
    if (!started) {
        FDialogs.ShowErrorWithDetails(Server.GetLastError(), Server.GetErrorOutput());
    }
}

void TMainForm::StopAndWait(TAutoLaunchTarvikServer& Server) {
    const TBlockingWait wait(*this);
    Server.Stop(true);
}

void TMainForm::CheckEndedServers() {
    if (FWaiting) {
        return;
    }
    for (int i = 0; i < TarvikServerPopup->GetItemsCount(); ++i) {
        const std::string name = TarvikServerPopup->GetItems(i)->GetText();
        TAutoLaunchTarvikServer* server = AutoLaunch::GetAutoLaunchTarvikServer(name);
        if (server == nullptr || !server->TakeUnexpectedEnd()) {
            continue;
        }
        const std::string lastLine = LastLine(server->GetErrorOutput());
        TarvikServerMenulet->ShowMessage(
            ManagerStrings::Format(ManagerStrings::SServerEndedTitle, {name}),
            lastLine.empty() ? ManagerStrings::SServerEndedWithoutMessage : lastLine);
    }
}

void TMainForm::StartClick(TMenuItem& Sender) {
    if (TAutoLaunchTarvikServer* server = ServerIfEnabled(Sender, siStart)) {
        StartServer(*server);
    }
}

void TMainForm::StopClick(TMenuItem& Sender) {
    if (TAutoLaunchTarvikServer* server = GetServer(Sender)) {
        StopAndWait(*server);
    }
}

void TMainForm::ResetClick(TMenuItem& Sender) {
    if (TAutoLaunchTarvikServer* server = GetServer(Sender)) {
        server->Reset();
    }
}

void TMainForm::GetInfoClick(TMenuItem& Sender) {
    TAutoLaunchTarvikServer* server = ServerIfEnabled(Sender, siGetInfo);
    if (server == nullptr) {
        return;
    }
    FServerInfoForm->SetValues(*server);
    FServerInfoForm->exec();
}

void TMainForm::EditClick(TMenuItem& Sender) {
    TAutoLaunchTarvikServer* server = GetServer(Sender);
    if (server == nullptr) {
        return;
    }
    FServerAddForm->SetValues(*server, true);
    FServerAddForm->exec();
    if (!FServerAddForm->GetSave()) {
        return;
    }
    FServerAddForm->GetValues(*server);
    if (FServerAddForm->GetRestart()) {
        StopAndWait(*server);
        StartServer(*server);
    }
}

// A started server is stopped here and waited for; the record is then released, and its
// destructor finds no process id left to stop. A record that was never started has none.
void TMainForm::RemoveClick(TMenuItem& Sender) {
    TAutoLaunchTarvikServer* server = GetServer(Sender);
    if (server == nullptr) {
        return;
    }
    std::unique_ptr<TAutoLaunchTarvikServer> removed =
        AutoLaunch::RemoveAutoLaunchTarvikServer(server->GetName());
    if (removed->GetStarted()) {
        StopAndWait(*removed);
    }
    FRemovedItem = TarvikServerPopup->RemoveItem(Sender.GetOwner());
    TarvikServerMenulet->RefreshItems();
}

void TMainForm::QuitTarvikServerClick(TMenuItem& /*Sender*/) {
    AutoLaunch::TerminateAutoLaunchTarvikServers();
    Close();
}

// Ends every running event loop, a modal dialog's included, so that a signal also ends the
// program while a dialog is open.
void TMainForm::Close() {
    QCoreApplication::exit(0);
}

}  // namespace tarvik::shell

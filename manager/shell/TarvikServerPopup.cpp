#include "TarvikServerPopup.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QTimer>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "AutoLaunch.h"
#include "ManagerStrings.h"
#include "dialogs/ServerAdd.h"
#include "dialogs/ServerInfo.h"
#include "menulet/DesktopNotices.h"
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
// drawings of the two tray icons. The normal icon answers to its name in the icon theme, which a
// D-Bus tray and the notices pass on.
void InstallProgramIcons() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return;
    }
    const QIcon normal = menulet::NamedIcon(QString::fromLatin1(ManagerStrings::SApplicationId),
                                            IconOfDrawings({kNormalIcon, kNormalIconLarge}));
    QApplication::setWindowIcon(normal);
    menulet::SetNoticeSender({QString::fromUtf8(ManagerStrings::SManagerHint), normal.name()});
    menulet::SetIconDrawings({normal, IconOfDrawings({kHighlightedIcon, kHighlightedIconLarge})});
}

constexpr std::chrono::seconds kEndWatchInterval{1};
// The most characters of a server's name in a notice's title: a long one would run off the screen.
constexpr size_t kNoticeNameCharacters = 40;

using AutoLaunch::TServerState;

constexpr unsigned StateSet(std::initializer_list<TServerState> States) {
    unsigned set = 0;
    for (const TServerState state : States) {
        set |= 1U << static_cast<unsigned>(state);
    }
    return set;
}

constexpr unsigned kRunning = StateSet({TServerState::Running});
constexpr unsigned kStopped = StateSet({TServerState::NeverStarted, TServerState::NotRunning});
// Never changed by the menu's opening: the separator and "Edit...".
constexpr std::optional<unsigned> kAlwaysAsMade;

// One row per sub-item of a server item, in menu order: its text, its command and the states
// of its server in which it is enabled.
struct TSubItemRow {
    TMainForm::TServerSubItem SubItem;
    const char* Text;
    void (TMainForm::*Handler)(TMenuItem&);
    std::optional<unsigned> EnabledIn;
};

constexpr TSubItemRow kSubItems[] = {
    {TMainForm::siStart, ManagerStrings::SMenuStart, &TMainForm::StartClick, kStopped},
    {TMainForm::siStop, ManagerStrings::SMenuStop, &TMainForm::StopClick, kRunning},
    {TMainForm::siReset, ManagerStrings::SMenuReset, &TMainForm::ResetClick, kRunning},
    {TMainForm::siSeparator, kSeparator, nullptr, kAlwaysAsMade},
    {TMainForm::siGetInfo, ManagerStrings::SMenuGetInfo, &TMainForm::GetInfoClick, kRunning},
    {TMainForm::siEdit, ManagerStrings::SMenuEdit, &TMainForm::EditClick, kAlwaysAsMade},
    {TMainForm::siRemove, ManagerStrings::SMenuRemoveServer, &TMainForm::RemoveClick,
     kStopped | kRunning},
};

constexpr bool IsInMenuOrder() {
    for (size_t i = 0; i < std::size(kSubItems); ++i) {
        if (static_cast<size_t>(kSubItems[i].SubItem) != i) {
            return false;
        }
    }
    return true;
}
static_assert(IsInMenuOrder(), "a row's sub-item is its position in the submenu");

bool IsEnabledIn(TMainForm::TServerSubItem SubItem, TServerState State) {
    const std::optional<unsigned> rule = kSubItems[SubItem].EnabledIn;
    return !rule || (*rule & StateSet({State})) != 0;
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
    item->BeginUpdate();
    for (const TSubItemRow& row : kSubItems) {
        TMenuItem& child = item->AddItem(std::make_unique<TMenuItem>(row.Text));
        if (row.Handler == nullptr) {
            child.SetStyleName(kSubmenuSeparatorStyle);
            continue;
        }
        child.SetOnClick(UnlessWaiting(row.Handler));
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
    for (const TSubItemRow& row : kSubItems) {
        if (row.EnabledIn) {
            Item.GetItems(row.SubItem)->SetEnabled(IsEnabledIn(row.SubItem, state));
        }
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
            ManagerStrings::Format(ManagerStrings::SServerEndedTitle,
                                   {ManagerStrings::ShortenInMiddle(name, kNoticeNameCharacters)}),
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

// The main form: it owns the tray menu model and the status-bar item, builds one submenu per
// registered server and handles every menu command.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "menulet/Menulet.h"
#include "ui/Components.h"
#include "ui/Menus.h"

class QTimer;

namespace AutoLaunch {
class TAutoLaunchTarvikServer;
}

namespace tarvik::ui {
class TMessageDialogs;
}

namespace tarvik::dialogs {
class TServerAddForm;
class TServerInfoForm;
}  // namespace tarvik::dialogs

namespace tarvik::shell {

// Never shown as a window: on a Linux desktop even a 1 by 1 window would appear in task bars and
// window switchers. Closing it ends the event loop.
class TMainForm : public ui::TComponent {
  public:
    // Positions of the sub-items of a server item.
    enum TServerSubItem : int {
        siStart = 0,
        siStop = 1,
        siReset = 2,
        siSeparator = 3,
        siGetInfo = 4,
        siEdit = 5,
        siRemove = 6
    };

    // Creates the popup menu and the status-bar item with the form's stored settings. Error
    // boxes go through Dialogs, which must outlive the form.
    explicit TMainForm(ui::TMessageDialogs& Dialogs);
    ~TMainForm() override;

    // The configuration dialog and the information window, created after the form and reused
    // for every server; both must outlive the form's use.
    void SetServerForms(dialogs::TServerAddForm& AddForm, dialogs::TServerInfoForm& InfoForm);

    const std::string& GetCaption() const { return FCaption; }
    ui::TPopupMenu& GetTarvikServerPopup() { return *TarvikServerPopup; }
    menulet::TMenulet& GetTarvikServerMenulet() { return *TarvikServerMenulet; }

    void AddServerItem(const std::string& Name, int32_t Count);
    // The record of the server whose submenu holds Sender; null for any other item.
    AutoLaunch::TAutoLaunchTarvikServer* GetServer(const ui::TMenuItem& Sender) const;
    void MenuEnter(ui::TMenuItem& Item);

    void AddServerClick(ui::TMenuItem& Sender);
    void StartClick(ui::TMenuItem& Sender);
    void StopClick(ui::TMenuItem& Sender);
    void ResetClick(ui::TMenuItem& Sender);
    void GetInfoClick(ui::TMenuItem& Sender);
    void EditClick(ui::TMenuItem& Sender);
    void RemoveClick(ui::TMenuItem& Sender);
    void QuitTarvikServerClick(ui::TMenuItem& Sender);

    // Ends the event loop.
    void Close();

    // Tells the user, once per server, of each started server that ended without a Stop; the
    // form runs this every second.
    void CheckEndedServers();

  private:
    class TBlockingWait;
    // A menu command that does nothing while a wait blocks the form.
    template <typename Handler>
    auto UnlessWaiting(Handler Command);
    AutoLaunch::TAutoLaunchTarvikServer* ServerIfEnabled(const ui::TMenuItem& Sender,
                                                         TServerSubItem SubItem) const;
    void CreatePopupMenu();
    void CreateMenulet();
    ui::TMenuItem& AddStaticItem(const std::string& Text);
    void StartServer(AutoLaunch::TAutoLaunchTarvikServer& Server);
    void StopAndWait(AutoLaunch::TAutoLaunchTarvikServer& Server);

    ui::TMessageDialogs& FDialogs;
    dialogs::TServerAddForm* FServerAddForm = nullptr;
    dialogs::TServerInfoForm* FServerInfoForm = nullptr;
    std::string FCaption = "MainForm";

    // The menulet reads the popup menu until it is gone, so it is declared (and destroyed) after.
    std::unique_ptr<ui::TPopupMenu> TarvikServerPopup;
    std::unique_ptr<menulet::TMenulet> TarvikServerMenulet;
    ui::TMenuItem* Separator1 = nullptr;
    ui::TMenuItem* AddServer = nullptr;
    ui::TMenuItem* Separator2 = nullptr;
    ui::TMenuItem* QuitTarvikServer = nullptr;
    // The last removed server item: Remove Server is its child, and that handler is still
    // running when the item leaves the menu.
    std::unique_ptr<ui::TMenuItem> FRemovedItem;
    // True while a command waits for a server's info file.
    bool FWaiting = false;
    std::unique_ptr<QTimer> FEndWatch;
};

}  // namespace tarvik::shell

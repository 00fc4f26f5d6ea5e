#include "ServerInfo.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QShowEvent>

#include "AutoLaunch.h"
#include "FormLayout.h"
#include "ManagerStrings.h"

namespace tarvik::dialogs {
namespace {

namespace S = ManagerStrings;

constexpr int kClientWidth = 571;
constexpr int kClientHeight = 431;

QLineEdit* PlaceReadOnlyEdit(QWidget& Form, const char* Name, const QRect& Bounds) {
    QLineEdit* edit = Place<QLineEdit>(Form, Name, Bounds);
    edit->setReadOnly(true);
    return edit;
}

}  // namespace

TServerInfoForm::TServerInfoForm(QWidget* Parent) : QDialog(Parent) {
    MakeFixedDialog(*this, kClientWidth, kClientHeight);
    setWindowTitle(S::SServerInfoTitle);
    CreateControls();
}

void TServerInfoForm::CreateControls() {
    QLabel* nameLabel = Place<QLabel>(*this, "NameLabel", {16, 16, 350, 19}, S::SNameLabel);
    NameEdit = PlaceReadOnlyEdit(*this, "NameEdit", {16, 40, 537, 22});
    QLabel* serverLabel = Place<QLabel>(*this, "ServerLabel", {16, 72, 350, 19}, S::SServerLabel);
    ServerEdit = PlaceReadOnlyEdit(*this, "ServerEdit", {16, 96, 537, 22});
    QLabel* versionLabel =
        Place<QLabel>(*this, "VersionLabel", {16, 128, 350, 19}, S::SVersionLabel);
    VersionEdit = PlaceReadOnlyEdit(*this, "VersionEdit", {16, 152, 537, 22});
    QLabel* portLabel = Place<QLabel>(*this, "PortLabel", {16, 184, 350, 19}, S::SPortLabel);
    PortEdit = PlaceReadOnlyEdit(*this, "PortEdit", {16, 208, 537, 22});
    QLabel* addressLabel =
        Place<QLabel>(*this, "IPAddressLabel", {16, 240, 350, 19}, S::SIPAddressesLabel);
    IPAddressMemo = Place<QPlainTextEdit>(*this, "IPAddressMemo", {16, 264, 537, 73});
    IPAddressMemo->setReadOnly(true);
    // One address per line, also a long IPv6 one: scroll sideways rather than wrap.
    IPAddressMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab moves on to the next field instead of staying in the memo.
    IPAddressMemo->setTabChangesFocus(true);
    QLabel* scratchLabel =
        Place<QLabel>(*this, "ScratchLabel", {16, 353, 350, 19}, S::SScratchFolderLabel);
    ScratchEdit = PlaceReadOnlyEdit(*this, "ScratchEdit", {16, 377, 537, 22});

    NameFieldsByLabels({{nameLabel, NameEdit},
                        {serverLabel, ServerEdit},
                        {versionLabel, VersionEdit},
                        {portLabel, PortEdit},
                        {addressLabel, IPAddressMemo},
                        {scratchLabel, ScratchEdit}});
    SetTabOrder({NameEdit, ServerEdit, VersionEdit, PortEdit, IPAddressMemo, ScratchEdit});
}

void TServerInfoForm::SetValues(const AutoLaunch::TAutoLaunchTarvikServer& Server) {
    NameEdit->setText(QString::fromStdString(Server.GetName()));
    ServerEdit->setText(QString::fromStdString(Server.GetServer()));
    VersionEdit->setText(QString::fromStdString(Server.GetVersion()));
    PortEdit->setText(QString::number(Server.GetLaunchedPort()));
    ScratchEdit->setText(QString::fromStdString(Server.GetLaunchedScratchDir()));
    IPAddressMemo->setPlainText(QString::fromStdString(Server.GetIPAddress()));
    // A long name or folder shows from its start, as it is read.
    for (QLineEdit* edit : {NameEdit, ServerEdit, VersionEdit, PortEdit, ScratchEdit}) {
        edit->setCursorPosition(0);
    }
}

// Each opening is like the first: the field focused last time is forgotten, so the window
// focuses its first field as a new window does (its text selected), not the last one used.
void TServerInfoForm::setVisible(bool Visible) {
    if (Visible && !isVisible()) {
        if (QWidget* focused = focusWidget()) {
            focused->clearFocus();
        }
    }
    QDialog::setVisible(Visible);
}

void TServerInfoForm::showEvent(QShowEvent* Event) {
    if (!Event->spontaneous()) {
        CenterOnScreen(*this);
    }
    QDialog::showEvent(Event);
}

}  // namespace tarvik::dialogs

// The read-only window that shows what a running server reported and how it was launched.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QShowEvent;

namespace AutoLaunch {
class TAutoLaunchTarvikServer;
}

namespace tarvik::dialogs {

// One instance for the whole run: SetValues, then the modal show (exec()); closed with its own
// close control or Escape. Its fields carry their names (NameEdit, IPAddressMemo, ...) as
// object names.
class TServerInfoForm : public QDialog {
  public:
    explicit TServerInfoForm(QWidget* Parent = nullptr);

    void SetValues(const AutoLaunch::TAutoLaunchTarvikServer& Server);

    void setVisible(bool Visible) override;

  protected:
    void showEvent(QShowEvent* Event) override;

  private:
    void CreateControls();

    QLineEdit* NameEdit = nullptr;
    QLineEdit* ServerEdit = nullptr;
    QLineEdit* VersionEdit = nullptr;
    QLineEdit* PortEdit = nullptr;
    QPlainTextEdit* IPAddressMemo = nullptr;
    QLineEdit* ScratchEdit = nullptr;
};

}  // namespace tarvik::dialogs

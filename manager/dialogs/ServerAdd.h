// The dialog in which the user adds a server or changes its settings.
#pragma once

#include <QDialog>
#include <cstdint>
#include <optional>
#include <string>

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;

namespace AutoLaunch {
class TAutoLaunchTarvikServer;
}

namespace tarvik::ui {
class TMessageDialogs;
}

namespace tarvik::dialogs {

// The port text as a number: an optional sign and decimal digits only; -1 for anything else,
// also for a number too large for 32 bits.
int32_t PortTextToInt(const std::string& Text);

// The scratch folder text as an absolute folder: a leading "~" or "~/" stands for the home
// folder; none for a folder that is still relative (or a home folder that is not known).
std::optional<std::string> AbsoluteScratchFolder(const std::string& Text);

// One instance serves "Add Server..." and "Edit...": SetValues, the modal show (exec()), then
// Save and Restart tell the caller what to do, and with Save, GetValues writes the settings
// into the record. The dialog never changes the registry or a server itself. Its controls
// carry their names (NameEdit, SaveButton, ...) as object names.
class TServerAddForm : public QDialog {
  public:
    // Error boxes, questions and the folder chooser go through Dialogs, which must outlive
    // the form. The list of installed releases is read here, once.
    explicit TServerAddForm(ui::TMessageDialogs& Dialogs, QWidget* Parent = nullptr);

    void SetValues(AutoLaunch::TAutoLaunchTarvikServer& Server, bool EditMode);
    void GetValues(AutoLaunch::TAutoLaunchTarvikServer& Server) const;

    // Results of the last modal run.
    bool GetRestart() const { return FRestart; }
    bool GetSave() const { return FSave; }

    void setVisible(bool Visible) override;

  protected:
    void showEvent(QShowEvent* Event) override;
    // Every close request (the window's close control, Escape, Save and Cancel) comes here.
    void closeEvent(QCloseEvent* Event) override;
    void reject() override;

  private:
    void FormCreate();
    void FormShow();
    void FormCloseQuery();
    void UpdateButtons();
    bool IsModified() const;
    bool VerifyValues(bool ShowErrors);
    // A failed check: with ShowErrors the error box, then the focus on the field at fault.
    bool Refuse(bool ShowErrors, const char* Message, QWidget& Field);
    void DoSave();

    void NameEditChangeTracking();
    void ServerComboChangeTracking();
    void PortEditChangeTracking();
    void ScratchEditChangeTracking();
    void VerboseCheckboxChange();
    void SaveButtonClick();
    void CancelButtonClick();
    void BrowseButtonClick();

    void CreateControls();
    void ConnectHandlers();

    ui::TMessageDialogs& FDialogs;

    QLabel* NameLabel = nullptr;
    QLineEdit* NameEdit = nullptr;
    QLabel* ServerLabel = nullptr;
    QComboBox* ServerComboBox = nullptr;
    QLabel* PortLabel = nullptr;
    QLineEdit* PortEdit = nullptr;
    QLabel* ScratchLabel = nullptr;
    QLineEdit* ScratchEdit = nullptr;
    QPushButton* BrowseButton = nullptr;
    QCheckBox* VerboseCheckbox = nullptr;
    QPushButton* CancelButton = nullptr;
    QPushButton* SaveButton = nullptr;

    bool FEditMode = false;
    bool FStarted = false;
    bool FRestart = false;
    bool FSave = false;
    bool FCheckModified = false;
    std::string FOldName;
    std::string FOldServer;
    std::string FOldPort;
    std::string FOldScratch;
    bool FOldVerbose = false;
};

}  // namespace tarvik::dialogs

#pragma once

#include "MessageDialogs.h"

class QWidget;

namespace tarvik::ui {

// Modal Qt message boxes and folder chooser; needs a running QApplication. Without a parent they
// belong to the modal window that is open (a dialog asking), so they show above it.
class TQtMessageDialogs : public TMessageDialogs {
  public:
    explicit TQtMessageDialogs(QWidget* Parent = nullptr) : FParent(Parent) {}
    void ShowError(const std::string& Text) override;
    void ShowErrorWithDetails(const std::string& Text, const std::string& Details) override;
    bool AskYesNo(const std::string& Text) override;
    bool SelectDirectory(const std::string& Caption, std::string& Directory) override;

  private:
    QWidget* Owner() const;

    QWidget* FParent;
};

}  // namespace tarvik::ui

#pragma once

#include <string>
#include <utility>

#include "MessageDialogs.h"

class QString;
class QWidget;

namespace tarvik::ui {

// Modal Qt message boxes and folder chooser; needs a running QApplication. Without a parent they
// belong to the modal window that is open (a dialog asking), so they show above it. The boxes'
// title is Title, or the application's name when it is empty.
class TQtMessageDialogs : public TMessageDialogs {
  public:
    explicit TQtMessageDialogs(QWidget* Parent = nullptr, std::string Title = {})
        : FParent(Parent), FTitle(std::move(Title)) {}
    void ShowError(const std::string& Text) override;
    void ShowErrorWithDetails(const std::string& Text, const std::string& Details) override;
    bool AskYesNo(const std::string& Text) override;
    bool SelectDirectory(const std::string& Caption, std::string& Directory) override;

  private:
    QWidget* Owner() const;
    QString Title() const;

    QWidget* FParent;
    std::string FTitle;
};

}  // namespace tarvik::ui

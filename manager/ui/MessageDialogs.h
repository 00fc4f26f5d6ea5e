#pragma once

#include <deque>
#include <string>
#include <vector>

namespace tarvik::ui {

// The message boxes and the folder chooser the manager shows, behind one small interface so that
// dialogs and the shell can be tested with scripted answers.
class TMessageDialogs {
  public:
    virtual ~TMessageDialogs() = default;
    // An error box with an error icon, Text and a single OK button.
    virtual void ShowError(const std::string& Text) = 0;
    // The same box with Details to be unfolded below Text; as ShowError when Details is empty.
    virtual void ShowErrorWithDetails(const std::string& Text, const std::string& Details) = 0;
    // A question box with an information icon, Text, Yes and No, Yes the default; true for Yes.
    virtual bool AskYesNo(const std::string& Text) = 0;
    // A folder chooser starting at Directory; true and Directory set when one was chosen.
    virtual bool SelectDirectory(const std::string& Caption, std::string& Directory) = 0;
};

// Answers from queues and a log of what was asked, for tests. An empty queue answers No or Cancel.
class TScriptedMessageDialogs : public TMessageDialogs {
  public:
    void ShowError(const std::string& Text) override;
    void ShowErrorWithDetails(const std::string& Text, const std::string& Details) override;
    bool AskYesNo(const std::string& Text) override;
    bool SelectDirectory(const std::string& Caption, std::string& Directory) override;

    void QueueYesNo(bool Yes) { FYesNoAnswers.push_back(Yes); }
    void QueueDirectory(std::string Directory) {
        FDirectoryAnswers.push_back(std::move(Directory));
    }
    // One line per call: "error: TEXT", "question: TEXT", "folder: CAPTION"; an error with
    // details adds the line "details: DETAILS".
    const std::vector<std::string>& GetLog() const { return FLog; }
    // The folder each folder chooser started at, in order.
    const std::vector<std::string>& GetDirectoryStarts() const { return FDirectoryStarts; }

  private:
    std::deque<bool> FYesNoAnswers;
    std::deque<std::string> FDirectoryAnswers;
    std::vector<std::string> FLog;
    std::vector<std::string> FDirectoryStarts;
};

}  // namespace tarvik::ui

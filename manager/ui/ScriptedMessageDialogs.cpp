/*
 * Replaces real dialogs by logging each call and answering questions from the front of a queue,
 * one answer per question.
 */
#include "MessageDialogs.h"

namespace tarvik::ui {

void TScriptedMessageDialogs::ShowError(const std::string& Text) {
    FLog.push_back("error: " + Text);
}

void TScriptedMessageDialogs::ShowErrorWithDetails(const std::string& Text,
                                                   const std::string& Details) {
    // Goes through ShowError so both kinds log the same first line.
    ShowError(Text);
    if (!Details.empty()) {
        FLog.push_back("details: " + Details);
    }
}

bool TScriptedMessageDialogs::AskYesNo(const std::string& Text) {
    FLog.push_back("question: " + Text);
    if (FYesNoAnswers.empty()) {
        return false;
    }
    const bool yes = FYesNoAnswers.front();
    FYesNoAnswers.pop_front();
    return yes;
}

bool TScriptedMessageDialogs::SelectDirectory(const std::string& Caption, std::string& Directory) {
    FLog.push_back("folder: " + Caption);
    // Taken before Directory is overwritten with the answer below; a cancelled chooser is recorded
    // as well.
    FDirectoryStarts.push_back(Directory);
    if (FDirectoryAnswers.empty()) {
        return false;
    }
    Directory = FDirectoryAnswers.front();
    FDirectoryAnswers.pop_front();
    return true;
}

}  // namespace tarvik::ui

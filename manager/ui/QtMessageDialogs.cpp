#include "QtMessageDialogs.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>

namespace tarvik::ui {

namespace {

QString Title() {
    return QGuiApplication::applicationDisplayName();
}

}  // namespace

void TQtMessageDialogs::ShowError(const std::string& Text) {
    QMessageBox::critical(FParent, Title(), QString::fromStdString(Text), QMessageBox::Ok);
}

bool TQtMessageDialogs::AskYesNo(const std::string& Text) {
    return QMessageBox::question(FParent, Title(), QString::fromStdString(Text),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

bool TQtMessageDialogs::SelectDirectory(const std::string& Caption, std::string& Directory) {
    const QString chosen = QFileDialog::getExistingDirectory(
        FParent, QString::fromStdString(Caption), QString::fromStdString(Directory));
    if (chosen.isEmpty()) {
        return false;
    }
    Directory = chosen.toStdString();
    return true;
}

}  // namespace tarvik::ui

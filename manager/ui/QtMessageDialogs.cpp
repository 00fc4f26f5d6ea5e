#include "QtMessageDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace tarvik::ui {

namespace {

QString Title() {
    return QGuiApplication::applicationDisplayName();
}

}  // namespace

QWidget* TQtMessageDialogs::Owner() const {
    return FParent != nullptr ? FParent : QApplication::activeModalWidget();
}

void TQtMessageDialogs::ShowError(const std::string& Text) {
    QMessageBox::critical(Owner(), Title(), QString::fromStdString(Text), QMessageBox::Ok);
}

bool TQtMessageDialogs::AskYesNo(const std::string& Text) {
    QMessageBox box(QMessageBox::Information, Title(), QString::fromStdString(Text),
                    QMessageBox::Yes | QMessageBox::No, Owner());
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

bool TQtMessageDialogs::SelectDirectory(const std::string& Caption, std::string& Directory) {
    const QString chosen = QFileDialog::getExistingDirectory(
        Owner(), QString::fromStdString(Caption), QString::fromStdString(Directory));
    if (chosen.isEmpty()) {
        return false;
    }
    Directory = chosen.toStdString();
    return true;
}

}  // namespace tarvik::ui

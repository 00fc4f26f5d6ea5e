#include "QtMessageDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace tarvik::ui {

namespace {

QString Title() {
    return QGuiApplication::applicationDisplayName();
}

// Texts carry server names and folders as typed: never read them as markup.
int RunBox(QMessageBox::Icon Icon, const std::string& Text, QMessageBox::StandardButtons Buttons,
           QMessageBox::StandardButton Default, QWidget* Owner, const std::string& Details = "") {
    QMessageBox box(Icon, Title(), QString::fromStdString(Text), Buttons, Owner);
    box.setTextFormat(Qt::PlainText);
    if (!Details.empty()) {
        box.setDetailedText(QString::fromStdString(Details));  // always shown as plain text
    }
    box.setDefaultButton(Default);
    return box.exec();
}

}  // namespace

QWidget* TQtMessageDialogs::Owner() const {
    return FParent != nullptr ? FParent : QApplication::activeModalWidget();
}

void TQtMessageDialogs::ShowError(const std::string& Text) {
    RunBox(QMessageBox::Critical, Text, QMessageBox::Ok, QMessageBox::Ok, Owner());
}

void TQtMessageDialogs::ShowErrorWithDetails(const std::string& Text, const std::string& Details) {
    RunBox(QMessageBox::Critical, Text, QMessageBox::Ok, QMessageBox::Ok, Owner(), Details);
}

bool TQtMessageDialogs::AskYesNo(const std::string& Text) {
    return RunBox(QMessageBox::Information, Text, QMessageBox::Yes | QMessageBox::No,
                  QMessageBox::Yes, Owner()) == QMessageBox::Yes;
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

#include "QtMessageDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

namespace tarvik::ui {

namespace {

// Room that a title bar takes besides its text: the window icon and three buttons.
constexpr int kTitleBarControlsWidth = 160;

// A short message makes a box too narrow for the window manager to show its title: it is kept at
// least as wide as the title in a bold face (as most title bars draw it) and the title bar's
// controls. QMessageBox sizes itself from its layout, so the width goes into the layout.
void MakeRoomForTitle(QMessageBox& Box) {
    auto* grid = qobject_cast<QGridLayout*>(Box.layout());
    if (grid == nullptr) {
        return;
    }
    QFont titleFont = Box.font();
    titleFont.setBold(true);
    const int width =
        QFontMetrics(titleFont).horizontalAdvance(Box.windowTitle()) + kTitleBarControlsWidth;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

// Texts carry server names and folders as typed: never read them as markup. Modal to its owner
// alone, so that the tray icon stays clickable and can bring the box to the front.
int RunBox(QMessageBox::Icon Icon, const QString& Title, const std::string& Text,
           QMessageBox::StandardButtons Buttons, QMessageBox::StandardButton Default,
           QWidget* Owner, const std::string& Details = "") {
    QMessageBox box(Icon, Title, QString::fromStdString(Text), Buttons, Owner);
    box.setTextFormat(Qt::PlainText);
    if (!Details.empty()) {
        box.setDetailedText(QString::fromStdString(Details));  // always shown as plain text
    }
    box.setDefaultButton(Default);
    box.setWindowModality(Qt::WindowModal);
    MakeRoomForTitle(box);
    return box.exec();
}

}  // namespace

QString TQtMessageDialogs::Title() const {
    return FTitle.empty() ? QGuiApplication::applicationDisplayName()
                          : QString::fromStdString(FTitle);
}

QWidget* TQtMessageDialogs::Owner() const {
    return FParent != nullptr ? FParent : QApplication::activeModalWidget();
}

void TQtMessageDialogs::ShowError(const std::string& Text) {
    RunBox(QMessageBox::Critical, Title(), Text, QMessageBox::Ok, QMessageBox::Ok, Owner());
}

void TQtMessageDialogs::ShowErrorWithDetails(const std::string& Text, const std::string& Details) {
    RunBox(QMessageBox::Critical, Title(), Text, QMessageBox::Ok, QMessageBox::Ok, Owner(),
           Details);
}

bool TQtMessageDialogs::AskYesNo(const std::string& Text) {
    return RunBox(QMessageBox::Information, Title(), Text, QMessageBox::Yes | QMessageBox::No,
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

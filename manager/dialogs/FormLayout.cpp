#include "FormLayout.h"

#include <QCursor>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

namespace tarvik::dialogs {

void MakeFixedDialog(QDialog& Form, int ClientWidth, int ClientHeight) {
    Form.setWindowModality(Qt::WindowModal);
    Form.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                        Qt::WindowCloseButtonHint);
    Form.setFixedSize(ClientWidth, ClientHeight);
}

void CenterOnScreen(QWidget& Form) {
    const QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen == nullptr) {
        return;
    }
    // The frame includes the title bar and borders, and move() places the frame's corner, so the
    // whole window is centred in the area that panels leave free.
    QRect frame = Form.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    Form.move(frame.topLeft());
}

void NameFieldsByLabels(std::initializer_list<std::pair<QLabel*, QWidget*>> LabelsAndFields) {
    for (const auto& [label, field] : LabelsAndFields) {
        label->setBuddy(field);
    }
}

void SetTabOrder(std::initializer_list<QWidget*> Controls) {
    QWidget* previous = nullptr;
    for (QWidget* control : Controls) {
        // Qt links two widgets at a time, so a list of n controls takes n - 1 calls.
        if (previous != nullptr) {
            QWidget::setTabOrder(previous, control);
        }
        previous = control;
    }
}

bool FocusIfPossible(QWidget& Control) {
    if (!Control.isEnabled() || Control.focusPolicy() == Qt::NoFocus) {
        return false;
    }
    Control.setFocus(Qt::OtherFocusReason);
    return true;
}

}  // namespace tarvik::dialogs

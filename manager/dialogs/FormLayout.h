// What the two server dialogs share: the fixed-size dialog window centred on the screen, and
// controls placed at fixed positions.
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>
#include <initializer_list>
#include <utility>

class QDialog;
class QLabel;

namespace tarvik::dialogs {

// A dialog window of this client size that cannot be resized and has only a close control (the
// tool-window border of the original). Not a utility window: desktops leave those out of their
// window switchers, and a covered dialog could not be found again. Modal to no other window, so
// that a click on the tray icon still arrives and can bring the dialog to the front.
void MakeFixedDialog(QDialog& Form, int ClientWidth, int ClientHeight);
// Centres the window on the screen that holds the mouse pointer (the tray icon was just clicked),
// else on the primary screen.
void CenterOnScreen(QWidget& Form);

// A new control of the form with its name as object name, at Bounds; Args (a text) go before
// the parent in the control's constructor.
template <class TControl, class... TArgs>
TControl* Place(QWidget& Form, const char* Name, const QRect& Bounds, TArgs&&... Args) {
    auto* control = new TControl(std::forward<TArgs>(Args)..., &Form);
    control->setObjectName(QString::fromLatin1(Name));
    control->setGeometry(Bounds);
    return control;
}

// Each label names the field it stands above: a screen reader reads the label's text as the
// field's name ("Port:", then "5450") and finds the label through the field's label relation.
// Qt on Linux names a drop-down by its selected item, as AT-SPI readers expect; they take its
// label from the relation.
void NameFieldsByLabels(std::initializer_list<std::pair<QLabel*, QWidget*>> LabelsAndFields);

// Tab moves through Controls in this order.
void SetTabOrder(std::initializer_list<QWidget*> Controls);

// Focuses the control if it is enabled and takes focus; false otherwise.
bool FocusIfPossible(QWidget& Control);

}  // namespace tarvik::dialogs

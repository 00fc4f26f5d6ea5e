// Reaching a form's controls by object name, and acting on a modal window from inside its
// modal run.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "Wait.h"

namespace test_support {

// The control of the form with this object name; throws when there is none of that kind.
template <class TControl>
TControl& ControlOf(const QWidget& Form, const char* Name) {
    auto* control = Form.findChild<TControl*>(QString::fromLatin1(Name));
    if (control == nullptr) {
        throw std::runtime_error(std::string("no control ") + Name);
    }
    return *control;
}

// A modal window that its test's action should have ended: when it is still shown after the
// limit, the test fails and the window's modal run ends, instead of waiting for ever.
inline void EndIfStillShown(QWidget* Window) {
    QTimer::singleShot(kEndLimit, Window, [Window] {  // not once the window is gone
        auto* dialog = qobject_cast<QDialog*>(Window);
        if (dialog != nullptr && dialog->isVisible()) {
            ADD_FAILURE() << "the modal window '" << dialog->windowTitle().toStdString()
                          << "' stayed open after the test's action";
            dialog->done(QDialog::Rejected);
        }
    });
}

// Runs Action from the event loop on the next modal window of kind TWindow as soon as it is
// shown; Action must end that window. A test fails if none shows within the wait limit, or if
// the window is still open a while after the action.
template <class TWindow = QDialog>
void WhenModalShown(std::type_identity_t<std::function<void(TWindow&)>> Action) {
    auto* poll = new QTimer;
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    QObject::connect(poll, &QTimer::timeout, [poll, Action = std::move(Action), deadline] {
        auto* window = dynamic_cast<TWindow*>(QApplication::activeModalWidget());
        const bool shown = window != nullptr && window->isVisible();
        if (!shown && std::chrono::steady_clock::now() < deadline) {
            return;
        }
        poll->stop();
        poll->deleteLater();
        if (!shown) {
            ADD_FAILURE() << "no modal window was shown";
            return;
        }
        const QPointer<QWidget> kept(window);  // an action may delete its window
        Action(*window);
        if (kept) {
            EndIfStillShown(kept);
        }
    });
    poll->start(5);
}

// Ends the event loop with status -1 and a test failure naming what should have ended it, unless
// that came within the limit. Give it an owner that outlives the loop, or none.
class EventLoopLimit : public QTimer {
  public:
    explicit EventLoopLimit(std::string Awaited, std::chrono::milliseconds Limit = kEndLimit,
                            QObject* Owner = nullptr)
        : QTimer(Owner) {
        setSingleShot(true);
        QObject::connect(this, &QTimer::timeout, [Awaited = std::move(Awaited), Limit] {
            ADD_FAILURE() << Awaited << " did not end the event loop within " << Limit.count()
                          << " ms";
            QCoreApplication::exit(-1);
        });
        start(Limit);
    }
};

}  // namespace test_support

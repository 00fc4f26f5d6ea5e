// Reaching a form's controls by object name, and acting on a modal window from inside its
// modal run.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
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

// Runs Action from the event loop on the next modal window of kind TWindow as soon as it is
// shown; Action must end that window. A test fails if none shows within the wait limit.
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
        if (shown) {
            Action(*window);
        } else {
            ADD_FAILURE() << "no modal window was shown";
        }
    });
    poll->start(5);
}

}  // namespace test_support

#pragma once

// How the Qt toolkit's objects take Qt's signals: a handler may free the object whose signal is
// still on the stack, and nothing a handler throws may leave the event loop.

#include <QObject>
#include <QString>

#include <utility>
#include <vector>

#include "StatusBarToolkit.h"
#include "ui/ErrorReport.h"

namespace tarvik::menulet {

// Depth of the Qt signals this toolkit is handling. A handler may rebuild the menu whose action
// or popup is still on the stack; objects freed then are deleted by the event loop, and at once
// otherwise, which keeps a rebuild cheap.
inline int gSignalDepth = 0;

class TSignalScope {
  public:
    TSignalScope() { ++gSignalDepth; }
    ~TSignalScope() { --gSignalDepth; }
    TSignalScope(const TSignalScope&) = delete;
    TSignalScope& operator=(const TSignalScope&) = delete;
};

// Every Qt signal this toolkit handles runs through here.
template <typename Work>
void HandleSignal(Work&& Handler) {
    const TSignalScope scope;
    ui::GuardEventHandler(std::forward<Work>(Handler));
}

struct TQtObjectDeleter {
    void operator()(QObject* Object) const {
        if (gSignalDepth > 0) {
            Object->blockSignals(true);
            Object->deleteLater();
        } else {
            delete Object;
        }
    }
};

inline QString ToQString(const NSString& Text) {
    return QString::fromUtf16(Text.data(), static_cast<qsizetype>(Text.size()));
}

inline void DisconnectAll(std::vector<QMetaObject::Connection>& Connections) {
    for (const auto& connection : Connections) {
        QObject::disconnect(connection);
    }
    Connections.clear();
}

}  // namespace tarvik::menulet

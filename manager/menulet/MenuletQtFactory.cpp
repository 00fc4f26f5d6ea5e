// The program's platform object: the status-bar mirror over the Qt toolkit.
#include <QApplication>

#include "MenuletMac.h"
#include "QtStatusBarToolkit.h"

namespace tarvik::menulet {

namespace {

std::shared_ptr<TStatusBarToolkit>& ToolkitOverride() {
    static std::shared_ptr<TStatusBarToolkit> kit;
    return kit;
}

// One toolkit for the whole program; it lives while a menulet uses it, so it goes before the
// QApplication does.
std::shared_ptr<TStatusBarToolkit> SharedQtToolkit() {
    if (ToolkitOverride()) {
        return ToolkitOverride();
    }
    static std::weak_ptr<TQtStatusBarToolkit> shared;
    std::shared_ptr<TQtStatusBarToolkit> kit = shared.lock();
    if (!kit) {
        kit = std::make_shared<TQtStatusBarToolkit>();
        shared = kit;
    }
    return kit;
}

}  // namespace

void SetToolkitOverride(std::shared_ptr<TStatusBarToolkit> Kit) {
    ToolkitOverride() = std::move(Kit);
}

// Without a QApplication there is no status bar to show in, and the component runs without one.
std::unique_ptr<TCustomPlatformMenulet> CreateMenuletClass() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        return nullptr;
    }
    return std::make_unique<TMenuletCocoa>(SharedQtToolkit());
}

}  // namespace tarvik::menulet

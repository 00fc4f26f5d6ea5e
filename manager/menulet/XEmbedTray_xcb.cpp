/*
 * Asks the X server whether some window owns the tray selection, over the connection Qt already
 * has. That connection belongs to Qt and is not closed here. Each of the two requests waits for
 * its reply, and a missing connection or reply counts as no tray.
 */
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>
#include <memory>
#include <string>

#include "XEmbedTray.h"

namespace tarvik::menulet {

// A tray owns the selection _NET_SYSTEM_TRAY_S<screen> (the freedesktop system tray protocol).
bool IsXEmbedTrayRunning() {
    const auto* x11 = qGuiApp != nullptr
                          ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                          : nullptr;
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr) {
        return false;
    }
    const std::string name = "_NET_SYSTEM_TRAY_S0";
    // xcb replies are allocated with malloc, hence the free deleter. The 0 makes the server create
    // the atom if it does not exist yet.
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str()),
            nullptr),
        &std::free);
    if (!atom) {
        return false;
    }
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom),
                                      nullptr),
        &std::free);
    return owner && owner->owner != XCB_NONE;
}

}  // namespace tarvik::menulet

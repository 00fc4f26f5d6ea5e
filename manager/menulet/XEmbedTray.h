// Whether an XEmbed system tray (tint2, XFCE's panel, a desktop's XEmbed bridge) runs on the
// program's X display, asked without Qt's tray support, which decides the tray kind only once.
#pragma once

namespace tarvik::menulet {

// False on a platform other than X11.
bool IsXEmbedTrayRunning();

}  // namespace tarvik::menulet

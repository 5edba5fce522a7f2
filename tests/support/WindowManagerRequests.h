#pragma once

#include <QString>

#include <optional>

class QWidget;

namespace vornakel::test {

// Sends `window` the WM_DELETE_WINDOW request a window manager sends for its title bar's close button, through
// the X server, so that it arrives as the real one would. False when not on X11 or the window has no native
// window yet.
bool sendWindowManagerCloseRequest(QWidget* window);

// Whether a window manager that keeps the desktop's window lists (_NET_SUPPORTING_WM_CHECK) runs on the display.
bool windowManagerRuns();

// What a window manager says of `sheet` and the window it blocks, read from the root window's
// _NET_CLIENT_LIST_STACKING and _NET_ACTIVE_WINDOW: nothing when both are where they belong (the sheet stacked
// above the window, and active); else what is wrong, in words.
std::optional<QString> sheetOutOfPlace(QWidget* sheet, QWidget* window);

} // namespace vornakel::test

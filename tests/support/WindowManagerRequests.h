#pragma once

#include <QPoint>
#include <QString>

#include <chrono>

#include <optional>

class QWidget;

namespace vornakel::test {

// Sends `window` the WM_DELETE_WINDOW request a window manager sends for its title bar's close button, through
// the X server, so that it arrives as the real one would. False when not on X11 or the window has no native
// window yet.
bool sendWindowManagerCloseRequest(QWidget* window);

// Clicks the left button at `point` (global coordinates) through the X server, as the user's mouse would, so
// that the window manager sees the click first (xdotool). False when xdotool is missing or failed.
bool clickOnScreen(const QPoint& point);

// Waits (bounded) until the window manager has handled everything the display sent it before this call: it
// answers a request for a new window's frame sizes only after the events before it. False when it did not answer
// within the bound.
bool windowManagerCaughtUp(std::chrono::milliseconds bound = std::chrono::seconds(5));

// The window the window manager keeps `window` in (its frame: the parent of the native window); none without one.
// A window manager that lets go of a window (it was unmapped) and takes it on again when it is mapped makes it a
// new frame, and forgets what it knew of it meanwhile.
std::optional<quint32> windowManagerFrame(QWidget* window);

// Whether a window manager that keeps the desktop's window lists (_NET_SUPPORTING_WM_CHECK) runs on the display.
bool windowManagerRuns();

// What a window manager says of `sheet` and the window it blocks, read from the root window's
// _NET_CLIENT_LIST_STACKING and _NET_ACTIVE_WINDOW: nothing when both are where they belong (the sheet stacked
// above the window, and active); else what is wrong, in words.
std::optional<QString> sheetOutOfPlace(QWidget* sheet, QWidget* window);

} // namespace vornakel::test

#pragma once

class QDialog;
class QWidget;

namespace vornakel {

// Opens `sheet` (a dialog or message box) window-modal in front of its window and gives it the focus. Every sheet
// and message of the program opens through here.
//
// A sheet hangs on the top-level window, never on content that a disconnect may replace: one made with a
// child widget as parent is moved to that widget's window first. The window system is told whose sheet it is
// before the sheet is mapped, and the sheet is raised and activated once shown. When its window is mapped again
// while the sheet is open, the window system is told again whose sheet it is and the sheet is put back in front
// of it, so a window manager never leaves a modal sheet hidden behind the window it blocks; when the window takes
// the focus while a sheet is open on it (a click on it), the newest sheet takes the focus back. Return presses the
// sheet's default button (see leaveReturnToDefaultButton).
void presentSheet(QDialog* sheet);

// Return presses a sheet's default button wherever the focus is. Qt makes a focused push button of a dialog its
// default for as long as it has the focus (autoDefault), so Return after "Choose…" would choose again instead of
// pressing Copy: every push button in `content` (or `content` itself) that is not a default button stops doing
// that. presentSheet does it for a sheet that has a default button; content put into an open sheet later asks
// for it itself.
void leaveReturnToDefaultButton(QWidget* content);

// The window a sheet for `widget` hangs on: the widget's top-level window, or none.
QWidget* sheetWindowFor(QWidget* widget);

} // namespace vornakel

#pragma once

class QWindow;

namespace vornakel {

// Writes `sheet`'s WM_TRANSIENT_FOR, the property that tells an X11 window manager which window a sheet belongs
// to, with `parent`'s window as it is now. Qt writes it only when it maps the sheet; a window manager that has
// meanwhile seen the parent unmapped and mapped again (or made anew) no longer keeps the sheet above it, and
// learns whose sheet it is again from the property's change. False when not on X11 or either has no native
// window.
bool restateTransientParent(QWindow* sheet, QWindow* parent);

} // namespace vornakel

#pragma once

class QWidget;

namespace vornakel {

// Draws a clear ring (the palette's highlight, two pixels) around the push or tool button that has the keyboard
// focus anywhere in `root` and its child windows; the style's own dotted focus rectangle is too faint to follow
// on the discovery screen and the toolbar.
void showKeyboardFocusClearly(QWidget* root);

} // namespace vornakel

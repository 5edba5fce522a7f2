#include "ui/KeyboardFocus.h"

#include <QWidget>

namespace vornakel {

void showKeyboardFocusClearly(QWidget* root)
{
    if (!root)
        return;
    // Only the focused state is styled; every other state keeps the platform's look.
    root->setStyleSheet(root->styleSheet() + QStringLiteral(
        "QPushButton:focus, QToolButton:focus {"
        " border: 2px solid palette(highlight); border-radius: 4px; background-color: palette(button);"
        " padding: 0px 2px; }"));
}

} // namespace vornakel

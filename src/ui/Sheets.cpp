#include "ui/Sheets.h"

#include <algorithm>

#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWindow>

namespace vornakel {
namespace {

const char* const kKeeperName = "vklSheetKeeper";

void bringToFront(QDialog* sheet)
{
    QWidget* window = sheet->parentWidget();
    if (window && window->windowHandle() && sheet->windowHandle()
        && sheet->windowHandle()->transientParent() != window->windowHandle())
        sheet->windowHandle()->setTransientParent(window->windowHandle());
    sheet->raise();
    sheet->activateWindow();
}

// Watches a window that has sheets: when the window is shown (mapped) again, its open sheets go back in
// front of it. One per window, its child.
class SheetKeeper : public QObject {
public:
    explicit SheetKeeper(QWidget* window) : QObject(window), m_window(window)
    {
        setObjectName(QString::fromLatin1(kKeeperName));
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && (event->type() == QEvent::Show || event->type() == QEvent::WinIdChange))
            restackSoon();
        return false;
    }

    // After the window's own map (or a sheet's unmap) has gone to the window system, so the raise comes later.
    void restackSoon()
    {
        QTimer::singleShot(0, this, [this] { restack(); });
    }

private:
    void restack()
    {
        if (!m_window || !m_window->isVisible())
            return;
        QDialog* front = nullptr;
        for (QDialog* sheet : m_window->findChildren<QDialog*>(Qt::FindDirectChildrenOnly)) {
            if (!sheet->isVisible())
                continue;
            bringToFront(sheet);
            front = sheet;
        }
        // The newest open sheet (the last child) keeps the focus; with none left, a sheet that had sheets of its
        // own takes it back.
        if (front)
            front->activateWindow();
        else if (auto* dialog = qobject_cast<QDialog*>(m_window.data()))
            dialog->activateWindow();
    }

    QPointer<QWidget> m_window;
};

} // namespace

QWidget* sheetWindowFor(QWidget* widget)
{
    return widget ? widget->window() : nullptr;
}

void presentSheet(QDialog* sheet)
{
    if (!sheet)
        return;
    QWidget* parent = sheet->parentWidget();
    QWidget* window = sheetWindowFor(parent);
    if (parent && window != parent)
        sheet->setParent(window, sheet->windowFlags());
    SheetKeeper* keeper =
        window ? window->findChild<SheetKeeper*>(QString::fromLatin1(kKeeperName), Qt::FindDirectChildrenOnly) : nullptr;
    if (window && !keeper)
        keeper = new SheetKeeper(window);
    // Once the sheet goes, the focus goes back to the sheet under it rather than wherever the window manager puts it.
    if (keeper)
        QObject::connect(sheet, &QDialog::finished, keeper, [keeper = QPointer<SheetKeeper>(keeper)] {
            if (keeper)
                keeper->restackSoon();
        });
    sheet->setWindowModality(Qt::WindowModal);
    // The window system learns whose sheet it is before the sheet is mapped.
    sheet->winId();
    if (window && window->windowHandle() && sheet->windowHandle())
        sheet->windowHandle()->setTransientParent(window->windowHandle());
    sheet->open();
    bringToFront(sheet);
    // A busy window manager may pass over an activation that reached it before it mapped the sheet: ask again a few
    // times while the sheet is still the front one, never once a sheet of its own is open on it.
    for (const int delay : {100, 400, 1500}) {
        QTimer::singleShot(delay, sheet, [sheet] {
            const bool hasOpenSheet = std::any_of(
                sheet->children().cbegin(), sheet->children().cend(), [](const QObject* child) {
                    const auto* dialog = qobject_cast<const QDialog*>(child);
                    return dialog && dialog->isVisible();
                });
            if (sheet->isVisible() && !sheet->isActiveWindow() && !hasOpenSheet)
                bringToFront(sheet);
        });
    }
}

} // namespace vornakel

#include "ui/Sheets.h"

#include "platform/windowing/TransientParent.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

namespace vornakel {
namespace {

const char* const kKeeperName = "vklSheetKeeper";

bool hasDefaultButton(const QWidget* sheet)
{
    const QList<QPushButton*> buttons = sheet->findChildren<QPushButton*>();
    return std::any_of(buttons.cbegin(), buttons.cend(), [](const QPushButton* button) { return button->isDefault(); });
}

// Whether a sheet of the sheet's own is open on it (it then keeps the focus).
bool hasOpenSheet(const QWidget* sheet)
{
    const QObjectList& children = sheet->children();
    return std::any_of(children.cbegin(), children.cend(), [](const QObject* child) {
        const auto* dialog = qobject_cast<const QDialog*>(child);
        return dialog && dialog->isVisible();
    });
}

void bringToFront(QDialog* sheet)
{
    QWidget* window = sheet->parentWidget();
    if (window && window->windowHandle() && sheet->windowHandle()
        && sheet->windowHandle()->transientParent() != window->windowHandle())
        sheet->windowHandle()->setTransientParent(window->windowHandle());
    sheet->raise();
    sheet->activateWindow();
}

// Watches a window that has sheets, and knows them in the order they opened: when the window is shown (mapped)
// again, its open sheets go back in front of it; when the window takes the focus while a sheet is open on it,
// the newest sheet takes it back. One per window, its child.
class SheetKeeper : public QObject {
public:
    explicit SheetKeeper(QWidget* window) : QObject(window), m_window(window)
    {
        setObjectName(QString::fromLatin1(kKeeperName));
        window->installEventFilter(this);
    }

    void add(QDialog* sheet)
    {
        // A sheet opened again is the newest again.
        std::erase_if(m_sheets, [sheet](const QPointer<QDialog>& each) { return !each || each == sheet; });
        m_sheets.emplace_back(sheet);
    }

    // The newest open sheet: the one that has the focus while the window has sheets.
    QDialog* front() const
    {
        for (auto sheet = m_sheets.crbegin(); sheet != m_sheets.crend(); ++sheet)
            if (*sheet && (*sheet)->isVisible())
                return *sheet;
        return nullptr;
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_window)
            return false;
        if (event->type() == QEvent::Show || event->type() == QEvent::WinIdChange)
            restackSoon();
        // The window took the focus while a sheet blocks it (a click on a part of the window that has a window-system
        // window of its own moves the focus there past the window manager): the sheet takes it back, or the window
        // would take no key.
        else if (event->type() == QEvent::WindowActivate && front())
            QTimer::singleShot(0, this, [this] {
                QDialog* sheet = front();
                if (sheet && !sheet->isActiveWindow() && !hasOpenSheet(sheet))
                    sheet->activateWindow();
            });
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
        for (const QPointer<QDialog>& sheet : m_sheets) {
            if (!sheet || !sheet->isVisible())
                continue;
            // The window may have been mapped again (or made anew) since the sheet was mapped: the window manager
            // may have let go of whose sheet it is, and would let a click on the window bury the sheet.
            if (sheet->windowHandle() && m_window->windowHandle())
                std::ignore = restateTransientParent(sheet->windowHandle(), m_window->windowHandle());
            bringToFront(sheet);
        }
        // The newest open sheet keeps the focus; with none left, a sheet that had sheets of its own takes it back.
        if (QDialog* sheet = front())
            sheet->activateWindow();
        else if (auto* dialog = qobject_cast<QDialog*>(m_window.data()))
            dialog->activateWindow();
    }

    QPointer<QWidget> m_window;
    std::vector<QPointer<QDialog>> m_sheets; // in the order they opened
};

} // namespace

void leaveReturnToDefaultButton(QWidget* content)
{
    if (!content)
        return;
    QList<QPushButton*> buttons = content->findChildren<QPushButton*>();
    if (auto* button = qobject_cast<QPushButton*>(content))
        buttons << button;
    for (QPushButton* button : std::as_const(buttons))
        if (!button->isDefault())
            button->setAutoDefault(false);
}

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
    if (keeper) {
        keeper->add(sheet);
        // Once the sheet goes, the focus goes back to the sheet under it rather than wherever the window manager
        // puts it.
        QObject::connect(sheet, &QDialog::finished, keeper, [keeper = QPointer<SheetKeeper>(keeper)] {
            if (keeper)
                keeper->restackSoon();
        });
    }
    sheet->setWindowModality(Qt::WindowModal);
    // The window system learns whose sheet it is before the sheet is mapped.
    sheet->winId();
    if (window && window->windowHandle() && sheet->windowHandle())
        sheet->windowHandle()->setTransientParent(window->windowHandle());
    sheet->open();
    // After open(): a message box adds its last buttons and picks its default as it is shown.
    if (hasDefaultButton(sheet))
        leaveReturnToDefaultButton(sheet);
    bringToFront(sheet);
    // A busy window manager may pass over an activation that reached it before it mapped the sheet: ask again a few
    // times while the sheet is still the front one, never once a sheet of its own or a newer sheet is open.
    for (const int delay : {100, 400, 1500}) {
        QTimer::singleShot(delay, sheet, [sheet, keeper = QPointer<SheetKeeper>(keeper)] {
            if (sheet->isVisible() && !sheet->isActiveWindow() && !hasOpenSheet(sheet)
                && (!keeper || keeper->front() == sheet))
                bringToFront(sheet);
        });
    }
}

} // namespace vornakel

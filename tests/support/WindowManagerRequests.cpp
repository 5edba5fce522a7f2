#include "support/WindowManagerRequests.h"

#include "platform/windowing/BlockedWindowCloseForwarder.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vornakel::test {
namespace {

xcb_connection_t* x11Connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t rootWindow(xcb_connection_t* connection)
{
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}

// The root window's property `name` as a list of windows; empty when it is not set.
std::vector<xcb_window_t> rootWindows(xcb_connection_t* connection, const char* name)
{
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, rootWindow(connection), atom(connection, name), XCB_ATOM_WINDOW, 0, 4096),
        nullptr);
    std::vector<xcb_window_t> windows;
    if (reply && reply->format == 32) {
        const auto* values = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
        windows.assign(values, values + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return windows;
}

} // namespace

bool windowManagerRuns()
{
    xcb_connection_t* connection = x11Connection();
    return connection && !rootWindows(connection, "_NET_SUPPORTING_WM_CHECK").empty();
}

std::optional<QString> sheetOutOfPlace(QWidget* sheet, QWidget* window)
{
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return QStringLiteral("not on X11");
    if (!sheet || !window || !sheet->internalWinId() || !window->internalWinId())
        return QStringLiteral("the sheet or its window has no native window");
    const std::vector<xcb_window_t> stacking = rootWindows(connection, "_NET_CLIENT_LIST_STACKING");
    const auto position = [&](QWidget* widget) {
        return std::find(stacking.begin(), stacking.end(), xcb_window_t(widget->internalWinId())) - stacking.begin();
    };
    const auto sheetAt = position(sheet);
    const auto windowAt = position(window);
    const auto count = std::ptrdiff_t(stacking.size());
    if (sheetAt == count || windowAt == count)
        return QStringLiteral("not both in the window manager's stacking list (%1 windows)").arg(count);
    if (sheetAt < windowAt)
        return QStringLiteral("the sheet is stacked below its window (%1 < %2 of %3)").arg(sheetAt).arg(windowAt).arg(count);
    const std::vector<xcb_window_t> active = rootWindows(connection, "_NET_ACTIVE_WINDOW");
    if (active.empty() || active.front() != xcb_window_t(sheet->internalWinId()))
        return QStringLiteral("the sheet is not the active window");
    return std::nullopt;
}

bool sendWindowManagerCloseRequest(QWidget* window)
{
    xcb_connection_t* connection = x11Connection();
    if (!connection || !window || !window->internalWinId())
        return false;
    const std::optional<BlockedWindowCloseForwarder::Atoms> atoms = BlockedWindowCloseForwarder::x11Atoms();
    if (!atoms)
        return false;
    const uint32_t protocols = atoms->protocols;
    const uint32_t deleteWindow = atoms->deleteWindow;
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = uint32_t(window->internalWinId());
    event.type = protocols;
    event.data.data32[0] = deleteWindow;
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
    return true;
}

bool clickOnScreen(const QPoint& point)
{
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xdotool.isEmpty())
        return false;
    QProcess click;
    click.start(xdotool, {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(point.x()),
                          QString::number(point.y()), QStringLiteral("click"), QStringLiteral("1")});
    // xdotool ends once the server has taken the click; the bound only keeps a hung tool from hanging the test.
    return click.waitForFinished(10000) && click.exitStatus() == QProcess::NormalExit && click.exitCode() == 0;
}

bool windowManagerCaughtUp(std::chrono::milliseconds bound)
{
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return false;
    const xcb_window_t root = rootWindow(connection);
    const xcb_window_t probe = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t extents = atom(connection, "_NET_FRAME_EXTENTS");
    xcb_client_message_event_t request;
    std::memset(&request, 0, sizeof request);
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = probe;
    request.type = atom(connection, "_NET_REQUEST_FRAME_EXTENTS");
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&request));
    xcb_flush(connection);
    const auto answered = [&] {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, probe, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr);
        const bool set = reply && reply->format == 32 && xcb_get_property_value_length(reply) == 16;
        std::free(reply);
        return set;
    };
    const bool caughtUp = runUntil(answered, bound);
    xcb_destroy_window(connection, probe);
    xcb_flush(connection);
    return caughtUp;
}

std::optional<quint32> windowManagerFrame(QWidget* window)
{
    xcb_connection_t* connection = x11Connection();
    if (!connection || !window || !window->internalWinId())
        return std::nullopt;
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(connection, xcb_query_tree(connection, xcb_window_t(window->internalWinId())), nullptr);
    std::optional<quint32> frame;
    if (tree && tree->parent != tree->root)
        frame = tree->parent;
    std::free(tree);
    return frame;
}

} // namespace vornakel::test

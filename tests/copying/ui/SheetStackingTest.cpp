// Under a real window manager (openbox on Xvfb, started by run-under-window-manager.sh), every sheet and message
// of a copy opens above the window it blocks and takes the focus, also the message that a disconnect stopped the
// copy, which opens while the window goes back to looking for cameras. The order is the window manager's own
// (_NET_CLIENT_LIST_STACKING), not Qt's idea of it.
#include "CopyFlowFixture.h"
#include "support/DiscoveryScreenPanes.h"

#include <QApplication>
#include <QFileDialog>

#include <optional>
#include <utility>

using namespace vornakel;
using namespace vornakel::test;
using namespace std::chrono_literals;

namespace {

class SheetStackingTest : public CopyFlowFixture {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
            << "runs under a window manager only: run it through run-under-window-manager.sh";
        ASSERT_TRUE(runUntil([] { return windowManagerRuns(); }, 20s)) << "openbox did not take over the display";
    }

    // Waits (bounded) for the window manager to put `sheet` above its window (the main window unless told)
    // with the focus.
    void expectInFront(QWidget* sheet, const char* what, QWidget* under = nullptr)
    {
        SCOPED_TRACE(what);
        ASSERT_TRUE(sheet);
        if (!under)
            under = window->window();
        std::optional<QString> wrong;
        runUntil([&] {
            wrong = sheetOutOfPlace(sheet, under);
            return !wrong && QApplication::activeWindow() == sheet;
        }, 5s);
        EXPECT_FALSE(wrong) << wrong.value_or(QString()).toStdString();
        EXPECT_EQ(QApplication::activeWindow(), sheet) << "Qt gives the sheet the keyboard focus";
    }

    // Clicks `window`'s title bar, then its content away from `sheet`, as a user who finds the window does not
    // answer would; after each click the sheet is still in front with the focus.
    void clickTheWindowAndExpectInFront(QWidget* window, QWidget* sheet, const char* what)
    {
        SCOPED_TRACE(what);
        ASSERT_TRUE(window && sheet);
        const QRect frame = window->frameGeometry();
        const QRect client = window->geometry();
        ASSERT_GT(client.top(), frame.top()) << "openbox gives the window a title bar";
        const QPoint titleBar(client.center().x(), (frame.top() + client.top()) / 2);
        // A corner of the content the sheet does not cover.
        std::optional<QPoint> content;
        for (const QPoint& corner : {client.bottomLeft() + QPoint(12, -12), client.bottomRight() + QPoint(-12, -12),
                                     client.topLeft() + QPoint(12, 12), client.topRight() + QPoint(-12, 12)}) {
            if (!sheet->frameGeometry().contains(corner)) {
                content = corner;
                break;
            }
        }
        ASSERT_TRUE(content) << "the sheet covers every corner of its window";
        for (const auto& [point, where] : {std::pair{titleBar, "the title bar"}, std::pair{*content, "the content"}}) {
            SCOPED_TRACE(where);
            ASSERT_TRUE(clickOnScreen(point)) << "xdotool clicks (scripts/install-dependencies.sh installs it)";
            ASSERT_TRUE(windowManagerCaughtUp()) << "openbox handled the click";
            ASSERT_NO_FATAL_FAILURE(expectInFront(sheet, where, window));
        }
    }
};

TEST_F(SheetStackingTest, EverySheetOfACopyAndTheDisconnectMessageOpenInFrontWithTheFocus)
{
    ASSERT_TRUE(makeCamera({{QStringLiteral("streamStallAfterBytes"), 1024}, {QStringLiteral("streamStallMs"), 0}}).ok());
    connect();
    window->window()->activateWindow();
    ASSERT_GT(selectNewestDay(), 0);
    defaults.setURL(FolderCopyDestination::destinationUserDefaultsKey(), QUrl::fromLocalFile(outPath()));

    CopyConfigurationViewController* sheet = openSheet();
    ASSERT_NO_FATAL_FAILURE(expectInFront(sheet, "the copy configuration sheet"));
    ASSERT_TRUE(sheet->copyButton()->isEnabled());
    sheet->copyButton()->click();
    ASSERT_TRUE(runUntil([&] { return progress && test::child<QLabel>(progress, "fileNameLabel")->text() != QStringLiteral("Preparing…"); }, 20s));
    ASSERT_NO_FATAL_FAILURE(expectInFront(progress, "the progress sheet"));

    QMessageBox* quitAlert = closeWindowDuringCopy();
    ASSERT_TRUE(quitAlert);
    ASSERT_NO_FATAL_FAILURE(expectInFront(quitAlert, "the question before quitting during a copy"));
    quitAlert->findChild<QPushButton*>(QStringLiteral("continueCopyButton"))->click();
    ASSERT_NO_FATAL_FAILURE(expectInFront(progress, "the progress sheet, once the question is answered"));

    const auto camera = std::dynamic_pointer_cast<SimulatedCamera>(connectedView()->camera());
    ASSERT_TRUE(camera);
    // The window resizes for the discovery screen slowly, as on a busy computer: the message opens while it does,
    // and the window is mapped again (with other window buttons) only after that, on top of everything.
    window->setAnimationSpeed(0.1);
    const WId windowId = window->window()->winId();
    const std::optional<quint32> frame = windowManagerFrame(window->window());
    ASSERT_TRUE(frame) << "openbox framed the window";
    camera->dropConnection();
    QPointer<QMessageBox> stopped;
    ASSERT_TRUE(runUntil([&] {
        stopped = window->window()->findChild<QMessageBox*>(QStringLiteral("copyStoppedAlert"));
        return stopped && stopped->isVisible();
    }, 20s));
    EXPECT_TRUE(window->isTransitioning()) << "the message opened before the window was mapped again";
    ASSERT_TRUE(runUntil([&] { return qobject_cast<CameraDiscoveryViewController*>(window->contentViewController()); }, 20s));
    ASSERT_NO_FATAL_FAILURE(expectInFront(stopped, "the message that the disconnect stopped the copy"));
    // The screen goes on from "Disconnecting" to looking for cameras behind the message; the message stays in front.
    auto* discovery = qobject_cast<CameraDiscoveryViewController*>(window->contentViewController());
    auto* disconnecting = disconnectingPane(discovery);
    ASSERT_TRUE(runUntil([&] { return discovery->currentPane() != disconnecting; }, 20s));
    ASSERT_NO_FATAL_FAILURE(expectInFront(stopped, "the message, once the window looks for cameras"));
    // The window manager took the window that looks for cameras for the same window: it was never unmapped, so
    // the message stays its sheet.
    EXPECT_EQ(windowManagerFrame(window->window()), frame) << "the switch to the discovery screen unmapped the window";
    EXPECT_EQ(window->window()->winId(), windowId) << "the switch made the window anew";
    EXPECT_FALSE(window->hasWindowControls()) << "the discovery screen's window buttons are in place";
    // A click on the window does not bury the message: the window would ignore every click and key.
    ASSERT_NO_FATAL_FAILURE(clickTheWindowAndExpectInFront(window->window(), stopped, "clicks on the window"));
    EXPECT_TRUE(saveScreenshot(stopped, QStringLiteral("copy-stopped-by-disconnect-in-front")));
    stopped->button(QMessageBox::Ok)->click();
}

TEST_F(SheetStackingTest, TheReportOfACopyWithFailedFilesStaysInFront)
{
    // Every stream breaks off after its first bytes: every file fails.
    ASSERT_TRUE(makeCamera({{QStringLiteral("streamErrorAfterBytes"), 1024}}).ok());
    connect();
    window->window()->activateWindow();
    ASSERT_GT(selectNewestDay(), 0);
    defaults.setURL(FolderCopyDestination::destinationUserDefaultsKey(), QUrl::fromLocalFile(outPath()));
    CopyConfigurationViewController* sheet = openSheet();
    ASSERT_TRUE(sheet && sheet->copyButton()->isEnabled());
    sheet->copyButton()->click();
    ASSERT_TRUE(runUntil([&] { return progress && progress->hasFinished(); }, 30s));
    ASSERT_TRUE(progress && test::child<QPushButton>(progress, "doneButton")->isVisible());
    ASSERT_NO_FATAL_FAILURE(expectInFront(progress, "the report of a copy with failed files"));
    test::child<QPushButton>(progress, "doneButton")->click();
}

TEST_F(SheetStackingTest, TheConflictSheetOpensInFrontOfTheProgressSheet)
{
    const auto sample = makeCamera();
    ASSERT_TRUE(sample.ok());
    // An older file of each JPEG's name is in the folder already.
    for (const tools::SampleShot& shot : sample.shots) {
        QFile old(QDir(outPath()).filePath(QFileInfo(shot.jpegPath).fileName()));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    connect();
    window->window()->activateWindow();
    ASSERT_GT(selectNewestDay(), 0);
    defaults.setInteger(PhotoCopyQueue::dragAndDropGroupingBehaviourUserDefaultsKey(), 2);
    connectedView()->copyToFolderAction()->trigger();
    auto* dialog = test::child<QFileDialog>(window->window(), "copyToFolderDialog");
    ASSERT_TRUE(dialog);
    ASSERT_NO_FATAL_FAILURE(expectInFront(dialog, "the folder dialog of Copy to Folder"));
    // The folder is chosen as the dialog reports a choice.
    emit dialog->fileSelected(outPath());
    dialog->close();
    ASSERT_TRUE(runUntil([&] { return !conflicts.empty() && conflicts.back() && conflicts.back()->isVisible(); }, 20s));
    ASSERT_NO_FATAL_FAILURE(expectInFront(conflicts.back(), "the conflict sheet"));
    progress->cancelCopy();
    ASSERT_TRUE(runUntil([&] { return !progress; }, 20s));
}

} // namespace

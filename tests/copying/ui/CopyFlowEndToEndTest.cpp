// Copies from the generated sample camera through the real window: connect, pick a day, Copy, choose a folder
// and a preset in the sheet, copy; then the same photos again, where one "remember" + Skip settles every
// existing file. Also a disconnect and a window close in the middle of a copy, and the sheets' screenshots.
#include "CopyFlowFixture.h"
#include "support/FindChild.h"

#include <QRegularExpression>

using namespace vornakel;
using namespace vornakel::test;
using namespace std::chrono_literals;

namespace {

using CopyFlowEndToEndTest = CopyFlowFixture;

TEST_F(CopyFlowEndToEndTest, CopyADayIntoDatedFoldersThenAgainSkippingEveryExistingFile)
{
    // The newest shot's JPEG pauses mid-stream for a moment, long enough to look at the progress sheet.
    auto sample = makeCamera();
    ASSERT_TRUE(sample.ok()) << sample.error.toStdString();
    std::sort(sample.shots.begin(), sample.shots.end(),
              [](const auto& a, const auto& b) { return a.captureTime > b.captureTime; });
    const QDate newestDay = sample.shots.front().captureTime.date();
    std::vector<tools::SampleShot> dayShots;
    for (const auto& shot : sample.shots)
        if (shot.captureTime.date() == newestDay)
            dayShots.push_back(shot);
    const QString slowFile = QFileInfo(dayShots.front().jpegPath).fileName();
    makeCamera({{QStringLiteral("streamStallAfterBytes"), 4096},
                {QStringLiteral("streamStallMs"), 1500},
                {QStringLiteral("streamFaultFiles"), slowFile}});
    connect();
    ASSERT_EQ(selectNewestDay(), int(dayShots.size()));

    CopyConfigurationViewController* sheet = openSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->parentWidget(), window->window()) << "sheets hang on the main window, not on the view";
    ASSERT_EQ(sheet->stackItems().size(), 1u);
    EXPECT_FALSE(sheet->copyButton()->isEnabled()) << "no folder chosen yet";
    FolderCopyDestinationConfigurationViewController* pane = folderPane();
    ASSERT_TRUE(pane);
    test::child<QPushButton>(pane, "chooseFolderButton")->click();
    auto* dialog = test::child<QFileDialog>(pane->window(), "chooseFolderDialog");
    ASSERT_TRUE(dialog);
    dialog->setDirectory(outPath());
    dialog->selectFile(outPath());
    static_cast<QDialog*>(dialog)->accept();
    EXPECT_TRUE(sheet->copyButton()->isEnabled());
    // The flat preset, then back to year/month/day: each choice is written as it is made.
    QComboBox* presetMenu = pane->photoSortingPresetMenu();
    for (const auto& preset : {UserDefinedPhotoSorting::flat(), UserDefinedPhotoSorting::byPaddedNumericDate()}) {
        const int row = presetMenu->findText(preset->name());
        ASSERT_GE(row, 0);
        presetMenu->setCurrentIndex(row);
        emit presetMenu->activated(row);
        EXPECT_EQ(defaults.stringForKey(FolderCopyDestination::photoSortingUserDefaultsKey()), preset->presetId());
    }
    EXPECT_TRUE(saveScreenshot(sheet, QStringLiteral("copy-configuration-folder")));

    sheet->copyButton()->click();
    ASSERT_TRUE(progress);
    ASSERT_TRUE(runUntil([&] { return progress && test::child<QLabel>(progress, "fileNameLabel")->text() == slowFile; }, 20s));
    EXPECT_TRUE(sleep->isHeld());
    EXPECT_TRUE(test::child<QLabel>(progress, "sourceCameraLabel")->text().startsWith(QStringLiteral("Copying from ")));
    EXPECT_TRUE(saveScreenshot(progress, QStringLiteral("copy-progress")));
    ASSERT_TRUE(runUntil([&] { return !progress; }, 30s));
    EXPECT_FALSE(sleep->isHeld());

    // Every file of the day under year/month/day, dated with its capture time.
    int expectedFiles = 0;
    for (const auto& shot : dayShots) {
        for (const QString& source : {shot.jpegPath, shot.rawPath}) {
            if (source.isEmpty())
                continue;
            ++expectedFiles;
            const QString target = QDir(outPath()).filePath(shot.captureTime.toString(QStringLiteral("yyyy/MM/dd/"))
                                                             + QFileInfo(source).fileName());
            const QFileInfo copied(target);
            ASSERT_TRUE(copied.exists()) << target.toStdString();
            EXPECT_EQ(copied.size(), QFileInfo(source).size()) << target.toStdString();
            EXPECT_EQ(copied.lastModified().toSecsSinceEpoch(), shot.captureTime.toSecsSinceEpoch()) << target.toStdString();
        }
    }
    const auto afterFirst = snapshot(outPath());
    EXPECT_EQ(int(afterFirst.size()), expectedFiles) << "only the chosen day, and no leftovers";

    // Again: the sheet remembers folder and preset; the first existing file asks, "remember" + Skip does the rest.
    sheet = openSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(test::child<FolderPathField>(folderPane(), "destinationPathControl")->text(), outPath());
    EXPECT_EQ(folderPane()->photoSortingPresetMenu()->currentText(), UserDefinedPhotoSorting::byPaddedNumericDate()->name());
    ASSERT_TRUE(sheet->copyButton()->isEnabled());
    sheet->copyButton()->click();
    ASSERT_TRUE(runUntil([&] { return !conflicts.empty() && conflicts[0]; }, 20s));
    FilenameConflictViewController* conflict = conflicts[0];
    ASSERT_TRUE(runUntil([&] { return conflict->cameraThumbnailLoaded() && conflict->localThumbnailLoaded(); }, 10s));
    test::child<QCheckBox>(conflict, "rememberChoiceCheckbox")->setChecked(true);
    EXPECT_TRUE(saveScreenshot(conflict, QStringLiteral("copy-conflict")));
    child<QPushButton>(conflict, "skipButton")->click();
    ASSERT_TRUE(runUntil([&] { return !progress; }, 20s));
    EXPECT_EQ(conflicts.size(), 1u) << "asked once";
    EXPECT_EQ(snapshot(outPath()), afterFirst) << "nothing changed on disk";
}

TEST_F(CopyFlowEndToEndTest, ReturnAfterChoosingAFolderPressesCopyNotChooseAgain)
{
    ASSERT_TRUE(makeCamera().ok());
    connect();
    ASSERT_GT(selectNewestDay(), 0);
    CopyConfigurationViewController* sheet = openSheet();
    ASSERT_TRUE(sheet && folderPane());
    // "Choose…" clicked with the mouse keeps the focus once its folder dialog is gone.
    auto* choose = test::child<QPushButton>(folderPane(), "chooseFolderButton");
    choose->setFocus(Qt::MouseFocusReason);
    choose->click();
    QPointer<QFileDialog> dialog = test::child<QFileDialog>(sheet, "chooseFolderDialog");
    ASSERT_TRUE(dialog);
    dialog->setDirectory(outPath());
    dialog->selectFile(outPath());
    static_cast<QDialog*>(dialog.data())->accept();
    ASSERT_TRUE(runUntil([&] { return !dialog; })) << "the folder dialog goes once it is answered";
    ASSERT_TRUE(sheet->copyButton()->isEnabled());
    ASSERT_EQ(sheet->focusWidget(), choose);

    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(choose, &press);
    const auto chooserOpen = [&] {
        const auto dialogs = sheet ? sheet->findChildren<QFileDialog*>(QStringLiteral("chooseFolderDialog")) : QList<QFileDialog*>{};
        return std::any_of(dialogs.cbegin(), dialogs.cend(), [](const QFileDialog* each) { return each->isVisible(); });
    };
    EXPECT_FALSE(chooserOpen()) << "Return opened the folder dialog again";
    ASSERT_TRUE(progress) << "Return presses Copy, the sheet's default button";
    ASSERT_TRUE(runUntil([&] { return !progress; }, 30s));
    EXPECT_FALSE(snapshot(outPath()).empty()) << "the copy ran";
}

TEST_F(CopyFlowEndToEndTest, DisconnectDuringACopyCancelsItAndTheSheetGoesWhenTheCopyHasEnded)
{
    ASSERT_NO_FATAL_FAILURE(startCopyThatRunsUntilCancelled());

    const auto camera = std::dynamic_pointer_cast<SimulatedCamera>(connectedView()->camera());
    ASSERT_TRUE(camera);
    camera->dropConnection();
    ASSERT_TRUE(runUntil([&] { return qobject_cast<CameraDiscoveryViewController*>(window->contentViewController()); }));
    ASSERT_TRUE(progress) << "the progress sheet outlives the view";
    EXPECT_FALSE(progress->cancelButton()->isEnabled());
    EXPECT_EQ(progress->camera(), camera);
    ASSERT_TRUE(runUntil([&] { return !progress; }, 15s));
    EXPECT_FALSE(sleep->isHeld());
    EXPECT_TRUE(snapshot(outPath()).empty()) << "no partial file left";

    // The user is told, on the window that now looks for cameras again, how far the copy came.
    auto* alert = window->window()->findChild<QMessageBox*>(QStringLiteral("copyStoppedAlert"));
    ASSERT_TRUE(alert) << "a disconnect does not end a copy without a word";
    EXPECT_TRUE(alert->isVisible());
    EXPECT_TRUE(alert->text().startsWith(QStringLiteral("The copy stopped after 0 of "))) << alert->text().toStdString();
    EXPECT_TRUE(alert->informativeText().contains(QStringLiteral("No partly copied file"))) << alert->informativeText().toStdString();
    // Every file the disconnect left is named, as any failed file is: its name, where it was to go, and why.
    const QRegularExpressionMatch counts = QRegularExpression(QStringLiteral("after (\\d+) of (\\d+) files")).match(alert->text());
    ASSERT_TRUE(counts.hasMatch());
    const int notCopied = counts.captured(2).toInt() - counts.captured(1).toInt();
    ASSERT_GT(notCopied, 0);
    const QStringList entries = alert->detailedText().split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
    EXPECT_EQ(entries.size(), notCopied) << alert->detailedText().toStdString();
    for (const QString& entry : entries) {
        EXPECT_TRUE(entry.contains(QStringLiteral(": The camera disconnected."))) << entry.toStdString();
        EXPECT_TRUE(entry.contains(outPath())) << entry.toStdString();
    }
    EXPECT_TRUE(alert->informativeText().contains(QStringLiteral(": The camera disconnected.")))
        << "the first of them are in the message itself: " << alert->informativeText().toStdString();
    EXPECT_TRUE(saveScreenshot(alert, QStringLiteral("copy-stopped-by-disconnect")));
    alert->button(QMessageBox::Ok)->click();
}

TEST_F(CopyFlowEndToEndTest, ClosingTheWindowDuringACopyAsksCancelsAndWaits)
{
    ASSERT_NO_FATAL_FAILURE(startCopyThatRunsUntilCancelled());

    // "Continue Copying" keeps everything as it was.
    QMessageBox* alert = closeWindowDuringCopy();
    ASSERT_TRUE(alert);
    EXPECT_TRUE(window->window()->isVisible());
    alert->findChild<QPushButton*>(QStringLiteral("continueCopyButton"))->click();
    runFor(50ms);
    EXPECT_EQ(quits, 0);
    ASSERT_TRUE(progress && progress->cancelButton()->isEnabled());

    alert = closeWindowDuringCopy();
    ASSERT_TRUE(alert);
    alert->findChild<QPushButton*>(QStringLiteral("stopCopyButton"))->click();
    EXPECT_EQ(quits, 0) << "waits for the cancelled copy";
    ASSERT_TRUE(runUntil([&] { return quits == 1; }, 15s));
    EXPECT_FALSE(progress);
    EXPECT_FALSE(sleep->isHeld());
    EXPECT_TRUE(snapshot(outPath()).empty()) << "no partial file left";
}

TEST_F(CopyFlowEndToEndTest, StopCopyAndQuitStillQuitsWhenTheCameraGoesBeforeTheStopHasEnded)
{
    ASSERT_NO_FATAL_FAILURE(startCopyThatRunsUntilCancelled());
    QMessageBox* alert = closeWindowDuringCopy();
    ASSERT_TRUE(alert);
    const auto camera = std::dynamic_pointer_cast<SimulatedCamera>(connectedView()->camera());
    ASSERT_TRUE(camera);
    alert->findChild<QPushButton*>(QStringLiteral("stopCopyButton"))->click();
    // The camera goes while the cancelled files are still ending: the window goes back to looking for cameras
    // and says the copy stopped, and the quit the user asked for still happens.
    ASSERT_TRUE(progress && !progress->hasFinished()) << "the stop has not ended yet";
    camera->dropConnection();
    ASSERT_TRUE(runUntil([&] { return quits == 1; }, 15s));
    EXPECT_FALSE(progress);
    EXPECT_FALSE(sleep->isHeld());
    EXPECT_TRUE(snapshot(outPath()).empty()) << "no partial file left";
}

// The session manager's side of a session's end, as a test plays it.
struct RecordingSessionEnd : SessionEndRequest {
    bool allowsInteraction() override { return interaction; }
    void release() override { ++released; }
    void cancel() override { ++cancelled; }
    bool interaction = true;
    int released = 0;
    int cancelled = 0;
};

TEST_F(CopyFlowEndToEndTest, QuitInTheCopySheetAndTheEndOfTheSessionAskAboutTheCopyToo)
{
    ASSERT_NO_FATAL_FAILURE(startCopyThatRunsUntilCancelled());

    QPointer<QMessageBox> alert;
    QString answer; // the button to click as soon as the question shows; none leaves it open
    watchQuitAlerts([&](QMessageBox* opened) {
        alert = opened;
        if (!answer.isEmpty())
            QTimer::singleShot(0, opened, [opened, answer] { opened->findChild<QPushButton*>(answer)->click(); });
    });

    // Quit's shortcut while the copy's sheet has the focus.
    QApplication::setActiveWindow(progress);
    QKeyEvent quitKey(QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier);
    QCoreApplication::sendEvent(progress, &quitKey);
    ASSERT_TRUE(alert) << "Quit did nothing while the sheet had the focus";
    alert->findChild<QPushButton*>(QStringLiteral("continueCopyButton"))->click();
    ASSERT_TRUE(runUntil([&] { return !alert; }));
    EXPECT_EQ(quits, 0);

    // Under X11, the window manager's close button while the sheet blocks the window asks as well.
    if (BlockedWindowCloseForwarder::install(window->window())) {
        ASSERT_TRUE(test::sendWindowManagerCloseRequest(window->window()));
        ASSERT_TRUE(runUntil([&] { return alert != nullptr; })) << "the close button did nothing under the sheet";
        EXPECT_TRUE(saveScreenshot(alert, QStringLiteral("copy-close-button-asks")));
        alert->findChild<QPushButton*>(QStringLiteral("continueCopyButton"))->click();
        ASSERT_TRUE(runUntil([&] { return !alert; }));
        EXPECT_EQ(quits, 0);
    }

    // The session ends: "Continue Copying" keeps the session and the copy.
    answer = QStringLiteral("continueCopyButton");
    RecordingSessionEnd keepOn;
    copying->sessionWillEnd(keepOn);
    EXPECT_EQ(keepOn.cancelled, 1);
    EXPECT_EQ(keepOn.released, 1);
    ASSERT_TRUE(progress && progress->cancelButton()->isEnabled());

    // "Stop Copy and Quit": the answer comes once the copy has ended and removed its partial files.
    answer = QStringLiteral("stopCopyButton");
    RecordingSessionEnd stop;
    copying->sessionWillEnd(stop);
    EXPECT_EQ(stop.cancelled, 0);
    EXPECT_EQ(stop.released, 1);
    EXPECT_TRUE(!progress || progress->hasFinished());
    EXPECT_FALSE(sleep->isHeld());
    EXPECT_TRUE(snapshot(outPath()).empty()) << "no partial file left";
}

TEST_F(CopyFlowEndToEndTest, CopyToFolderPutsEveryFileStraightIntoTheChosenFolder)
{
    const auto sample = makeCamera();
    ASSERT_TRUE(sample.ok());
    connect();
    const int selected = selectNewestDay();
    ASSERT_GT(selected, 0);
    // Drag-out's grouping: the JPEG of a RAW+JPEG pair only.
    defaults.setInteger(PhotoCopyQueue::dragAndDropGroupingBehaviourUserDefaultsKey(), 2);
    connectedView()->copyToFolderAction()->trigger();
    auto* dialog = test::child<QFileDialog>(window->window(), "copyToFolderDialog");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->parentWidget(), window->window());
    dialog->setDirectory(outPath());
    dialog->selectFile(outPath());
    static_cast<QDialog*>(dialog)->accept();
    ASSERT_TRUE(runUntil([&] { return progress != nullptr; }));
    // The sheet says that the RAW files stay on the camera.
    EXPECT_EQ(test::child<QLabel>(progress, "variantsLabel")->text(), QStringLiteral("JPEG files only; RAW files left on the camera"));
    ASSERT_TRUE(runUntil([&] { return !progress; }, 20s));
    const auto copied = snapshot(outPath());
    EXPECT_EQ(int(copied.size()), selected) << "one file per photo";
    for (const auto& [relative, sizeAndTime] : copied) {
        EXPECT_FALSE(relative.contains(QLatin1Char('/'))) << relative.toStdString();
        EXPECT_TRUE(relative.endsWith(QStringLiteral(".JPG"))) << relative.toStdString();
    }
}

} // namespace

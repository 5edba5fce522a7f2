#pragma once

// The real window with the generated sample camera connected through the discovery screen, and the copy flow
// attached to it: what the copy tests drive, offscreen or under a window manager.
#include "CopySheetsTestSupport.h"
#include "support/FindChild.h"
#include "support/NoGatewayPolicy.h"
#include "copying/ui/CopyFlowController.h"
#include "copying/ui/FolderCopyDestinationConfigurationViewController.h"
#include "discovery/ui/CameraDiscoveryViewController.h"
#include "mainwindow/CameraScreens.h"
#include "mainwindow/DayListPhotoBrowser.h"
#include "mainwindow/MainWindowController.h"
#include "mainwindow/WiFiNetworkPolicy.h"
#include "platform/camera/simulated/SimulatedCamera.h"
#include "platform/camera/SimulatedNetworkState.h"
#include "platform/core/QObjectShared.h"
#include "platform/wifi/SimulatedWiFi.h"
#include "platform/windowing/BlockedWindowCloseForwarder.h"
#include "samplecamera/SampleCameraGenerator.h"
#include "support/DiscoveryTestSupport.h"
#include "support/ScopedImageCache.h"
#include "support/SimulatedCameraScreens.h"
#include "support/WindowManagerRequests.h"
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QTreeWidget>
#include <map>
#include <set>

namespace vornakel::test {

using namespace std::chrono_literals;


// Path below the folder → size and modification time, for "nothing changed on disk".
inline std::map<QString, std::pair<qint64, qint64>> snapshot(const QString& folder)
{
    std::map<QString, std::pair<qint64, qint64>> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        files[QDir(folder).relativeFilePath(info.filePath())] = {info.size(), info.lastModified().toMSecsSinceEpoch()};
    }
    return files;
}

class CopyFlowFixture : public ::testing::Test {
protected:
    CopyFlowFixture() : defaults(dir.filePath(QStringLiteral("defaults.ini"))), presets(defaults)
    {
        SimulatedNetworkState::shared().setCurrentSsid(std::nullopt);
        SimulatedCameraDiscovery::shared().removeAllCameras();
        SimulatedCameraDiscovery::shared().setReportDelay(10ms);
        QDir().mkpath(outPath());
    }
    ~CopyFlowFixture() override
    {
        copying.reset();
        window.reset();
        screens.reset();
        SimulatedCameraDiscovery::shared().removeAllCameras();
    }

    QString outPath() const { return dir.filePath(QStringLiteral("Photos")); }

    // The sample camera; `ini` adds camera.ini settings (slow or stalled streams).
    tools::SampleCameraResult makeCamera(const std::map<QString, QVariant>& ini = {})
    {
        tools::SampleCameraSpec spec;
        spec.outputFolder = dir.filePath(QStringLiteral("camera"));
        auto result = tools::generateSampleCamera(spec);
        QSettings settings(QDir(spec.outputFolder).filePath(QStringLiteral("camera.ini")), QSettings::IniFormat);
        for (const auto& [key, value] : ini)
            settings.setValue(key, value);
        settings.sync();
        cameraFolder = spec.outputFolder;
        return result;
    }

    // Connects through the discovery screen and waits for every photo.
    void connect()
    {
        screens = test::simulatedCameraScreens([this] { return wifi; }, policy, defaults);
        CopySheetEnvironment environment(workspace);
        environment.defaults = &defaults;
        environment.sleepInhibitor = sleep;
        copying = std::make_unique<CopyFlowController>(
            [this] { return std::vector<CopyDestinationOffer>{folderCopyDestinationOffer(defaults, presets)}; },
            environment, presets);
        window = std::make_unique<MainWindowController>(screens->makeDiscovery(), policy, defaults, [this] { ++quits; });
        // Quit goes through the window's close, as the application's menu has it.
        QAction* quit = window->window()->menuBar()->addAction(QStringLiteral("Quit"));
        quit->setObjectName(QStringLiteral("QuitMenuItem"));
        // Ctrl+Q as on an X11 desktop; the offscreen platform binds nothing to QKeySequence::Quit.
        quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
        QObject::connect(quit, &QAction::triggered, window->window(), &QWidget::close);
        copying->attach(*screens, *window);
        window->setAnimationSpeed(0);
        window->window()->show();
        // Every sheet of the copy opens on the window.
        new test::ChildWatch<CopyProgressViewController>(window->window(), [this](CopyProgressViewController* sheet) {
            progress = sheet;
            QObject::connect(sheet, &CopyProgressViewController::conflictSheetOpened,
                             [this](FilenameConflictViewController* opened) { conflicts.push_back(opened); });
        });
        SimulatedCameraDiscovery::shared().addCamera(SimulatedCamera::fromFolder(cameraFolder));
        ASSERT_TRUE(runUntil([&] { return connectedView() && connectedView()->imageDeliveryHasCompleted(); }, 90s));
    }
    // Connects a camera whose every stream stalls for good after its first bytes, and copies its newest day into
    // the remembered folder: the copy only ends by a cancel.
    void startCopyThatRunsUntilCancelled()
    {
        ASSERT_TRUE(makeCamera({{QStringLiteral("streamStallAfterBytes"), 1024}, {QStringLiteral("streamStallMs"), 0}}).ok());
        connect();
        ASSERT_GT(selectNewestDay(), 0);
        defaults.setURL(FolderCopyDestination::destinationUserDefaultsKey(), QUrl::fromLocalFile(outPath()));
        CopyConfigurationViewController* sheet = openSheet();
        ASSERT_TRUE(sheet && sheet->copyButton()->isEnabled());
        sheet->copyButton()->click();
        ASSERT_TRUE(runUntil([&] { return progress && test::child<QLabel>(progress, "fileNameLabel")->text() != QStringLiteral("Preparing…"); }, 20s));
    }
    // Closes the window while a copy runs; answers the question that asks about the copy, or none.
    QMessageBox* closeWindowDuringCopy()
    {
        QMessageBox* alert = nullptr;
        QPointer watch = watchQuitAlerts([&](QMessageBox* opened) { alert = opened; });
        window->window()->close();
        delete watch.data();
        return alert;
    }
    // Reports each question about the running copy that opens on the window (the quit question), until deleted.
    QObject* watchQuitAlerts(std::function<void(QMessageBox*)> opened)
    {
        return new test::ChildWatch<QMessageBox>(window->window(), [opened = std::move(opened)](QMessageBox* box) {
            if (box->objectName() == QStringLiteral("copyQuitAlert"))
                opened(box);
        });
    }
    MainViewController* connectedView() const { return qobject_cast<MainViewController*>(window->contentViewController()); }

    // Selects every photo of the newest day in the list; answers how many.
    int selectNewestDay()
    {
        // The list follows the photos within its refresh interval; bring it up to date first.
        if (auto* browser = dynamic_cast<DayListPhotoBrowser*>(connectedView()->imageGrid()))
            browser->refresh();
        auto* list = connectedView()->findChild<QTreeWidget*>(QStringLiteral("photoList"));
        if (!list || !runUntil([&] { return list->topLevelItemCount() > 0; }))
            return 0;
        QTreeWidgetItem* day = list->topLevelItem(0);
        for (int row = 0; row < day->childCount(); ++row)
            day->child(row)->setSelected(true);
        return day->childCount();
    }

    // Copy in the toolbar, up to the configuration sheet.
    CopyConfigurationViewController* openSheet()
    {
        configuration = nullptr;
        test::child<QAction>(connectedView(), "copyAction")->trigger();
        // A sheet closed before may wait for its deletion; the one just opened is the one shown.
        const auto sheets =
            window->window()->findChildren<CopyConfigurationViewController*>(QStringLiteral("CopyConfigurationSheet"));
        for (CopyConfigurationViewController* sheet : sheets) {
            if (sheet->isVisible())
                configuration = sheet;
        }
        return configuration;
    }
    FolderCopyDestinationConfigurationViewController* folderPane() const
    {
        return qobject_cast<FolderCopyDestinationConfigurationViewController*>(configuration->currentPane());
    }

    QTemporaryDir dir;
    test::ScopedImageCache cache{dir.filePath(QStringLiteral("cache"))};
    UserDefaults defaults;
    PhotoSortingModel presets;
    NoGatewayPolicy policy;
    std::shared_ptr<SimulatedWiFi> wifi = makeQObjectShared<SimulatedWiFi>(QStringLiteral("wlan-copy"));
    std::shared_ptr<RecordingSleepInhibitor> sleep = makeQObjectShared<RecordingSleepInhibitor>();
    RecordingWorkspace workspace;
    QString cameraFolder;
    std::unique_ptr<CameraScreens> screens;
    std::unique_ptr<MainWindowController> window;
    std::unique_ptr<CopyFlowController> copying;
    QPointer<CopyConfigurationViewController> configuration;
    QPointer<CopyProgressViewController> progress;
    std::vector<QPointer<FilenameConflictViewController>> conflicts;
    int quits = 0;
};

} // namespace vornakel::test

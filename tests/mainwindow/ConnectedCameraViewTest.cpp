#include "discovery/WiFiNetworkAutoLaunching.h"
#include "mainwindow/DayListPhotoBrowser.h"
#include "support/DiscoveryPlaceholderController.h"
#include "mainwindow/MainViewController.h"
#include "mainwindow/MainWindowController.h"
#include "mainwindow/WiFiNetworkPolicy.h"
#include "model/CameraPhotoLoad.h"
#include "model/PhotoVariant.h"
#include "platform/core/UserDefaults.h"
#include "support/DiscoveryTestSupport.h"
#include "support/FindChild.h"
#include "support/InProcessCamera.h"
#include "support/TestSupport.h"
#include "ui/WindowDragging.h"

#include <QDialog>
#include <QDir>
#include <QToolBar>
#include <QImage>
#include <QPushButton>
#include <QMenuBar>
#include <QMenu>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace vornakel;
using namespace vornakel::test;
using namespace std::chrono_literals;

namespace {

class GatewayPolicy : public WiFiNetworkPolicy {
public:
    void createSharedWatcher() override {}
    void enforceAutoLaunchSetting() override {}
    void quitHelperIfRunning() override {}
    bool isCurrentWiFiGateway(const std::shared_ptr<VKLCamera>& camera) const override { return camera && gateway; }
    void disconnectFromCurrentWiFiNetwork(std::function<void()> completion) override
    {
        if (completion)
            completion();
    }
    bool gateway = false;
};

// Connects the camera in storage mode, walks it and starts its load, as the discovery screen does.
std::shared_ptr<CameraPhotoLoad> startLoad(const std::shared_ptr<SimulatedCamera>& camera)
{
    bool connected = false;
    camera->connectWithClientName(QStringLiteral("test"), [&](auto, auto) { connected = true; }, {});
    if (!runUntil([&] { return connected; }))
        return nullptr;
    bool inStorage = false;
    camera->setCurrentCommandCategories(VKLCommandCategoryStorageAccess, [&](auto) { inStorage = true; });
    if (!runUntil([&] { return inStorage; }))
        return nullptr;
    std::optional<CameraFileScanning::Items> items;
    CameraFileScanning scanner;
    scanner.scan(camera, &CameraPhotoLoad::passesWalkFilter, [&](const Result<CameraFileScanning::Items>& found) { items = found.valueOr({}); });
    if (!runUntil([&] { return items.has_value(); }))
        return nullptr;
    auto load = CameraPhotoLoad::create(camera, *items);
    load->start();
    return load;
}

class ConnectedViewTest : public ::testing::Test {
protected:
    ConnectedViewTest() : defaults(dir.filePath(QStringLiteral("defaults.ini")))
    {
        defaults.registerDefaults({{WiFiNetworkAutoLaunching::disconnectFromCameraNetworksOnExitUserDefaultsKey, true}});
        window.setAnimationSpeed(0);
    }

    ConnectedCameraEnvironment environment()
    {
        ConnectedCameraEnvironment env;
        env.wifi = &policy;
        env.defaults = &defaults;
        env.makeDiscovery = [this](CameraDiscoveryView view) -> std::unique_ptr<QWidget> {
            handedBack = std::move(view);
            return std::make_unique<DiscoveryPlaceholderController>();
        };
        return env;
    }

    // Shows a connected view of a camera with `shots` shots; the view stays the window's.
    MainViewController* show(const std::shared_ptr<SimulatedCamera>& camera, ConnectedCameraEnvironment env)
    {
        auto view = std::make_unique<MainViewController>(std::move(env));
        MainViewController* shown = view.get();
        view->takeOver(startLoad(camera));
        window.transition(std::move(view));
        return shown;
    }

    MainViewController* show(const std::shared_ptr<SimulatedCamera>& camera) { return show(camera, environment()); }

    bool handedBackToDiscovery() const
    {
        return qobject_cast<DiscoveryPlaceholderController*>(window.contentViewController()) != nullptr;
    }

    QTemporaryDir dir;
    UserDefaults defaults;
    GatewayPolicy policy;
    MainWindowController window{std::make_unique<DiscoveryPlaceholderController>(), policy, defaults, [] {}};
    std::optional<CameraDiscoveryView> handedBack;
};

TEST_F(ConnectedViewTest, TheWiFiIsLeftOnlyAfterTheUsersDisconnectFromTheGatewayCameraWithTheSettingOn)
{
    const struct {
        bool setting;
        bool gateway;
        bool userDisconnects; // false: the link drops
        bool leave;
    } cases[] = {
        {true, true, true, true},    {true, false, true, false},  {false, true, true, false},
        {false, false, true, false}, {true, true, false, false},  {true, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "setting " << c.setting << ", gateway " << c.gateway << ", by user "
                                        << c.userDisconnects);
        defaults.setBool(WiFiNetworkAutoLaunching::disconnectFromCameraNetworksOnExitUserDefaultsKey, c.setting);
        policy.gateway = c.gateway;
        handedBack.reset();
        const auto camera = SimulatedCamera::fromContent(cardWith(shotNames(3)), quickOptions());
        MainViewController* view = show(camera);
        ASSERT_EQ(window.contentViewController(), view);
        if (c.userDisconnects)
            test::child<QAction>(view, "disconnectAction")->trigger();
        else
            camera->dropConnection();
        ASSERT_TRUE(runUntil([&] { return handedBackToDiscovery(); }));
        ASSERT_TRUE(handedBack);
        EXPECT_EQ(*handedBack, CameraDiscoveryView::disconnecting(camera, c.leave));
        ASSERT_TRUE(runUntil([&] { return camera->connectionState() == 0; }));
    }
}

TEST_F(ConnectedViewTest, ACameraGoneBeforeTheViewWatchesIsHandedBackAtOnce)
{
    const auto camera = SimulatedCamera::fromContent(cardWith(shotNames(3)), quickOptions());
    auto load = startLoad(camera);
    ASSERT_TRUE(load);
    camera->dropConnection();
    auto view = std::make_unique<MainViewController>(environment());
    view->takeOver(load);
    window.transition(std::move(view));
    ASSERT_TRUE(runUntil([&] { return handedBackToDiscovery(); }));
    EXPECT_EQ(*handedBack, CameraDiscoveryView::disconnecting(camera, false));
}

TEST_F(ConnectedViewTest, TheToolbarNamesTheCameraLiterally)
{
    SimulatedCameraOptions options = quickOptions();
    options.friendlyDisplayName = QStringLiteral("<b>R&D</b> Camera");
    const auto camera = SimulatedCamera::fromContent(cardWith(shotNames(1)), options);
    MainViewController view(environment());
    EXPECT_EQ(test::child<WindowDraggableButton>(view, "cameraNameTitlebarButton")->text(), QStringLiteral("Vornakel Transfer")) << "before a camera is known";
    view.takeOver(startLoad(camera));
    // Button texts are never markup; the ampersand is doubled so it does not become a shortcut.
    EXPECT_EQ(test::child<WindowDraggableButton>(view, "cameraNameTitlebarButton")->text(), QStringLiteral("<b>R&&D</b> Camera"));
    EXPECT_EQ(test::child<CameraBatteryStatusView>(view, "cameraBatteryStatus")->level(), 0);
}

TEST_F(ConnectedViewTest, CopyStaysDisabledWithoutACopyEntryPointAndWaitsForTheWholeList)
{
    const auto camera = SimulatedCamera::fromContent(cardWith(shotNames(3)), quickOptions());
    {
        MainViewController view(environment());
        EXPECT_FALSE(test::child<QAction>(view, "copyAction")->isEnabled());
        EXPECT_FALSE(view.copyToFolderAction()->isEnabled());
    }

    std::vector<CopyRequest> requests;
    ConnectedCameraEnvironment env = environment();
    env.copy = [&](const CopyRequest& request) { requests.push_back(request); };
    SimulatedCameraOptions slow = quickOptions();
    slow.latencyMs = 30;
    const auto slowCamera = SimulatedCamera::fromContent(cardWith(shotNames(30)), slow);
    MainViewController* view = show(slowCamera, env);
    ASSERT_TRUE(test::child<QAction>(view, "copyAction")->isEnabled());
    QPointer<QWidget> alert;
    QObject::connect(view, &MainViewController::deliveryIncompleteAlertShown, [&](QWidget* shown) { alert = shown; });
    ASSERT_FALSE(view->imageDeliveryHasCompleted());
    test::child<QAction>(view, "copyAction")->trigger();
    EXPECT_TRUE(requests.empty());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->parentWidget(), window.window()) << "a sheet on the main window";
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    // It says what is still loading: the files' details, which go on arriving after the photos are on screen;
    // never "when all photos are shown", which the screen may already contradict.
    auto* box = qobject_cast<QMessageBox*>(alert.data());
    ASSERT_TRUE(box);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Still Loading Photo Details"));
    EXPECT_TRUE(box->text().contains(QStringLiteral("details of the camera's files"))) << box->text().toStdString();
    EXPECT_FALSE(box->text().contains(QStringLiteral("all photos are shown"))) << box->text().toStdString();
    static_cast<QDialog*>(alert.data())->reject();

    ASSERT_TRUE(runUntil([&] { return view->imageDeliveryHasCompleted(); }, 90s));
    view->copyToFolderAction()->trigger();
    test::child<QAction>(view, "copyAction")->trigger();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].kind, CopyRequest::Kind::toFolder);
    EXPECT_EQ(requests[1].kind, CopyRequest::Kind::fullFlow);
    EXPECT_EQ(requests[1].photos.size(), 30u);
    EXPECT_EQ(requests[1].camera, slowCamera);
}

TEST_F(ConnectedViewTest, ADroppedConnectionClosesAnOpenSheetBeforeHandingBack)
{
    const auto camera = SimulatedCamera::fromContent(cardWith(shotNames(2)), quickOptions());
    show(camera);
    auto* sheet = new QDialog(window.window());
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
    int rejected = 0;
    QObject::connect(sheet, &QDialog::rejected, [&] { ++rejected; });
    camera->dropConnection();
    ASSERT_TRUE(runUntil([&] { return handedBackToDiscovery(); }));
    EXPECT_EQ(rejected, 1);
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(ConnectedViewTest, AFolderTheCameraCouldNotListIsNamedToTheUser)
{
    // The newest folder's photo is shown; the older folder's listing fails with the camera still there.
    auto options = std::make_shared<InProcessCameraOptions>();
    auto camera = makeQObjectShared<InProcessCamera>();
    auto root = std::make_shared<InProcessFolder>(QStringLiteral("card"), options);
    camera->addStorage(std::make_shared<InProcessStorage>(root));
    auto dcim = root->addFolder(QStringLiteral("DCIM"));
    dcim->addFolder(QStringLiteral("100TEST"))->setListingError(true);
    dcim->addFolder(QStringLiteral("101TEST"))
        ->addFile(QStringLiteral("IMG_0001.JPG"), QDateTime(QDate(2026, 3, 1), QTime(10, 0)))
        ->setLoaded(true);
    const auto load = CameraPhotoLoad::createWalking(camera);
    load->start();
    auto view = std::make_unique<MainViewController>(environment());
    MainViewController* shown = view.get();
    view->takeOver(load);
    window.transition(std::move(view));
    window.window()->show();

    QPointer<QMessageBox> alert;
    ASSERT_TRUE(runUntil([&] {
        alert = window.window()->findChild<QMessageBox*>(QStringLiteral("photoListingStoppedAlert"));
        return alert && alert->isVisible();
    }, 10s)) << "a walk that stopped early is not left unsaid";
    EXPECT_TRUE(shown->imageDeliveryHasCompleted());
    EXPECT_EQ(load->photoCount(), 1u);
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_EQ(alert->textFormat(), Qt::PlainText) << "the folder's name comes from the camera";
    EXPECT_EQ(alert->text(), QStringLiteral("Not Every Photo Could Be Listed"));
    EXPECT_TRUE(alert->informativeText().startsWith(
        QStringLiteral("The folder \u201cDCIM/100TEST\u201d on the camera could not be listed. ")
        + errorWithVKLErrorCode(VKLErrorListingFailed).message))
        << alert->informativeText().toStdString();
    QDir().mkpath(QStringLiteral(VKL_SCREENSHOT_DIR));
    EXPECT_TRUE(window.window()->grab().toImage().save(QStringLiteral(VKL_SCREENSHOT_DIR "/connected-view-listing-stopped.png")));
    EXPECT_TRUE(alert->grab().toImage().save(QStringLiteral(VKL_SCREENSHOT_DIR "/listing-stopped-alert.png")));
    alert->button(QMessageBox::Ok)->click();
}

// ---- The stand-in browser -----------------------------------------------------------------------------------

TEST(DayListPhotoBrowserTest, TakesItsListAlongUnlessAWindowOwnsItAndThenNoLongerHearsFromIt)
{
    QPointer<QWidget> alone;
    {
        DayListPhotoBrowser browser;
        alone = browser.widget();
    }
    EXPECT_FALSE(alone) << "a list never put into a window goes with its browser";

    QWidget window;
    QPointer<QTreeWidget> owned;
    {
        DayListPhotoBrowser browser;
        owned = static_cast<QTreeWidget*>(browser.widget());
        owned->setParent(&window);
    }
    ASSERT_TRUE(owned) << "the window owns the list";
    // A selection change on the list that outlived its browser must not reach the browser (the sanitizer would
    // report the call into freed memory).
    owned->addTopLevelItem(new QTreeWidgetItem(QStringList{QStringLiteral("IMG_0001")}));
    owned->selectAll();
    EXPECT_EQ(owned->selectedItems().size(), 1);
}

TEST(DayListPhotoBrowserTest, PhotosAreOrderedTotallyNewestDayFirstAndPairsReplaceTheirJPEGInTheSelection)
{
    // Shots on two days, two of them at the same second, one undated; IMG_0003 gets its RAW later.
    SimulatedCameraContent content;
    SimulatedCameraContent::Folder folder{QStringLiteral("100TEST"), {}, {}};
    const QDateTime day1(QDate(2026, 3, 1), QTime(10, 0));
    const QDateTime day2(QDate(2026, 3, 2), QTime(9, 0));
    folder.files = {{QStringLiteral("IMG_0001.JPG"), 10, day1, {}},
                    {QStringLiteral("IMG_0002.JPG"), 10, day2, {}},
                    {QStringLiteral("IMG_0004.JPG"), 10, day2, {}},
                    {QStringLiteral("IMG_0003.JPG"), 10, day2.addSecs(60), {}},
                    {QStringLiteral("IMG_0005.JPG"), 10, std::nullopt, {}},
                    {QStringLiteral("IMG_0003.CR2"), 10, day2.addSecs(61), {}}};
    content.root.folders.push_back({QStringLiteral("DCIM"), {folder}, {}});
    const auto camera = SimulatedCamera::fromContent(content, quickOptions());
    const auto load = startLoad(camera);
    ASSERT_TRUE(load);
    ASSERT_TRUE(runUntil([&] { return load->hasCompleted(); }));
    std::vector<PhotoPtr> photos = load->photos();
    ASSERT_EQ(photos.size(), 5u);

    // A strict total order: irreflexive, and exactly one way round for any two photos.
    for (const auto& a : photos) {
        EXPECT_FALSE(photoShowsBefore(a, a));
        for (const auto& b : photos) {
            if (a == b)
                continue;
            EXPECT_NE(photoShowsBefore(a, b), photoShowsBefore(b, a));
        }
    }

    DayListPhotoBrowser browser;
    // Feed the JPEG of IMG_0003 alone first, select it, then the pair replaces it.
    PhotoGrouping grouping;
    CameraFileScanning::Items jpegs, raw;
    for (const auto& photo : photos)
        for (const auto& variant : photo->variants())
            (variant->fileName().endsWith(QStringLiteral(".CR2")) ? raw : jpegs).push_back(variant->remoteItem());
    browser.applyGroupingUpdate(grouping.add(jpegs));
    auto* list = static_cast<QTreeWidget*>(browser.widget());
    QTreeWidgetItem* img3 = list->findItems(QStringLiteral("IMG_0003"), Qt::MatchStartsWith | Qt::MatchRecursive).value(0);
    ASSERT_TRUE(img3);
    img3->setSelected(true);
    browser.applyGroupingUpdate(grouping.add(raw));

    std::vector<QString> names;
    for (const auto& photo : browser.shownPhotos())
        names.push_back(photo->displayName());
    EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("IMG_0003"), QStringLiteral("IMG_0002"), QStringLiteral("IMG_0004"),
                                           QStringLiteral("IMG_0001"), QStringLiteral("IMG_0005")}));
    const auto sections = browser.sections();
    ASSERT_EQ(sections.size(), 3u) << "two days and the undated photos";
    EXPECT_EQ(sections[0].second.size(), 3u);
    const auto selected = browser.photosForCopying();
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0]->displayName(), QStringLiteral("IMG_0003"));
    EXPECT_TRUE(selected[0]->previewVariant()) << "the pair took the JPEG's place in the selection";

    // The list on screen follows within its refresh interval, the pair selected in place of the JPEG.
    ASSERT_TRUE(runUntil([&] {
        const auto pair = list->findItems(QStringLiteral("IMG_0003  (RAW + JPEG)"), Qt::MatchExactly | Qt::MatchRecursive);
        return pair.size() == 1 && pair[0]->isSelected();
    }));
    EXPECT_EQ(list->findItems(QStringLiteral("IMG_0003"), Qt::MatchExactly | Qt::MatchRecursive).size(), 0);
    EXPECT_EQ(list->topLevelItemCount(), 3);
}

} // namespace

namespace {

// Sends a key press and its release to `target`, as the keyboard does (shortcuts included).
void pressKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QCoreApplication::sendEvent(target, &release);
}

TEST_F(ConnectedViewTest, TheMainFlowIsReachedFromTheKeyboard)
{
    std::vector<CopyRequest> requests;
    ConnectedCameraEnvironment env = environment();
    env.copy = [&](const CopyRequest& request) { requests.push_back(request); };
    const auto camera = SimulatedCamera::fromContent(cardWith(shotNames(3)), quickOptions());
    MainViewController* view = show(camera, env);
    QMainWindow* main = window.window();
    main->show();
    QApplication::setActiveWindow(main);
    ASSERT_TRUE(runUntil([&] { return view->imageDeliveryHasCompleted(); }, 30s));

    // The Camera menu holds Copy, "Copy to Folder…" and Disconnect, each with an access key; Copy's shortcut is
    // shown beside its item and in the button's tooltip.
    QMenu* cameraMenu = child<QMenu>(view, "CameraMenu");
    ASSERT_TRUE(main->menuBar()->actions().contains(cameraMenu->menuAction()));
    EXPECT_EQ(cameraMenu->title(), QStringLiteral("&Camera"));
    const QKeySequence copyKey = MainViewController::kCopyShortcut;
    auto* copyItem = cameraMenu->findChild<QAction*>(QStringLiteral("copyMenuItem"));
    ASSERT_TRUE(copyItem);
    EXPECT_EQ(copyItem->text(), QStringLiteral("&Copy…"));
    EXPECT_EQ(copyItem->shortcut(), copyKey);
    EXPECT_TRUE(test::child<QAction>(view, "copyAction")->toolTip().endsWith(QStringLiteral("(%1)").arg(copyKey.toString(QKeySequence::NativeText))))
        << test::child<QAction>(view, "copyAction")->toolTip().toStdString();
    for (QAction* item : cameraMenu->actions()) {
        if (!item->isSeparator()) {
            EXPECT_TRUE(item->text().contains(QLatin1Char('&'))) << item->text().toStdString();
        }
    }
    EXPECT_EQ(child<QMenu>(view, "CameraMenu")->title().count(QLatin1Char('&')), 1);

    // The key copies wherever the focus is in the window, and the menu item does the same.
    auto* list = view->findChild<QTreeWidget*>(QStringLiteral("photoList"));
    ASSERT_TRUE(list);
    list->setFocus();
    pressKey(list, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(requests.size(), 1u) << "Ctrl+Return copies";
    EXPECT_EQ(requests[0].kind, CopyRequest::Kind::fullFlow);
    copyItem->trigger();
    cameraMenu->findChild<QAction*>(QStringLiteral("copyToFolderMenuItem"))->trigger();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].kind, CopyRequest::Kind::toFolder);

    // Tab reaches the toolbar's Disconnect and Copy buttons.
    auto* disconnectButton = view->toolbar()->findChild<QWidget*>(QStringLiteral("disconnectButton"));
    ASSERT_TRUE(disconnectButton);
    for (QWidget* button : std::initializer_list<QWidget*>{disconnectButton, view->copyButton()}) {
        EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus) << button->objectName().toStdString();
        bool reached = false;
        list->setFocus();
        for (int i = 0; i < 30 && !reached && QApplication::focusWidget(); ++i) {
            pressKey(QApplication::focusWidget(), Qt::Key_Tab);
            reached = QApplication::focusWidget() == button;
        }
        EXPECT_TRUE(reached) << "Tab never reached " << button->objectName().toStdString();
    }

    // F10 opens the menu bar's first menu.
    QMenuBar* bar = main->menuBar();
    QMenu* first = bar->addMenu(QStringLiteral("&File"));
    bar->insertMenu(bar->actions().constFirst(), first);
    pressKey(list, Qt::Key_F10);
    EXPECT_EQ(bar->activeAction(), first->menuAction());
    ASSERT_TRUE(runUntil([&] { return first->isVisible(); }));
    first->close();

    // The disconnect key hands the window back.
    list->setFocus();
    pressKey(list, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(runUntil([&] { return handedBackToDiscovery(); }));
}

TEST_F(ConnectedViewTest, TheFocusedButtonIsClearlyMarked)
{
    // A button with the keyboard focus shows a ring of the highlight colour; one without shows none.
    auto* host = new QWidget(window.window());
    window.window()->setCentralWidget(host);
    auto* layout = new QHBoxLayout(host);
    auto* focused = new QPushButton(QStringLiteral("Connect"), host);
    auto* other = new QPushButton(QStringLiteral("Scan"), host);
    layout->addWidget(focused);
    layout->addWidget(other);
    window.window()->show();
    QApplication::setActiveWindow(window.window());
    focused->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(runUntil([&] { return focused->hasFocus(); }));
    const QColor highlight = focused->palette().color(QPalette::Active, QPalette::Highlight);
    const auto highlightPixels = [&](QPushButton* button) {
        const QImage image = button->grab().toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += image.pixelColor(x, y) == highlight ? 1 : 0;
        return count;
    };
    const int ring = 2 * (focused->width() + focused->height()); // one pixel's width all round
    EXPECT_GE(highlightPixels(focused), ring) << "the ring is drawn in full";
    EXPECT_EQ(highlightPixels(other), 0);
}

} // namespace

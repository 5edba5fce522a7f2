#include "model/CameraFileScanning.h"
#include "model/CameraPhotoLoad.h"
#include "platform/core/QObjectShared.h"
#include "support/InProcessCamera.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <functional>
#include <set>
#include <vector>

namespace vornakel {
namespace {

using Items = CameraFileScanning::Items;

QDateTime at(int seconds) { return QDateTime(QDate(2018, 3, 4), QTime(5, 6, 7), QTimeZone::utc()).addSecs(seconds); }

QStringList namesOf(const Items& items)
{
    QStringList names;
    for (const auto& item : items)
        names << item->name().value_or(QStringLiteral("<none>"));
    return names;
}

// ---- Scan ---------------------------------------------------------------------------------------------------

class ScanTest : public ::testing::TestWithParam<bool> {
protected:
    std::shared_ptr<InProcessCameraOptions> options = std::make_shared<InProcessCameraOptions>();
    std::shared_ptr<InProcessCamera> camera = makeQObjectShared<InProcessCamera>();

    void SetUp() override { options->synchronous = GetParam(); }

    std::shared_ptr<InProcessFolder> addStorage(const QString& rootName)
    {
        auto root = std::make_shared<InProcessFolder>(rootName, options);
        camera->addStorage(std::make_shared<InProcessStorage>(root));
        return root;
    }

    // What the walk reported; none when it never did.
    std::optional<Result<Items>> scan(CameraFileScanning& scanner, CameraFileScanning::Filter filter = {})
    {
        auto result = std::make_shared<std::optional<Result<Items>>>();
        scanner.scan(camera, std::move(filter), [result](Result<Items> walked) {
            EXPECT_FALSE(result->has_value()) << "completion called twice";
            result->emplace(std::move(walked));
        });
        EXPECT_TRUE(test::runUntil([&] { return result->has_value(); }));
        return *result;
    }
};

TEST_P(ScanTest, WalksDepthFirstOneRequestAtATimeWithFilesBeforeSubfolders)
{
    auto first = addStorage(QStringLiteral("rootA"));
    auto dcim = first->addFolder(QStringLiteral("DCIM"));
    first->addFile(QStringLiteral("top.JPG"));
    auto a = dcim->addFolder(QStringLiteral("100A"));
    dcim->addFile(QStringLiteral("d1.JPG"));
    auto b = dcim->addFolder(QStringLiteral("101B"));
    a->addFile(QStringLiteral("a1.JPG"));
    a->addFolder(QStringLiteral("deep"))->addFile(QStringLiteral("deep1.JPG"));
    a->addFile(QStringLiteral("a2.CR2"));
    b->addFile(QStringLiteral("b1.JPG"));
    auto second = addStorage(QStringLiteral("rootB"));
    second->addFile(QStringLiteral("s1.JPG"));

    CameraFileScanning scanner;
    const auto result = scan(scanner);
    ASSERT_TRUE(result && *result);
    EXPECT_EQ(namesOf(result->value()), (QStringList{"top.JPG", "d1.JPG", "a1.JPG", "a2.CR2", "deep1.JPG", "b1.JPG", "s1.JPG"}));
    EXPECT_EQ(options->log->requests,
              (QStringList{"list:rootA", "list:DCIM", "list:100A", "list:deep", "list:101B", "list:rootB"}));
    EXPECT_EQ(options->log->maxOutstanding, 1);
}

TEST_P(ScanTest, FilterSeesOnlyFilesAndMayRejectAll)
{
    auto root = addStorage(QStringLiteral("root"));
    root->addFile(QStringLiteral("a.JPG"));
    root->addFolder(QStringLiteral("sub"))->addFile(QStringLiteral("b.MOV"));
    root->addFolder(QStringLiteral("absent"))->setChildrenAbsent(true);

    CameraFileScanning scanner;
    QStringList asked;
    std::optional<Result<Items>> result = scan(scanner, [&](const CameraFileScanning::ItemPtr& item) {
        asked << *item->name();
        return item->name()->endsWith(QLatin1String(".JPG"));
    });
    ASSERT_TRUE(result && *result);
    EXPECT_EQ(namesOf(result->value()), QStringList{"a.JPG"});
    EXPECT_EQ(asked, (QStringList{"a.JPG", "b.MOV"}));

    CameraFileScanning rejecting;
    result = scan(rejecting, [](const CameraFileScanning::ItemPtr&) { return false; });
    ASSERT_TRUE(result && *result);
    EXPECT_TRUE(result->value().empty());
}

TEST_P(ScanTest, ListingErrorDiscardsEverythingAndStopsTheWalk)
{
    auto root = addStorage(QStringLiteral("root"));
    root->addFile(QStringLiteral("a.JPG"));
    root->addFolder(QStringLiteral("bad"))->setListingError(true);
    root->addFolder(QStringLiteral("after"));
    addStorage(QStringLiteral("second"));

    CameraFileScanning scanner;
    const auto result = scan(scanner);
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    // The camera's own error, unchanged.
    EXPECT_EQ(result->error().domain, vklErrorDomain());
    EXPECT_EQ(result->error().code, int(VKLErrorListingFailed));
    EXPECT_EQ(options->log->requests, (QStringList{"list:root", "list:bad"}));
}

TEST_P(ScanTest, AListingErrorSaysWhichFolderFailedAndTheCamerasReason)
{
    struct Case {
        const char* name;
        std::function<void()> build; // a camera with one folder that cannot be listed
        QString message;
        QString folder;
    };
    const QString reason = errorWithVKLErrorCode(VKLErrorListingFailed).message;
    const std::vector<Case> cases = {
        {"the top folder", [&] { addStorage(QStringLiteral("card"))->setListingError(true); },
         QStringLiteral("The top folder of the camera's storage could not be listed. ") + reason, QString()},
        {"a folder below it",
         [&] {
             auto dcim = addStorage(QStringLiteral("card"))->addFolder(QStringLiteral("DCIM"));
             dcim->addFolder(QStringLiteral("100TEST"));
             dcim->addFolder(QStringLiteral("101TEST"))->setListingError(true);
         },
         QStringLiteral("The folder \u201cDCIM/101TEST\u201d on the camera could not be listed. ") + reason,
         QStringLiteral("DCIM/101TEST")},
        {"a folder of the second card",
         [&] {
             addStorage(QStringLiteral("first"))->addFolder(QStringLiteral("DCIM"));
             addStorage(QStringLiteral("second"))->addFolder(QStringLiteral("DCIM"))->setListingError(true);
         },
         QStringLiteral("The folder \u201cDCIM\u201d on the camera (storage 2 of 2) could not be listed. ") + reason,
         QStringLiteral("DCIM")},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        camera = makeQObjectShared<InProcessCamera>();
        each.build();
        CameraFileScanning scanner;
        const auto result = scan(scanner);
        ASSERT_TRUE(result && !*result);
        // The camera's domain and code, so that callers still tell a refused listing from a lost camera.
        EXPECT_EQ(result->error().domain, vklErrorDomain());
        EXPECT_EQ(result->error().code, int(VKLErrorListingFailed));
        EXPECT_EQ(result->error().message, each.message);
        EXPECT_EQ(result->error().userInfo.value(QStringLiteral("folder")).toString(), each.folder);
        EXPECT_EQ(result->error().userInfo.value(QStringLiteral("underlyingMessage")).toString(), reason);
    }
}

// A load that walks the camera itself shows each folder's photos before the next folder is listed, newest
// folder first, so a large card's first photos (and their thumbnails) do not wait for the whole walk; a folder
// that cannot be listed ends the load with the photos found before it.
TEST_P(ScanTest, AWalkingLoadShowsEachFolderBeforeTheNextIsListed)
{
    for (const bool secondFails : {false, true}) {
        SCOPED_TRACE(secondFails ? "the second folder cannot be listed" : "both folders listed");
        camera = makeQObjectShared<InProcessCamera>();
        auto dcim = addStorage(QStringLiteral("card"))->addFolder(QStringLiteral("DCIM"));
        const QDateTime day(QDate(2026, 3, 1), QTime(10, 0));
        auto second = dcim->addFolder(QStringLiteral("100TEST"));
        auto first = dcim->addFolder(QStringLiteral("101TEST"));
        // The newest folder's files need their metadata loaded; the camera answers one request at a time.
        for (int i = 1; i <= 4; ++i)
            (i <= 2 ? second : first)->addFile(QStringLiteral("IMG_%1.JPG").arg(i), day.addSecs(i))->setLoaded(i <= 2);
        second->setListingError(secondFails);

        const auto load = CameraPhotoLoad::createWalking(camera);
        size_t shown = 0;
        std::optional<size_t> shownWhenSecondListed;
        options->log->onRequest = [&](const QString& request) {
            if (request == QLatin1String("list:100TEST"))
                shownWhenSecondListed = shown;
        };
        std::optional<bool> completed;
        QObject::connect(load.get(), &CameraPhotoLoad::photosChanged,
                         [&](const PhotoGrouping::Update& update) { shown += update.added.size() - update.removed.size(); });
        QObject::connect(load.get(), &CameraPhotoLoad::completed, [&](bool finished) { completed = finished; });
        load->start();
        ASSERT_TRUE(test::runUntil([&] { return completed.has_value(); }));
        ASSERT_TRUE(shownWhenSecondListed);
        EXPECT_EQ(*shownWhenSecondListed, 2u);
        const QStringList& requests = options->log->requests;
        EXPECT_LT(requests.lastIndexOf(QStringLiteral("meta:IMG_4.JPG")), requests.lastIndexOf(QStringLiteral("list:100TEST")))
            << "the shown folder's metadata does not wait behind the rest of the walk";
        EXPECT_LT(requests.indexOf(QStringLiteral("meta:IMG_4.JPG")), requests.indexOf(QStringLiteral("meta:IMG_3.JPG")))
            << "a folder's last (newest) file first, so its photos land below those shown before";
        EXPECT_EQ(shown, secondFails ? 2u : 4u);
        EXPECT_EQ(*completed, !secondFails);
        EXPECT_EQ(load->photoCount(), shown);
        // Why the walk stopped, naming the folder, for the screen to say.
        ASSERT_EQ(load->walkError().has_value(), secondFails);
        if (secondFails) {
            EXPECT_TRUE(load->walkError()->message.contains(QStringLiteral("\u201cDCIM/100TEST\u201d")))
                << load->walkError()->message.toStdString();
        }
        options->log->onRequest = nullptr;
    }
}

INSTANTIATE_TEST_SUITE_P(PostedAndSynchronous, ScanTest, ::testing::Bool());

TEST(ScanEarlyFailures, NoStorageListOrNoRootsFailAtOnceWithoutRequests)
{
    CameraFileScanning scanner;
    for (const bool absent : {true, false}) {
        auto camera = makeQObjectShared<InProcessCamera>();
        if (absent)
            camera->setStorageDevices(std::nullopt);
        std::optional<Result<Items>> result;
        scanner.scan(camera, {}, [&](Result<Items> walked) { result.emplace(std::move(walked)); });
        ASSERT_TRUE(result) << "reported before scan returns";
        ASSERT_FALSE(*result);
        EXPECT_EQ(result->error().domain, cameraFileScanningErrorDomain());
        EXPECT_EQ(result->error().code, absent ? CameraFileScanningErrorNoStorageDevices : CameraFileScanningErrorNoRootFolders);
    }
}

TEST(ScanLifetime, ScannerDestroyedWhileListingOutstandingNeverCompletes)
{
    auto options = std::make_shared<InProcessCameraOptions>();
    auto camera = makeQObjectShared<InProcessCamera>();
    auto root = std::make_shared<InProcessFolder>(QStringLiteral("root"), options);
    root->addFolder(QStringLiteral("sub"));
    camera->addStorage(std::make_shared<InProcessStorage>(root));
    bool called = false;
    auto scanner = std::make_unique<CameraFileScanning>();
    scanner->scan(camera, {}, [&](const Result<Items>&) { called = true; });
    scanner.reset();
    test::runUntil([&] { return options->log->outstanding == 0; });
    test::runFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(called);
    EXPECT_EQ(options->log->requests, QStringList{"list:root"});
}

// A camera answering inside the request, with a chain of 1,000 folders and 100,000 files in one folder, must
// not grow the call stack with the tree.
TEST(ScanScale, DeepChainAndHugeFolderWithSynchronousAnswers)
{
    auto options = std::make_shared<InProcessCameraOptions>();
    options->synchronous = true;
    auto camera = makeQObjectShared<InProcessCamera>();
    auto root = std::make_shared<InProcessFolder>(QStringLiteral("root"), options);
    camera->addStorage(std::make_shared<InProcessStorage>(root));
    auto folder = root;
    for (int depth = 0; depth < 1000; ++depth)
        folder = folder->addFolder(QStringLiteral("d%1").arg(depth));
    folder->addFile(QStringLiteral("bottom.JPG"));
    auto wide = root->addFolder(QStringLiteral("wide"));
    wide->reserve(100000);
    for (int i = 0; i < 100000; ++i)
        wide->addFile(QStringLiteral("IMG_%1.JPG").arg(i));

    CameraFileScanning scanner;
    std::optional<Result<Items>> found;
    scanner.scan(camera, {}, [&](Result<Items> items) { found.emplace(std::move(items)); });
    ASSERT_TRUE(found && *found);
    ASSERT_EQ(found->value().size(), 100001u);
    EXPECT_EQ(*found->value().front()->name(), QStringLiteral("bottom.JPG"));
    EXPECT_EQ(options->log->requests.size(), 1002);
}

// ---- Grouping -----------------------------------------------------------------------------------------------

struct FileSpec {
    const char* name; // nullptr: an item without a name
    std::optional<int> secondsFromBase;
};

struct GroupingCase {
    const char* title;
    std::vector<FileSpec> files;
    // Each photo as "primary" or "primary+preview", sorted.
    std::vector<QString> photos;
};

Items makeFiles(const std::vector<FileSpec>& specs)
{
    Items items;
    for (const FileSpec& spec : specs) {
        std::optional<QDateTime> date;
        if (spec.secondsFromBase)
            date = at(*spec.secondsFromBase);
        items.push_back(std::make_shared<InProcessFile>(spec.name ? std::optional<QString>(QString::fromUtf8(spec.name)) : std::nullopt, date));
    }
    return items;
}

std::vector<QString> describe(const std::vector<PhotoPtr>& photos)
{
    std::vector<QString> result;
    for (const PhotoPtr& photo : photos) {
        QString text = photo->primaryVariant()->fileName();
        if (photo->previewVariant())
            text += QLatin1Char('+') + photo->previewVariant()->fileName();
        result.push_back(text);
    }
    std::sort(result.begin(), result.end());
    return result;
}

TEST(Grouping, TableOfCases)
{
    const std::vector<GroupingCase> cases = {
        {"pair 3 s apart", {{"IMG_0001.CR2", 3}, {"IMG_0001.JPG", 0}}, {"IMG_0001.CR2+IMG_0001.JPG"}},
        {"pair, jpeg listed first", {{"IMG_0001.JPG", 0}, {"IMG_0001.NEF", 9}}, {"IMG_0001.NEF+IMG_0001.JPG"}},
        {"exactly 10 s later", {{"IMG_0001.CR2", 10}, {"IMG_0001.JPG", 0}}, {"IMG_0001.CR2", "IMG_0001.JPG"}},
        {"exactly 10 s earlier", {{"IMG_0001.CR2", 0}, {"IMG_0001.JPG", 10}}, {"IMG_0001.CR2", "IMG_0001.JPG"}},
        {"9.x s is inside", {{"IMG_0001.CR2", -9}, {"IMG_0001.JPG", 0}}, {"IMG_0001.CR2+IMG_0001.JPG"}},
        {"case of names differs", {{"IMG_0001.CR2", 0}, {"img_0001.JPG", 0}}, {"IMG_0001.CR2", "img_0001.JPG"}},
        {"three files of one name", {{"IMG_0001.CR2", 0}, {"IMG_0001.JPG", 0}, {"IMG_0001.XMP", 0}},
         {"IMG_0001.CR2", "IMG_0001.JPG", "IMG_0001.XMP"}},
        {"two jpegs", {{"A.JPG", 0}, {"A.jpeg", 0}}, {"A.JPG", "A.jpeg"}},
        {"two raws", {{"A.CR2", 0}, {"A.NEF", 0}}, {"A.CR2", "A.NEF"}},
        {"raw undated", {{"A.CR2", std::nullopt}, {"A.JPG", 0}}, {"A.CR2", "A.JPG"}},
        {"jpeg undated", {{"A.CR2", 0}, {"A.JPG", std::nullopt}}, {"A.CR2", "A.JPG"}},
        {"nameless file takes no part", {{nullptr, 0}, {"A.CR2", 0}, {"A.JPG", 1}}, {"A.CR2+A.JPG"}},
        {"key drops only the last extension", {{"a.tar.gz", 0}, {"a.tar", 0}}, {"a.tar", "a.tar.gz"}},
    };
    for (const GroupingCase& c : cases) {
        const Items files = makeFiles(c.files);
        const std::vector<PhotoPtr> photos = CameraFileScanning::photos(files);
        EXPECT_EQ(describe(photos), c.photos) << c.title;
        for (const PhotoPtr& photo : photos) {
            EXPECT_EQ(photo->primaryVariant()->photo(), photo) << c.title;
            EXPECT_EQ(photo->primaryVariant()->type(), PhotoVariantType::original) << c.title;
            if (photo->previewVariant()) {
                EXPECT_EQ(photo->previewVariant()->type(), PhotoVariantType::preview) << c.title;
                EXPECT_EQ(photo->primaryVariant()->formatFamily(), PhotoFormatFamily::raw) << c.title;
            }
        }
        // The same files arriving one at a time end in the same photos.
        PhotoGrouping grouping;
        std::set<Photo*> live;
        for (const auto& file : files) {
            const PhotoGrouping::Update update = grouping.add({file});
            for (const PhotoPtr& removed : update.removed)
                EXPECT_EQ(live.erase(removed.get()), 1u) << c.title;
            for (const PhotoPtr& added : update.added)
                live.insert(added.get());
        }
        EXPECT_EQ(describe(grouping.photos()), c.photos) << c.title << " (one at a time)";
        EXPECT_EQ(live.size(), grouping.photoCount()) << c.title;
    }
}

// A RAW+JPEG pair whose files arrive in different chunks still becomes one photo, and the single photo
// shown for the first file is reported as replaced.
TEST(Grouping, PairAcrossChunksReplacesTheEarlierSinglePhoto)
{
    const Items files = makeFiles({{"IMG_1.CR2", 0}, {"IMG_2.JPG", 0}, {"IMG_1.JPG", 1}, {"IMG_1.XMP", 1}});
    PhotoGrouping grouping;
    PhotoGrouping::Update first = grouping.add({files[0], files[1]});
    EXPECT_EQ(describe(first.added), (std::vector<QString>{"IMG_1.CR2", "IMG_2.JPG"}));
    EXPECT_TRUE(first.removed.empty());

    PhotoGrouping::Update second = grouping.add({files[2]});
    EXPECT_EQ(describe(second.added), std::vector<QString>{"IMG_1.CR2+IMG_1.JPG"});
    EXPECT_EQ(describe(second.removed), std::vector<QString>{"IMG_1.CR2"});

    // A third file of the name splits the pair, as grouping the whole list would.
    PhotoGrouping::Update third = grouping.add({files[3]});
    EXPECT_EQ(describe(third.removed), std::vector<QString>{"IMG_1.CR2+IMG_1.JPG"});
    EXPECT_EQ(describe(third.added), (std::vector<QString>{"IMG_1.CR2", "IMG_1.JPG", "IMG_1.XMP"}));
    EXPECT_EQ(describe(grouping.photos()), describe(CameraFileScanning::photos(files)));
}

} // namespace
} // namespace vornakel

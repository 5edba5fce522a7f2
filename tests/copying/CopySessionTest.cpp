// What one copy owes to the files it writes and the folders it writes into: two camera files that come to one
// name are both kept (or the later one skipped), a camera that stops sending fails only its file, and the
// temporaries of copies that died go whenever a copy targets their folder.
#include "CopyTestSupport.h"

#include "copying/CopyOutcome.h"
#include "copying/FileNames.h"
#include "copying/StagedFileFlusher.h"
#include "platform/core/Deferred.h"
#include "sorting/PhotoSortingToken.h"
#include "sorting/UserDefinedPhotoSorting.h"
#include "sorting/UserDefinedSortingStep.h"

#include <QDir>
#include <QSet>

#include <atomic>
#include <mutex>

using namespace vornakel;
using namespace vornakel::test;
using namespace std::chrono_literals;
using Kind = PhotoVariantCopyOperation::State::Kind;

namespace {

// A camera file whose bytes are its own text, in a folder of the card.
PhotoVariantPtr cameraFile(const std::shared_ptr<InProcessFolder>& folder, const QString& name, const QByteArray& content)
{
    InProcessFile::Stream stream;
    stream.content = content;
    auto item = folder->addFile(name);
    item->setStream(stream);
    return PhotoVariant::create(item);
}

} // namespace

TEST(CopySession, FilesOfOneCopyThatComeToOneNameNeverReplaceEachOther)
{
    using R = FileNameConflictResolution;
    struct Case {
        const char* name;
        R answer;
        bool remember;
        bool fileThereBefore;
        bool rawAndJpegWithoutExtension; // one photo's two files under a preset that drops the extension
        // "name: content" afterwards; "old" is the file that was there before.
        QStringList expected;
        bool secondWritten;
        bool secondNameTakenByThisCopy;
    };
    const std::vector<Case> cases = {
        {"overwrite, remembered", R::overwrite, true, false, false,
         {"IMG_0001 2.JPG: second", "IMG_0001.JPG: first"}, true, true},
        {"overwrite, asked each time", R::overwrite, false, false, false,
         {"IMG_0001 2.JPG: second", "IMG_0001.JPG: first"}, true, true},
        // The file from before is replaced; the one this copy wrote in its place is not.
        {"overwrite, a file there before", R::overwrite, true, true, false,
         {"IMG_0001 2.JPG: second", "IMG_0001.JPG: first"}, true, true},
        {"unique name, a file there before", R::useUniqueName, true, true, false,
         {"IMG_0001 2.JPG: first", "IMG_0001 3.JPG: second", "IMG_0001.JPG: old"}, true, false},
        {"skip", R::skip, true, false, false, {"IMG_0001.JPG: first"}, false, true},
        {"RAW and JPEG without extension, overwrite", R::overwrite, true, false, true,
         {"IMG_0001: first", "IMG_0001 2: second"}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopyFixture fixture;
        if (c.fileThereBefore)
            CopyFixture::write(fixture.outFile("IMG_0001.JPG"), "old");
        auto destination = fixture.flatDestination();
        std::vector<PhotoPtr> photos;
        const auto first = fixture.root()->addFolder(QStringLiteral("100CANON"));
        if (c.rawAndJpegWithoutExtension) {
            photos.push_back(Photo::create(cameraFile(first, "IMG_0001.ARW", "first"),
                                           cameraFile(first, "IMG_0001.JPG", "second")));
            destination->setSorting(UserDefinedPhotoSorting::create(
                QStringLiteral("Names only"), QStringLiteral("test.names-only"),
                UserDefinedSortingStep::create({tokenObject(PhotoSortingToken::originalDisplayName)}), {}));
        } else {
            photos.push_back(Photo::create(cameraFile(first, "IMG_0001.JPG", "first")));
            const auto second = fixture.root()->addFolder(QStringLiteral("101CANON"));
            photos.push_back(Photo::create(cameraFile(second, "IMG_0001.JPG", "second")));
        }
        auto queue = PhotoCopyQueue::create(photos, {destination, FileGroupBehaviour::copyAll});
        const auto record = fixture.run(queue, ConflictAnswer{c.answer, c.remember});

        EXPECT_EQ(fixture.contents(), c.expected);
        ASSERT_EQ(record->files.size(), 2u);
        const auto& second = record->files[1];
        EXPECT_EQ(second.state().kind, Kind::copiedSuccessfully) << stateName(second.state().kind);
        EXPECT_EQ(second.finalDestination().has_value(), c.secondWritten);
        // What the summary tells apart: a file renamed or skipped for another file of this copy.
        EXPECT_EQ(second.targetTakenByThisCopy(), c.secondNameTakenByThisCopy);
        EXPECT_FALSE(record->files[0].targetTakenByThisCopy());
        EXPECT_TRUE(queue->wroteFile(*record->files[0].finalDestination()));
    }
}

TEST(CopySession, TheNextFileGetsReadyWhileOneStreamsAndACancelLeavesNothingOfEither)
{
    // While the first file streams, the second settles its name and makes its temporary, but asks the camera for
    // nothing and is not announced; a cancel then ends both, and neither leaves a temporary or a name.
    CopyFixture fixture;
    InProcessFile::Stream stall;
    stall.chunkSize = 100;
    stall.stallAfterBytes = 100;
    auto stalled = fixture.file(QStringLiteral("FIRST.JPG"), 1000, std::nullopt, stall);
    auto queue = PhotoCopyQueue::create({Photo::create(PhotoVariant::create(stalled)), fixture.photo(QStringLiteral("NEXT.JPG"))},
                                        {fixture.flatDestination(), FileGroupBehaviour::copyAll});
    auto record = fixture.start(queue, ConflictAnswer{FileNameConflictResolution::skip});
    ASSERT_TRUE(runUntil([&] { return stalled->isStalled(); }));
    ASSERT_TRUE(runUntil([&] { return CopyFixture::temporaries(fixture.entries()).size() == 2; }));
    EXPECT_EQ(fixture.entries().size(), 2);
    EXPECT_EQ(record->count(QStringLiteral("itemStarted:NEXT.JPG")), 0);

    queue->cancel();
    // The camera goes on after the stop, as one would; what it sends is refused.
    EXPECT_TRUE(stalled->resumeStream());
    ASSERT_TRUE(runUntil([&] { return record->queueFinished > 0; }));
    EXPECT_EQ(fixture.entries(), QStringList());
    ASSERT_EQ(record->files.size(), 2u);
    EXPECT_EQ(record->files[1].state().kind, Kind::cancelled) << stateName(record->files[1].state().kind);
}

TEST(CopySession, ANameGivenBackByAFileThatFailsIsFreeForTheNextFile)
{
    // The second IMG_0001.JPG gets ready while the first still streams and finds the name taken; it waits for
    // that stream rather than asking. The first then fails and gives the name back, so the second takes it
    // without a question.
    CopyFixture fixture;
    InProcessFile::Stream failing;
    failing.content = QByteArray(1000, 'f');
    failing.chunkSize = 100;
    failing.stallAfterBytes = 100;
    failing.errorAfterBytes = 200;
    auto firstItem = fixture.root()->addFolder(QStringLiteral("100CANON"))->addFile(QStringLiteral("IMG_0001.JPG"));
    firstItem->setStream(failing);
    const std::vector<PhotoPtr> photos = {
        Photo::create(PhotoVariant::create(firstItem)),
        Photo::create(cameraFile(fixture.root()->addFolder(QStringLiteral("101CANON")), "IMG_0001.JPG", "second"))};
    auto queue = PhotoCopyQueue::create(photos, {fixture.flatDestination(), FileGroupBehaviour::copyAll});
    auto record = fixture.start(queue, ConflictAnswer{FileNameConflictResolution::useUniqueName, true});
    ASSERT_TRUE(runUntil([&] { return firstItem->isStalled(); }));
    runFor(100ms); // time for the second file to come to its name; it must not settle it yet
    EXPECT_EQ(record->count(QStringLiteral("conflict:IMG_0001.JPG")), 0);
    EXPECT_TRUE(firstItem->resumeStream());
    ASSERT_TRUE(runUntil([&] { return record->queueFinished > 0; }));

    EXPECT_EQ(record->count(QStringLiteral("conflict:IMG_0001.JPG")), 0);
    ASSERT_EQ(record->files.size(), 2u);
    EXPECT_EQ(record->files[0].state().kind, Kind::failed) << stateName(record->files[0].state().kind);
    // The failed file is what the queue keeps of it.
    ASSERT_EQ(queue->tally().failed.size(), 1u);
    EXPECT_EQ(queue->tally().failed.front().index(), 0u);
    EXPECT_EQ(queue->tally().written, 1u);
    EXPECT_EQ(fixture.contents(), QStringList{QStringLiteral("IMG_0001.JPG: second")});
}

TEST(CopySession, AStalledStreamFailsItsFileAndTheCopyGoesOn)
{
    CopyFixture fixture;
    InProcessFile::Stream stall;
    stall.chunkSize = 100;
    stall.stallAfterBytes = 300;
    auto delivered = std::make_shared<std::atomic<qint64>>(0);
    stall.onChunkDelivered = [delivered](qint64 bytes) { *delivered = bytes; };
    auto stalled = fixture.file(QStringLiteral("STALL.JPG"), 1000, std::nullopt, stall);
    auto queue = PhotoCopyQueue::create({Photo::create(PhotoVariant::create(stalled)), fixture.photo(QStringLiteral("NEXT.JPG"))},
                                        {fixture.flatDestination(), FileGroupBehaviour::copyAll});
    // Long enough that the next file, which streams at once, never comes near it on a loaded machine.
    queue->setStalledStreamTimeout(1s);
    const auto record = fixture.run(queue);

    ASSERT_EQ(record->files.size(), 2u);
    const auto state = record->files[0].state();
    EXPECT_EQ(state.kind, Kind::failed) << stateName(state.kind);
    ASSERT_TRUE(state.error);
    EXPECT_EQ(state.error->domain, PhotoVariantCopyOperation::errorDomain());
    EXPECT_EQ(state.error->code, int(PhotoVariantCopyOperation::streamStalled));
    EXPECT_TRUE(state.error->description().contains(QStringLiteral("the camera stopped sending")))
        << state.error->description().toStdString();
    EXPECT_EQ(record->files[1].state().kind, Kind::copiedSuccessfully);
    EXPECT_EQ(fixture.entries(), QStringList{QStringLiteral("NEXT.JPG")}) << "no temporary, no partial file";

    // The camera sending again later changes nothing.
    EXPECT_TRUE(stalled->resumeStream());
    ASSERT_TRUE(runUntil([&] { return *delivered > 300; }));
    EXPECT_EQ(fixture.entries(), QStringList{QStringLiteral("NEXT.JPG")});
}

namespace {

// A camera file of a camera that is gone: its stream fails with `error` at once, or, without one, is never
// answered (a camera that answers nothing any more). Counts the streams asked for.
class GoneCameraFile : public StaticFileItem {
public:
    GoneCameraFile(QString name, std::optional<Error> error, std::shared_ptr<std::atomic<int>> asked)
        : StaticFileItem(std::move(name), std::nullopt, 1000), m_error(std::move(error)), m_asked(std::move(asked)) {}
    void streamItem(StreamPreflightBlock preflight, QueuePtr, StreamChunkBlock, QueuePtr, StreamCompleteBlock complete,
                    QueuePtr queue) override
    {
        ++*m_asked;
        if (!m_error)
            return;
        queue->async([self = shared_from_this(), preflight, complete, error = *m_error] {
            complete(self, error, preflight());
        });
    }

private:
    std::optional<Error> m_error;
    std::shared_ptr<std::atomic<int>> m_asked;
};

} // namespace

TEST(CopySession, ALostCameraEndsTheCopyAtOnce)
{
    // The camera's stream fails as the camera is gone: the files after it are not asked for, one stall bound
    // after another, but end as cancelled at once.
    for (const int code : {int(VKLErrorNotConnected), int(VKLErrorConnectionLost)}) {
        SCOPED_TRACE(code);
        CopyFixture fixture;
        auto asked = std::make_shared<std::atomic<int>>(0);
        std::vector<PhotoPtr> photos = {fixture.photo(QStringLiteral("IMG_0001.JPG")),
                                        Photo::create(PhotoVariant::create(std::make_shared<GoneCameraFile>(
                                            QStringLiteral("IMG_0002.JPG"), errorWithVKLErrorCode(code), asked)))};
        for (int i = 3; i <= 6; ++i)
            photos.push_back(Photo::create(PhotoVariant::create(std::make_shared<GoneCameraFile>(
                QStringLiteral("IMG_000%1.JPG").arg(i), std::nullopt, asked))));
        auto queue = PhotoCopyQueue::create(photos, {fixture.flatDestination(), FileGroupBehaviour::copyAll});
        queue->setStalledStreamTimeout(30s);
        const auto record = fixture.run(queue, ConflictAnswer{FileNameConflictResolution::skip}, 10s);

        ASSERT_EQ(record->files.size(), 6u);
        EXPECT_EQ(record->files[0].state().kind, Kind::copiedSuccessfully);
        EXPECT_EQ(record->files[1].state().kind, Kind::failed) << stateName(record->files[1].state().kind);
        EXPECT_EQ(record->files[1].underlyingError().code, code);
        for (size_t i = 2; i < record->files.size(); ++i)
            EXPECT_EQ(record->files[i].state().kind, Kind::cancelled) << i << " " << stateName(record->files[i].state().kind);
        EXPECT_EQ(asked->load(), 1) << "the files after the lost camera's were asked for";
        EXPECT_TRUE(queue->tally().stoppedByLostCamera);
        EXPECT_FALSE(queue->progress()->isCancelled()) << "nobody cancelled the copy";
        EXPECT_EQ(queue->tally().cancelled, 4u);
        EXPECT_EQ(fixture.entries(), QStringList{QStringLiteral("IMG_0001.JPG")});

        // Every file that did not come is named to the user, with where it was to go and why: the one the camera
        // was lost on, and each file after it, in the copy's order.
        const CopyOutcome outcome = CopyOutcome::of(*queue);
        EXPECT_EQ(outcome.cancelled, 4);
        std::vector<CopyOutcome::Problem> expected;
        for (int i = 2; i <= 6; ++i) {
            const QString name = QStringLiteral("IMG_000%1.JPG").arg(i);
            expected.push_back({name, fixture.outFile(name), QStringLiteral("The camera disconnected.")});
        }
        EXPECT_EQ(outcome.problems, expected) << outcome.problemLines(10).join(u'\n').toStdString();
    }
}

TEST(CopySession, TheStalledStreamBoundIsAUserDefaultInSeconds)
{
    struct Case {
        QVariant stored;
        std::chrono::milliseconds expected;
    };
    const std::vector<Case> cases = {
        {QVariant(), 30s},
        {QVariant(5), 5s},
        {QVariant(0.25), 250ms},
        {QVariant(0), 30s},
        {QVariant(-3), 30s},
        {QVariant(QStringLiteral("soon")), 30s},
        {QVariant(1e12), 86400s},
    };
    CopyFixture fixture;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        if (c.stored.isValid())
            fixture.defaults().setValue(PhotoCopyQueue::stalledStreamTimeoutUserDefaultsKey(), c.stored);
        else
            fixture.defaults().removeObject(PhotoCopyQueue::stalledStreamTimeoutUserDefaultsKey());
        EXPECT_EQ(PhotoCopyQueue::stalledStreamTimeout(fixture.defaults()), c.expected);
    }
    EXPECT_EQ(PhotoCopyQueue::stalledStreamTimeoutUserDefaultsKey(), QStringLiteral("StalledStreamTimeout"));
}

TEST(CopySession, StaleTemporariesGoWheneverACopyTargetsTheirFolder)
{
    struct Case {
        const char* name;
        std::chrono::hours clockAhead;
        bool removed;
    };
    const std::vector<Case> cases = {
        {"a day and more old", 25h, true},
        {"under a day old: may be another copy's", 23h, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopyFixture fixture;
        // Every file of the copy is there already and skipped, so nothing is written into the folder.
        CopyFixture::write(fixture.outFile("IMG_0001.JPG"), "old");
        const QString leftover = fixture.outFile(StagedFile::temporaryPrefix() + QStringLiteral("Crashed123"));
        CopyFixture::write(leftover, "part of a file");
        auto queue = PhotoCopyQueue::create({fixture.photo(QStringLiteral("IMG_0001.JPG"))},
                                            {fixture.flatDestination(), FileGroupBehaviour::copyAll});
        const auto ahead = c.clockAhead;
        queue->setLeftoverClock([ahead] { return std::chrono::system_clock::now() + ahead; });
        const auto record = fixture.run(queue, ConflictAnswer{FileNameConflictResolution::skip});
        ASSERT_EQ(record->files.size(), 1u);
        EXPECT_FALSE(record->files.front().finalDestination().has_value());
        EXPECT_EQ(QFileInfo::exists(leftover), !c.removed);
        EXPECT_EQ(CopyFixture::read(fixture.outFile("IMG_0001.JPG")), QByteArray("old"));
    }
}

TEST(CopySession, ACameraFileNamedLikeATemporarySurvivesTheSweepOfALaterCopy)
{
    // Cameras deliver such names; a copy writes them under a name no temporary of ours has, so the copy into the
    // same folder a day later, which removes the temporaries copies left, keeps them.
    CopyFixture fixture;
    const auto now = std::chrono::system_clock::now();
    auto first = PhotoCopyQueue::create({fixture.photo(QStringLiteral(".vkl-partial-x.JPG"), 300),
                                         fixture.photo(QStringLiteral(".VKL-PARTIAL-Y.JPG"), 400)},
                                        {fixture.flatDestination(), FileGroupBehaviour::copyAll});
    first->setLeftoverClock([now] { return now; });
    const auto firstRecord = fixture.run(first);
    ASSERT_EQ(firstRecord->files.size(), 2u);
    for (const auto& file : firstRecord->files)
        EXPECT_EQ(file.state().kind, Kind::copiedSuccessfully) << stateName(file.state().kind);
    const QStringList written = {QStringLiteral("_VKL-PARTIAL-Y.JPG"), QStringLiteral("_vkl-partial-x.JPG")};
    EXPECT_EQ(fixture.entries(), written);

    auto later = PhotoCopyQueue::create({fixture.photo(QStringLiteral("IMG_0002.JPG"))},
                                        {fixture.flatDestination(), FileGroupBehaviour::copyAll});
    later->setLeftoverClock([now] { return now + std::chrono::hours(25); });
    fixture.run(later);
    EXPECT_EQ(fixture.entries(), QStringList({"IMG_0002.JPG", "_VKL-PARTIAL-Y.JPG", "_vkl-partial-x.JPG"}));
    EXPECT_EQ(CopyFixture::read(fixture.outFile("_vkl-partial-x.JPG")), CopyFixture::pattern(300));
    EXPECT_EQ(CopyFixture::read(fixture.outFile("_VKL-PARTIAL-Y.JPG")), CopyFixture::pattern(400));
}

namespace {

// A disk whose flushes wait until the test lets them go; it counts the files flushed and any that had its final
// name before its flush.
struct HeldDisk {
    Deferred<bool> goes;
    std::shared_ptr<std::atomic<int>> namedBeforeFlush = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> flushed = std::make_shared<std::atomic<int>>(0);

    std::shared_ptr<StagedFileFlusher> flusher() const
    {
        return std::make_shared<StagedFileFlusher>(
            [goes = goes, named = namedBeforeFlush, flushed = flushed](const std::vector<StagedFile*>& files) {
                for (StagedFile* file : files)
                    *named += fileEntryExists(file->finalPath()) ? 1 : 0;
                // Held until the test lets the flush go; the bound only keeps a broken test from hanging.
                (void)goes.waitFor(1min);
                *flushed += int(files.size());
                return StagedFile::placeTogether(files);
            });
    }
    // A test that fails early must not leave the flusher's thread waiting.
    ~HeldDisk() { goes.fill(true); }
};

// The streams of a copy watched for a stall and the timers waiting to look at them, asked on the copy queue.
std::pair<size_t, size_t> stallWatchCounts(const std::shared_ptr<CopyRun>& run)
{
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto counts = std::make_shared<std::pair<size_t, size_t>>();
    PhotoVariantCopyOperation::photoOperationCallbackQueue()->async([run, answered, counts] {
        *counts = {run->watchedStreamCount(), run->waitingTimerCount()};
        *answered = true;
    });
    EXPECT_TRUE(runUntil([&] { return answered->load(); }));
    return *counts;
}

} // namespace

TEST(CopySession, AFileGetsItsNameOnlyAfterItsFlushWhileTheNextFilesStream)
{
    CopyFixture fixture;
    std::vector<PhotoPtr> photos;
    for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"})
        photos.push_back(Photo::create(cameraFile(fixture.root(), QString::fromLatin1(name), name)));
    HeldDisk disk;
    auto queue = PhotoCopyQueue::create(photos, {fixture.flatDestination(), FileGroupBehaviour::copyAll});
    queue->setFlusher(disk.flusher());
    auto record = fixture.start(queue, ConflictAnswer{FileNameConflictResolution::skip});

    // Every file streams while the first one's flush is held, and none has its final name yet.
    ASSERT_TRUE(runUntil([&] { return record->count(QStringLiteral("itemStarted:IMG_0003.JPG")) == 1; }));
    EXPECT_EQ(record->count(QStringLiteral("itemFinished")), 0);
    // One look at the folder: the last file may still be creating its temporary meanwhile.
    const QStringList whileHeld = fixture.entries();
    EXPECT_EQ(CopyFixture::temporaries(whileHeld), whileHeld);
    EXPECT_EQ(queue->runningOperations().size(), 3u);
    for (const auto& operation : queue->runningOperations())
        EXPECT_EQ(operation->state().kind, Kind::copying);

    disk.goes.fill(true);
    ASSERT_TRUE(runUntil([&] { return record->queueFinished > 0; }));
    EXPECT_EQ(*disk.namedBeforeFlush, 0);
    EXPECT_EQ(*disk.flushed, 3);
    EXPECT_EQ(fixture.contents(), QStringList({"IMG_0001.JPG: IMG_0001.JPG", "IMG_0002.JPG: IMG_0002.JPG",
                                               "IMG_0003.JPG: IMG_0003.JPG"}));
    ASSERT_EQ(record->files.size(), 3u);
    for (const auto& file : record->files)
        EXPECT_EQ(file.state().kind, Kind::copiedSuccessfully);
}

TEST(CopySession, AFileIsReportedOnlyOnceItsNameAndItsFolderEntryAreOnDisk)
{
    // The folder flushes note the names they found in place; every file reported copied must be among them by
    // the time it is reported, since a power cut may otherwise lose its name.
    CopyFixture fixture;
    std::vector<PhotoPtr> photos;
    for (int number = 1; number <= 6; ++number)
        photos.push_back(fixture.photo(QStringLiteral("IMG_%1.JPG").arg(number), 100 * number));
    auto mutex = std::make_shared<std::mutex>();
    auto durableNames = std::make_shared<QSet<QString>>();
    auto queue = PhotoCopyQueue::create(photos, {fixture.flatDestination(), FileGroupBehaviour::copyAll});
    // Small batches one right after the other, so that the folders of one are flushed with the data of the next.
    auto flusher = std::make_shared<StagedFileFlusher>(&StagedFile::placeTogether, std::chrono::milliseconds(0), 2);
    flusher->setFolderFlush([mutex, durableNames](const QString& folder) {
        Result<void> synced = StagedFile::syncFolder(folder);
        std::lock_guard lock(*mutex);
        for (const QString& name : QDir(folder).entryList(QDir::Files))
            durableNames->insert(QDir(folder).filePath(name));
        return synced;
    });
    queue->setFlusher(flusher);

    auto record = std::make_shared<CopyRecord>();
    PhotoCopyQueue::Callbacks callbacks = recordingCallbacks(record, ConflictAnswer{FileNameConflictResolution::skip});
    QStringList reportedBeforeTheirFolder;
    callbacks.itemFinished = [&, recorded = callbacks.itemFinished](const PhotoCopyQueue::Ptr& asking,
                                                                    const PhotoCopyQueue::FileRecord& file) {
        if (const std::optional<QString> destination = file.finalDestination()) {
            std::lock_guard lock(*mutex);
            if (!durableNames->contains(*destination))
                reportedBeforeTheirFolder << *destination;
        }
        recorded(asking, file);
    };
    queue->start(callbacks, [record](bool started) { record->startedAnswer = started; });
    ASSERT_TRUE(runUntil([&] { return record->queueFinished > 0; }));

    ASSERT_EQ(record->files.size(), photos.size());
    for (const auto& file : record->files)
        EXPECT_EQ(file.state().kind, Kind::copiedSuccessfully);
    EXPECT_EQ(reportedBeforeTheirFolder, QStringList());
    EXPECT_EQ(durableNames->size(), qsizetype(photos.size()));
}

TEST(CopySession, OperationsAreBuiltABoundedNumberAheadOfThoseDone)
{
    CopyFixture fixture;
    const size_t count = PhotoCopyQueue::kOperationsBuiltAhead + 100;
    std::vector<PhotoPtr> photos;
    for (size_t i = 0; i < count; ++i)
        photos.push_back(Photo::create(cameraFile(fixture.root(), QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')), "x")));
    HeldDisk disk;
    auto run = std::make_shared<CopyRun>();
    auto queue = PhotoCopyQueue::create(photos, {fixture.flatDestination(), FileGroupBehaviour::copyAll});
    queue->setFlusher(disk.flusher());
    queue->setRun(run);
    auto record = fixture.start(queue, ConflictAnswer{FileNameConflictResolution::skip});
    ASSERT_TRUE(runUntil([&] { return record->startedAnswer.has_value(); }));
    // Nothing is done while the disk is held, so no more than the bound exists; the file count is known all the same.
    EXPECT_EQ(queue->runningOperations().size(), PhotoCopyQueue::kOperationsBuiltAhead);
    EXPECT_EQ(queue->fileCount(), PhotoCopyQueue::kOperationsBuiltAhead);
    EXPECT_EQ(queue->progress()->fileTotalCount(), qint64(count));
    std::vector<std::weak_ptr<PhotoVariantCopyOperation>> built(queue->runningOperations().begin(),
                                                               queue->runningOperations().end());
    std::vector<std::weak_ptr<Progress>> builtProgresses;
    for (const auto& operation : queue->runningOperations())
        builtProgresses.push_back(operation->progress());

    disk.goes.fill(true);
    ASSERT_TRUE(runUntil([&] { return record->queueFinished > 0; }, std::chrono::seconds(60)));
    EXPECT_EQ(queue->fileCount(), count);
    EXPECT_EQ(queue->completedFileCount(), count);
    // What a copy keeps does not grow with its files: a file that is done leaves a count and nothing else,
    // neither its operation (with its callbacks, conflict question and stream) nor its progress nor a record.
    EXPECT_EQ(queue->tally().written, count);
    EXPECT_TRUE(queue->tally().failed.empty());
    EXPECT_TRUE(queue->runningOperations().empty());
    EXPECT_TRUE(queue->progress()->children().empty());
    EXPECT_TRUE(queue->progress()->isFinished());
    record->itemProgresses.clear(); // the test's own record of the files' progress
    EXPECT_TRUE(runUntil([&] {
        return std::all_of(built.begin(), built.end(), [](const auto& each) { return each.expired(); })
            && std::all_of(builtProgresses.begin(), builtProgresses.end(), [](const auto& each) { return each.expired(); });
    })) << "the queue is alive, and still the operations of files that are done are kept";
    // Nor does a file that is done leave a check of its stream waiting out the stall bound.
    const auto [watchedAfter, timersAfter] = stallWatchCounts(run);
    EXPECT_EQ(watchedAfter, 0u);
    EXPECT_LE(timersAfter, 1u) << "a timer for each file that was copied";
    ASSERT_EQ(record->files.size(), count);
    for (const auto& file : record->files) {
        EXPECT_TRUE(file.isDone());
        EXPECT_EQ(file.state().kind, Kind::copiedSuccessfully);
        EXPECT_EQ(file.finalDestination(), fixture.outFile(file.photoVariant()->fileName()));
    }
    EXPECT_EQ(*disk.namedBeforeFlush, 0);
    EXPECT_EQ(fixture.entries().size(), qsizetype(count));
}

TEST(CopySession, ANameWaitingForItsFlushIsTakenForTheNextFiles)
{
    using R = FileNameConflictResolution;
    // The first IMG_0001.JPG is still waiting for the disk when the second comes to the same name.
    for (const auto& [answer, expected] : std::vector<std::pair<R, QStringList>>{
             {R::skip, {"IMG_0001.JPG: first"}},
             {R::overwrite, {"IMG_0001 2.JPG: second", "IMG_0001.JPG: first"}},
             {R::useUniqueName, {"IMG_0001 2.JPG: second", "IMG_0001.JPG: first"}}}) {
        SCOPED_TRACE(int(answer));
        CopyFixture fixture;
        const std::vector<PhotoPtr> photos = {
            Photo::create(cameraFile(fixture.root()->addFolder(QStringLiteral("100CANON")), "IMG_0001.JPG", "first")),
            Photo::create(cameraFile(fixture.root()->addFolder(QStringLiteral("101CANON")), "IMG_0001.JPG", "second"))};
        HeldDisk disk;
        auto queue = PhotoCopyQueue::create(photos, {fixture.flatDestination(), FileGroupBehaviour::copyAll});
        queue->setFlusher(disk.flusher());
        auto record = fixture.start(queue, ConflictAnswer{answer, true});
        ASSERT_TRUE(runUntil([&] { return record->count(QStringLiteral("conflict:IMG_0001.JPG")) == 1; }));
        EXPECT_TRUE(queue->wroteFile(fixture.outFile("IMG_0001.JPG")));
        disk.goes.fill(true);
        ASSERT_TRUE(runUntil([&] { return record->queueFinished > 0; }));
        EXPECT_EQ(fixture.contents(), expected);
        EXPECT_EQ(*disk.namedBeforeFlush, 0);
    }
}

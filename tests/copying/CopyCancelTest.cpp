#include "CopyTestSupport.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

using namespace vornakel;
using namespace vornakel::test;
using Kind = PhotoVariantCopyOperation::State::Kind;

namespace {

constexpr int kFiles = 20;
constexpr int kRepeats = 60;

QString fileName(int index)
{
    return QStringLiteral("F%1.JPG").arg(index, 2, 10, QLatin1Char('0'));
}

// Threads that keep cores busy while a test runs, so that the copy's threads are preempted at any point; half of
// them at most, so that tests run side by side still get their turn.
class Load {
public:
    Load()
    {
        const unsigned count = std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u);
        for (unsigned i = 0; i < count; ++i)
            m_threads.emplace_back([this] {
                volatile unsigned long spin = 0;
                while (!m_stop.load(std::memory_order_relaxed))
                    spin = spin + 1;
            });
    }
    ~Load()
    {
        m_stop = true;
        for (auto& thread : m_threads)
            thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// The camera requests that came after the copy was cancelled, and the copy's files that reached the disk.
struct CancelledCopy {
    QStringList lateRequests;
    QStringList written;
    std::shared_ptr<CopyRecord> record;
};

// Copies `kFiles` small files; `cancelWhen` sees each stream request on the copy's thread and answers whether it
// cancelled the copy there.
CancelledCopy copyAndCancel(CopyFixture& fixture, const std::function<bool(PhotoCopyQueue&, const QString&)>& cancelWhen,
                            std::optional<ConflictAnswer> answer = ConflictAnswer{FileNameConflictResolution::skip})
{
    std::vector<PhotoPtr> photos;
    for (int i = 0; i < kFiles; ++i)
        photos.push_back(fixture.photo(fileName(i), 100));
    auto queue = PhotoCopyQueue::create(photos, {fixture.flatDestination(), FileGroupBehaviour::copyAll});
    const std::weak_ptr<PhotoCopyQueue> weak = queue;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto late = std::make_shared<QStringList>();
    auto lateMutex = std::make_shared<std::mutex>();
    fixture.log()->onRequest = [=](const QString& request) {
        if (!request.startsWith(QLatin1String("stream:")))
            return;
        if (*cancelled) {
            std::lock_guard lock(*lateMutex);
            *late << request;
            return;
        }
        if (auto strong = weak.lock(); strong && cancelWhen(*strong, request))
            *cancelled = true;
    };
    CancelledCopy result;
    result.record = fixture.run(queue, answer);
    runUntil([&] { return CopyFixture::temporaries(fixture.entries()).isEmpty(); });
    fixture.log()->onRequest = nullptr;
    {
        std::lock_guard lock(*lateMutex);
        result.lateRequests = *late;
    }
    result.written = fixture.entries();
    return result;
}

// Runs `attempt` `kRepeats` times under load, up to the first that fails.
void repeatUnderLoad(const std::function<void()>& attempt)
{
    const Load load;
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
        SCOPED_TRACE(repeat);
        attempt();
        if (::testing::Test::HasFailure())
            return;
    }
}

// Cancelled files still end one by one, and the copy once.
void expectEveryFileReported(const CancelledCopy& copy)
{
    EXPECT_EQ(copy.record->count(QStringLiteral("itemFinished")), kFiles);
    EXPECT_EQ(copy.record->queueFinished, 1);
}

} // namespace

TEST(CopyCancel, NoFileBeginsStreamingOnceTheCopyIsCancelled)
{
    // Cancelled on the copy's thread as the third file asks the camera for its data: whatever order the threads
    // run in, no later file asks the camera or reaches the disk, and every file still reports its end.
    repeatUnderLoad([] {
        CopyFixture fixture;
        const CancelledCopy copy = copyAndCancel(fixture, [](PhotoCopyQueue& queue, const QString& request) {
            if (request != QLatin1String("stream:") + fileName(2))
                return false;
            queue.cancel();
            return true;
        });
        EXPECT_TRUE(copy.lateRequests.isEmpty()) << copy.lateRequests.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(copy.written.isEmpty() || copy.written.last() <= fileName(2))
            << copy.written.join(QLatin1Char(' ')).toStdString();
        expectEveryFileReported(copy);
    });
}

TEST(CopyCancel, ACancelAnsweredToAConflictWritesNoLaterFile)
{
    // The fifth file's name is taken and the answer is Cancel: the files before it are copied, none after it.
    repeatUnderLoad([] {
        CopyFixture fixture;
        CopyFixture::write(fixture.outFile(fileName(4)), "mine");
        const CancelledCopy copy = copyAndCancel(
            fixture, [](PhotoCopyQueue&, const QString&) { return false; },
            ConflictAnswer{FileNameConflictResolution::cancel});
        const QStringList expected = {fileName(0), fileName(1), fileName(2), fileName(3), fileName(4)};
        EXPECT_EQ(copy.written, expected);
        EXPECT_EQ(CopyFixture::read(fixture.outFile(fileName(4))), "mine");
        expectEveryFileReported(copy);
    });
}

TEST(CopyCancel, NoFileBeginsStreamingOnceTheQueueIsDropped)
{
    // The owner lets go of the copy (the window closes) as the third file asks the camera for its data; the
    // copy thread waits until it did. No later file asks the camera or reaches the disk.
    repeatUnderLoad([] {
        CopyFixture fixture;
        std::vector<PhotoPtr> photos;
        for (int i = 0; i < kFiles; ++i)
            photos.push_back(fixture.photo(fileName(i), 100));
        auto queue = PhotoCopyQueue::create(photos, {fixture.flatDestination(), FileGroupBehaviour::copyAll});
        auto dropped = std::make_shared<Deferred<bool>>();
        auto late = std::make_shared<QStringList>();
        auto lateMutex = std::make_shared<std::mutex>();
        auto holder = std::make_shared<PhotoCopyQueue::Ptr>(queue);
        queue.reset();
        fixture.log()->onRequest = [=](const QString& request) {
            if (!request.startsWith(QLatin1String("stream:")))
                return;
            if (dropped->isFilled()) {
                std::lock_guard lock(*lateMutex);
                *late << request;
                return;
            }
            if (request != QLatin1String("stream:") + fileName(2))
                return;
            DispatchQueue::main()->async([holder, dropped] {
                holder->reset();
                dropped->fill(true);
            });
            dropped->waitFor(std::chrono::seconds(10));
        };
        auto record = fixture.start(*holder, ConflictAnswer{FileNameConflictResolution::skip});
        ASSERT_TRUE(runUntil([&] { return !(*holder) || !(*holder)->runningOperations().empty(); }));
        std::vector<PhotoVariantCopyOperationPtr> operations;
        if (*holder)
            operations = (*holder)->runningOperations();
        ASSERT_TRUE(runUntil([&] { return dropped->isFilled(); }));
        EXPECT_TRUE(runUntil([&] {
            return std::all_of(operations.begin(), operations.end(), [](const auto& each) { return each->isFinished(); })
                && CopyFixture::temporaries(fixture.entries()).isEmpty();
        }));
        fixture.log()->onRequest = nullptr;
        const QStringList written = fixture.entries();
        {
            std::lock_guard lock(*lateMutex);
            EXPECT_TRUE(late->isEmpty()) << late->join(QLatin1Char(' ')).toStdString();
        }
        EXPECT_TRUE(written.isEmpty() || written.last() <= fileName(2)) << written.join(QLatin1Char(' ')).toStdString();
    });
}

#include "platform/core/ConcurrentPerform.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace vornakel;
using vornakel::test::runUntil;

TEST(ConcurrentPerform, CallsTheWorkOnceForEveryIndexAndReturnsOnceAllCallsHave)
{
    struct Case {
        size_t count;
        size_t width;
    };
    for (const Case c : {Case{0, 4}, Case{1, 4}, Case{7, 1}, Case{7, 4}, Case{200, 4}, Case{3, 16}}) {
        SCOPED_TRACE(testing::Message() << c.count << " calls, " << c.width << " at once");
        std::vector<std::atomic<int>> calls(c.count);
        std::vector<std::atomic<bool>> returned(c.count);
        concurrentPerform(c.count, c.width, DispatchQueue::QoS::UserInitiated, [&](size_t i) {
            ++calls[i];
            std::this_thread::sleep_for(std::chrono::microseconds(i % 3 == 0 ? 500 : 0));
            returned[i] = true;
        });
        for (size_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(calls[i].load(), 1) << i;
            EXPECT_TRUE(returned[i].load()) << i;
        }
    }
}

// The waits of the calls overlap: three calls that each wait for the others to come in all get there.
TEST(ConcurrentPerform, CallsRunSideBySideUpToTheWidth)
{
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    int mostAtOnce = 0;
    concurrentPerform(3, 3, DispatchQueue::QoS::UserInitiated, [&](size_t) {
        std::unique_lock lock(mutex);
        mostAtOnce = std::max(mostAtOnce, ++inside);
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return mostAtOnce == 3; });
    });
    EXPECT_EQ(mostAtOnce, 3);
}

// With every thread of the pool taken, the calling thread does all the work rather than waiting for a helper that
// cannot start; the helpers that start afterwards find nothing left.
TEST(ConcurrentPerform, EndsWhenEveryThreadOfThePoolIsTaken)
{
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::atomic<size_t> holding = 0;
    const size_t threads = DispatchQueue::maximumConcurrentBlocks();
    for (size_t i = 0; i < threads; ++i) {
        DispatchQueue::global(DispatchQueue::QoS::Background)->async([&] {
            ++holding;
            {
                std::unique_lock lock(mutex);
                released.wait(lock, [&] { return release; });
            }
            --holding; // the last this block touches of the test's
        });
    }
    ASSERT_TRUE(runUntil([&] { return holding == threads; }));

    std::vector<std::thread::id> ranOn;
    concurrentPerform(10, 4, DispatchQueue::QoS::UserInteractive, [&](size_t) {
        ranOn.push_back(std::this_thread::get_id()); // only the calling thread gets here
    });
    EXPECT_EQ(ranOn, std::vector<std::thread::id>(10, std::this_thread::get_id()));

    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    ASSERT_TRUE(runUntil([&] { return holding == 0; }));
}

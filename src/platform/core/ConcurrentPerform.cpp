#include "platform/core/ConcurrentPerform.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace vornakel {
namespace {

// What the calling thread and its helpers share. A helper may start after the call returned: it then only reads
// `next`, which keeps it from the caller's `work`, gone by then.
struct Shared {
    const std::function<void(size_t)>* work = nullptr;
    size_t count = 0;
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::condition_variable allReturned;
    size_t left = 0; // calls not yet returned, under the mutex
};

void takeIndices(Shared& shared)
{
    for (size_t i; (i = shared.next.fetch_add(1)) < shared.count;) {
        (*shared.work)(i);
        std::lock_guard lock(shared.mutex);
        if (--shared.left == 0)
            shared.allReturned.notify_all();
    }
}

} // namespace

void concurrentPerform(size_t count, size_t width, DispatchQueue::QoS qos, const std::function<void(size_t)>& work)
{
    if (count == 0)
        return;
    auto shared = std::make_shared<Shared>();
    shared->work = &work;
    shared->count = count;
    shared->left = count;
    const size_t helpers = std::min(count, std::max<size_t>(width, 1)) - 1;
    for (size_t i = 0; i < helpers; ++i)
        DispatchQueue::global(qos)->async([shared] { takeIndices(*shared); });
    takeIndices(*shared);
    // Every index is taken; what is left runs on helpers that have started, so this wait ends with their calls.
    std::unique_lock lock(shared->mutex);
    shared->allReturned.wait(lock, [&] { return shared->left == 0; });
}

} // namespace vornakel

#pragma once

#include "platform/core/DispatchQueue.h"

#include <cstddef>
#include <functional>

namespace vornakel {

// Calls `work(i)` once for every i below `count`, on up to `width` threads at once: the calling thread and blocks of
// the global queue at `qos`, which take the next index as each call returns. Returns once every call has returned.
// The calling thread takes indices as well, so it never waits for a block the pool has not started yet (a block that
// starts late finds nothing left and ends at once): the calls make progress even when every thread of the pool is
// taken. For work that waits on the disk or the network rather than computes, so that the waits overlap.
void concurrentPerform(size_t count, size_t width, DispatchQueue::QoS qos, const std::function<void(size_t)>& work);

} // namespace vornakel

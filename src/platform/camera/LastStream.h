#pragma once

#include "platform/camera/VKLCamera.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace vornakel {

// The stream an item started last, held weakly so that the item's `cancelStream` can reach it, and let go of when
// that stream ends: an item keeps nothing of a stream that is over (a copy of twenty thousand files streams as
// many items, and the camera's items live as long as the camera). It guards itself with the item's own mutex,
// held only inside each call. Any thread.
template <class Stream>
class LastStream {
public:
    explicit LastStream(std::mutex& mutex) : m_mutex(mutex) {}

    // Numbers a stream before it is made, so that the stream's end can name it.
    static uint64_t reserve()
    {
        static std::atomic<uint64_t> next{0};
        return ++next;
    }
    void started(uint64_t number, const std::shared_ptr<Stream>& stream)
    {
        std::lock_guard lock(m_mutex);
        m_number = number;
        m_stream = stream;
    }
    // A stream that ended after a later one started leaves the later one in place.
    void ended(uint64_t number)
    {
        std::lock_guard lock(m_mutex);
        if (m_number == number)
            m_stream.reset();
    }
    // The complete block of the stream `number` names: lets go of that stream, then runs `complete`. The stream
    // keeps its item, and so this, until the block has run.
    VKLFileSystemItem::StreamCompleteBlock endingWith(uint64_t number, VKLFileSystemItem::StreamCompleteBlock complete)
    {
        return [this, number, complete = std::move(complete)](const VKLFileSystemItem::ItemPtr& item,
                                                               std::optional<Error> error,
                                                               const VKLFileSystemItem::StreamContext& context) {
            ended(number);
            if (complete)
                complete(item, std::move(error), context);
        };
    }
    std::shared_ptr<Stream> current() const
    {
        std::lock_guard lock(m_mutex);
        return m_stream.lock();
    }

private:
    std::mutex& m_mutex;
    uint64_t m_number = 0;
    std::weak_ptr<Stream> m_stream;
};

} // namespace vornakel

#pragma once

#include "platform/core/QObjectShared.h"

#include <utility>

namespace vornakel {

// A lambda connected to a signal of a network reply. QNetworkAccessManager's HTTP thread may free a reply's
// connections, and with them the lambda and what it holds, under Qt's own locks, which ThreadSanitizer cannot see
// (Qt is not built with it): the lambda's calls on the reply's thread and that free then look unordered to it. In
// the ThreadSanitizer build the slot marks its construction and the end of each call as handed over, and its
// destruction as taken over; in every other build it is the lambda itself.
#if defined(VKL_TSAN)
template <typename F>
class ReplySlot {
public:
    explicit ReplySlot(F function) : m_function(std::move(function)) { __tsan_release(this); }
    ReplySlot(const ReplySlot& other) : m_function(other.m_function) { __tsan_release(this); }
    ReplySlot(ReplySlot&& other) : m_function(std::move(other.m_function)) { __tsan_release(this); }
    ReplySlot& operator=(const ReplySlot&) = delete;
    ~ReplySlot() { __tsan_acquire(this); }

    // Callable with what the lambda takes, so that Qt passes it as many of the signal's arguments as it wants.
    template <typename... Args>
    auto operator()(Args&&... args) -> decltype(std::declval<F&>()(std::forward<Args>(args)...), void())
    {
        m_function(std::forward<Args>(args)...);
        __tsan_release(this);
    }

private:
    F m_function;
};

template <typename F>
ReplySlot<F> replySlot(F function)
{
    return ReplySlot<F>(std::move(function));
}
#else
template <typename F>
F replySlot(F function)
{
    return function;
}
#endif

} // namespace vornakel

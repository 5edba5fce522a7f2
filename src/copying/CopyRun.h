#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <vector>

namespace vornakel {

class PhotoVariantCopyOperation;

// What the files of one copy share besides its ledger, owned by the copy and handed to each of its operations.
//
// - Whether the copy is stopped: a cancel (the user's, a conflict answered `cancel`, the copy torn down) or a
//   lost camera. Each file asks the camera for its data on the copy queue only after it found the copy running
//   there, and the copy is stopped before any of its operations hears of the cancel: so once `stop` returned, no
//   file that had not begun streaming begins, whatever order the threads run in.
// - The streams watched for a stall and the due times of the timers that will look at them (copy queue only):
//   one timer watches all of a copy's streams, so that a copy of many short files leaves no check per file
//   waiting out the bound.
class CopyRun {
public:
    enum class Stop { none, cancelled, cameraLost };

    // Any thread; the first reason wins.
    void stop(Stop reason);
    bool isStopped() const { return m_stop.load() != Stop::none; }
    Stop stopReason() const { return m_stop.load(); }

    // Copy queue only: the streams watched, and the timers waiting to look at them.
    size_t watchedStreamCount() const { return m_watchedStreams.size(); }
    size_t waitingTimerCount() const { return m_stallTimers.size(); }

private:
    friend class PhotoVariantCopyOperation;

    // Atomic since a cancel sets it on whatever thread it comes from, while each file reads it on the copy queue.
    std::atomic<Stop> m_stop{Stop::none};
    std::vector<std::weak_ptr<PhotoVariantCopyOperation>> m_watchedStreams;
    std::multiset<std::chrono::steady_clock::time_point> m_stallTimers;
};

} // namespace vornakel

#pragma once

#include "copying/StagedFile.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Error.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vornakel {

// Makes written files durable off the copy's stream, so that the next file streams while earlier ones wait for
// the disk. Files handed in while a flush runs are flushed together by the next one (group commit): with many
// small files one flush covers a whole batch instead of the disk being waited for once per file. A flush starts
// no sooner than `spacing` after the one before it started, unless `batchSize` files wait: a flush per file
// would have each small file wait for the disk (and, on a journalling file system, for a commit of the journal,
// which the next file's creation waits for as well), while a file that comes after a quiet while (the first of a
// copy, a large one) is flushed at once. Only what the copy wrote is flushed: each file's data, then the entries of
// the folders its names went into, never the whole file system (which would wait for other programs' writes too).
// Each file's `flushed` runs once the file is on disk under its final name, its folder's entry included (or failed
// to get there), in the order the files were handed in, on the flusher's serial queue.
class StagedFileFlusher : public std::enable_shared_from_this<StagedFileFlusher> {
public:
    // Flushes the files' data and moves them into place; answers one result per file, in order
    // (StagedFile::placeTogether unless a test stands in for the disk). The flusher then flushes the folders of the files placed.
    using Flush = std::function<std::vector<std::optional<Error>>(const std::vector<StagedFile*>&)>;
    using Flushed = std::function<void(std::shared_ptr<StagedFile>, std::optional<Error>)>;
    // The time the spacing is told by (the steady clock unless a test hands in its own).
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::milliseconds kDefaultSpacing{25};
    static constexpr size_t kDefaultBatchSize = 64;

    explicit StagedFileFlusher(Flush flush = &StagedFile::placeTogether,
                               std::chrono::milliseconds spacing = kDefaultSpacing,
                               size_t batchSize = kDefaultBatchSize,
                               Clock clock = [] { return std::chrono::steady_clock::now(); });
    StagedFileFlusher(const StagedFileFlusher&) = delete;
    StagedFileFlusher& operator=(const StagedFileFlusher&) = delete;

    // Takes the file (written in full, `finishWriting` done, and told whether it replaces what is at its name)
    // and calls `flushed` with it after the flush.
    // Any thread; the flusher stays alive until the flush is done.
    void add(std::shared_ptr<StagedFile> file, Flushed flushed);
    // What flushes a folder (StagedFile::syncFolder unless a test counts the flushes); set before the first `add`.
    void setFolderFlush(StagedFile::FolderFlush flushFolder) { m_flushFolder = std::move(flushFolder); }

private:
    struct Waiting {
        std::shared_ptr<StagedFile> file;
        Flushed flushed;
    };
    void flushWaiting();

    const Flush m_flush;
    StagedFile::FolderFlush m_flushFolder;
    const std::chrono::milliseconds m_spacing;
    const size_t m_batchSize;
    const Clock m_clock;
    const QueuePtr m_queue;
    std::mutex m_mutex;
    std::vector<Waiting> m_waiting;
    // A flush is on the queue, maybe due later; one due at once is on the queue for a full batch.
    bool m_flushScheduled = false;
    bool m_immediateFlushScheduled = false;
    // None before the first flush, which is then due at once: the steady clock starts near zero when the machine
    // does, so its origin says nothing about when the disk was last waited for.
    std::optional<std::chrono::steady_clock::time_point> m_lastFlushStarted;
};

} // namespace vornakel

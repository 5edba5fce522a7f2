#include "copying/StagedFileFlusher.h"

#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace vornakel {

StagedFileFlusher::Flush StagedFileFlusher::placeOnDisk()
{
    return &StagedFile::placeTogether;
}

StagedFileFlusher::StagedFileFlusher(Flush flush, std::chrono::milliseconds spacing, size_t batchSize, Clock clock)
    : m_flush(std::move(flush)), m_spacing(spacing), m_batchSize(std::max<size_t>(1, batchSize)),
      m_clock(std::move(clock)),
      m_queue(DispatchQueue::createSerial(copyQueueLabel() + QStringLiteral(".flush"), DispatchQueue::QoS::UserInitiated))
{
}

void StagedFileFlusher::add(std::shared_ptr<StagedFile> file, Flushed flushed)
{
    std::optional<std::chrono::milliseconds> delay;
    {
        std::lock_guard lock(m_mutex);
        m_waiting.push_back({std::move(file), std::move(flushed), std::nullopt});
        if (!m_flushScheduled) {
            m_flushScheduled = true;
            const auto now = m_clock();
            const auto due = m_lastFlushStarted ? *m_lastFlushStarted + m_spacing : now;
            delay = due > now ? std::chrono::ceil<std::chrono::milliseconds>(due - now) : std::chrono::milliseconds(0);
        }
        // A full batch does not wait for the flush due later: the copy may go on only so many files ahead.
        if (m_waiting.size() >= m_batchSize && !m_immediateFlushScheduled && (!delay || delay->count() > 0)) {
            m_immediateFlushScheduled = true;
            delay = std::chrono::milliseconds(0);
        }
    }
    // One flush at a time (the queue is serial); whatever arrives meanwhile waits for the next one, which takes it
    // all. A flush that finds nothing left (a full batch took it) does nothing.
    if (delay)
        m_queue->asyncAfter(*delay, [self = shared_from_this()] { self->flushWaiting(); });
}

void StagedFileFlusher::flushWaiting()
{
    std::vector<Waiting> batch;
    {
        std::lock_guard lock(m_mutex);
        batch.swap(m_waiting);
        m_flushScheduled = false;
        m_immediateFlushScheduled = false;
        if (!batch.empty())
            m_lastFlushStarted = m_clock();
    }
    std::vector<Waiting> placedBefore = std::exchange(m_placed, {});
    if (!batch.empty()) {
        std::vector<StagedFile*> files;
        files.reserve(batch.size());
        for (const Waiting& waiting : batch)
            files.push_back(waiting.file.get());
        // The folders of the files placed before are flushed while this batch's data is.
        std::vector<std::optional<Error>> results;
        StagedFile::waitSideBySide(placedBefore.empty() ? 1 : 2, [&](size_t step) {
            if (step == 0)
                results = m_flush(files);
            else
                flushFoldersOf(placedBefore);
        });
        results.resize(batch.size());
        for (size_t i = 0; i < batch.size(); ++i)
            batch[i].error = std::move(results[i]);
        report(std::move(placedBefore));
        m_placed = std::move(batch);
    } else {
        m_placed = std::move(placedBefore);
    }
    // Nothing to flush the folders with: they go now, rather than keep their files waiting.
    bool waiting = false;
    {
        std::lock_guard lock(m_mutex);
        waiting = !m_waiting.empty();
    }
    if (!waiting) {
        std::vector<Waiting> placed = std::exchange(m_placed, {});
        flushFoldersOf(placed);
        report(std::move(placed));
    }
}

void StagedFileFlusher::flushFoldersOf(const std::vector<Waiting>& placed) const
{
    std::vector<QString> folders;
    for (const Waiting& each : placed) {
        if (each.error)
            continue;
        if (QString folder = QFileInfo(each.file->finalPath()).path();
            std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(std::move(folder));
    }
    StagedFile::flushFolders(folders, m_flushFolder);
}

void StagedFileFlusher::report(std::vector<Waiting> placed)
{
    for (Waiting& each : placed) {
        if (each.flushed)
            each.flushed(std::move(each.file), std::move(each.error));
    }
}

} // namespace vornakel

#include "copying/PhotoCopyQueue.h"

#include "copying/StagedFileFlusher.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/QObjectShared.h"
#include "platform/core/UserDefaults.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace vornakel {

PhotoCopyQueue::Ptr PhotoCopyQueue::create(std::vector<PhotoPtr> photos, Options options)
{
    // The last owner may be an operation's thread; the queue is still deleted on its own.
    Ptr queue = adoptQObjectShared(new PhotoCopyQueue(std::move(photos), std::move(options)));
    // The handler may run on any thread; cancelling is safe from each.
    const std::weak_ptr<PhotoCopyQueue> weak = queue;
    queue->m_progress->setCancellationHandler([weak] {
        if (auto strong = weak.lock())
            strong->cancel();
    });
    return queue;
}

PhotoCopyQueue::PhotoCopyQueue(std::vector<PhotoPtr> photos, Options options)
    : m_options(std::move(options)), m_photos(std::move(photos)), m_progress(Progress::create(-1)),
      m_clock([] { return std::chrono::steady_clock::now(); })
{
    // A full batch is flushed before the copy runs out of files that may wait for the disk.
    m_flusher = std::make_shared<StagedFileFlusher>(&StagedFile::placeTogether, StagedFileFlusher::kDefaultSpacing,
                                                    size_t(kFilesAwaitingFlush / 2));
    m_progress->setCancellable(true);
}

PhotoCopyQueue::~PhotoCopyQueue()
{
    // Operations still under way end as cancelled, and an open question is answered. The copy is stopped first,
    // so that no file begins meanwhile and the one asking takes the released answer as a cancel.
    m_run->stop(CopyRun::Stop::cancelled);
    for (const auto& operation : m_operations)
        operation->cancel();
    if (m_pendingQuestion) {
        m_pendingQuestion->resolution.fill(FileNameConflictResolution::cancel);
        m_pendingQuestion->remember.fill(false);
    }
}

QString PhotoCopyQueue::dragAndDropGroupingBehaviourUserDefaultsKey()
{
    return QStringLiteral("DragAndDropGroupingBehaviour");
}

QString PhotoCopyQueue::stalledStreamTimeoutUserDefaultsKey()
{
    return QStringLiteral("StalledStreamTimeout");
}

std::chrono::milliseconds PhotoCopyQueue::stalledStreamTimeout(const UserDefaults& defaults)
{
    bool isNumber = false;
    const double seconds = defaults.object(stalledStreamTimeoutUserDefaultsKey()).toDouble(&isNumber);
    // Zero or less would fail every file at once; not a number (NaN included) is no setting at all.
    if (!isNumber || !(seconds > 0))
        return PhotoVariantCopyOperation::kDefaultStalledStreamTimeout;
    constexpr double kDay = 86400;
    return std::max(std::chrono::milliseconds(1), std::chrono::milliseconds(qint64(std::min(seconds, kDay) * 1000)));
}

FileGroupBehaviour PhotoCopyQueue::dragAndDropGroupingBehaviour(const UserDefaults& defaults)
{
    return storedFileGroupBehaviour(defaults, dragAndDropGroupingBehaviourUserDefaultsKey(),
                                    FileGroupBehaviour::preferPreview);
}

std::vector<PhotoVariantPtr> PhotoCopyQueue::variantsToCopy(const std::vector<PhotoPtr>& photos,
                                                            FileGroupBehaviour behaviour)
{
    std::vector<PhotoVariantPtr> variants;
    variants.reserve(photos.size());
    for (const PhotoPtr& photo : photos) {
        if (!photo)
            continue;
        PhotoVariantPtr primary = photo->primaryVariant();
        PhotoVariantPtr preview = photo->previewVariant();
        if (!preview) {
            variants.push_back(std::move(primary));
            continue;
        }
        switch (behaviour) {
        case FileGroupBehaviour::preferOriginal:
            variants.push_back(std::move(primary));
            break;
        case FileGroupBehaviour::preferPreview:
            variants.push_back(std::move(preview));
            break;
        case FileGroupBehaviour::copyAll:
            variants.push_back(std::move(primary));
            variants.push_back(std::move(preview));
            break;
        }
    }
    return variants;
}

PhotoVariantCopyOperation::State PhotoCopyQueue::FileRecord::state() const
{
    return {m_kind, m_error ? std::optional<Error>(*m_error) : std::nullopt};
}

Error PhotoCopyQueue::FileRecord::underlyingError() const
{
    return m_error ? PhotoVariantCopyOperation::underlyingError(*m_error) : Error();
}

std::optional<QString> PhotoCopyQueue::FileRecord::finalDestination() const
{
    return m_written ? std::optional<QString>(m_path) : std::nullopt;
}

std::optional<FileNameConflictResolution> PhotoCopyQueue::savedFileConflictResolution() const
{
    return m_savedFileConflictResolution;
}

void PhotoCopyQueue::start(Callbacks callbacks, std::function<void(bool)> completion)
{
    if (m_started || !m_options.destination) {
        if (completion)
            completion(false);
        return;
    }
    m_started = true;
    m_callbacks = std::move(callbacks);
    const std::vector<PhotoVariantPtr> variants = variantsToCopy(m_photos, m_options.groupBehaviour);
    const std::weak_ptr<PhotoCopyQueue> weak = shared_from_this();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    m_options.destination->copySessionShouldStart(
        variants, [weak, variants, completion, answered](bool shouldStart) {
            if (answered->exchange(true))
                return;
            auto proceed = [weak, variants, completion, shouldStart]() mutable {
                auto queue = weak.lock();
                if (!queue || !shouldStart) {
                    if (completion)
                        completion(false);
                    return;
                }
                queue->buildAndRun(std::move(variants), completion);
            };
            // Everything the queue keeps is touched on the main thread only.
            if (DispatchQueue::isMainThread())
                proceed();
            else
                DispatchQueue::main()->async(proceed);
        });
}

void PhotoCopyQueue::buildAndRun(std::vector<PhotoVariantPtr> variants, const std::function<void(bool)>& completion)
{
    m_options.destination->copySessionWillStart(variants);
    qint64 byteTotal = 0;
    for (const PhotoVariantPtr& variant : variants)
        byteTotal += variant->size().value_or(0);
    m_variants = std::move(variants);
    m_plannedOperations = qint64(m_variants.size());
    if (byteTotal > 0) {
        m_totalBytesToCopy = byteTotal;
        m_bytesRemaining = byteTotal;
    }
    // One file streams at a time (each waits for the stream of the one before), the next one gets ready meanwhile,
    // and the others running wait for the disk.
    m_operationQueue.setMaxConcurrentOperationCount(kFilesAwaitingFlush + 2);
    m_isRunning = true;
    buildMore();
    setTotals();
    m_progress->setFileCompletedCount(1);

    if (m_fileCount == 0) {
        m_isRunning = false;
        // Nothing to copy still ends the session, and the owner hears that the copy is over.
        if (completion)
            completion(true);
        const std::weak_ptr<PhotoCopyQueue> weak = shared_from_this();
        DispatchQueue::main()->async([weak] {
            if (auto queue = weak.lock())
                queue->endSession();
        });
        return;
    }
    if (m_callbacks.queueStarted)
        m_callbacks.queueStarted(shared_from_this());
    if (completion)
        completion(true);
}

void PhotoCopyQueue::setTotals()
{
    m_progress->setTotalUnitCount(m_plannedOperations);
    m_progress->setFileTotalCount(m_plannedOperations);
}

void PhotoCopyQueue::buildMore()
{
    const CopyDestinationPtr& destination = m_options.destination;
    const std::weak_ptr<PhotoCopyQueue> weak = weak_from_this();
    const std::function<void()> cancellation = m_progress->cancellationHandler();
    const qint64 plannedBefore = m_plannedOperations;
    PhotoVariantCopyOperationPtr previous = m_lastBuilt;
    while (m_nextVariant < m_variants.size()) {
        const PhotoVariantPtr& variant = m_variants[m_nextVariant];
        const PhotoPtr photo = variant->photo();
        // The files of a photo are built together, so that the destination's step after each of them sees all.
        const bool samePhoto = previous && photo && previous->photoVariant()->photo() == photo;
        if (!samePhoto && m_operations.size() >= kOperationsBuiltAhead)
            break;
        ++m_nextVariant;
        const std::optional<QString> target = destination->destinationFor(*variant);
        if (!target) {
            --m_plannedOperations;
            if (m_totalBytesToCopy && variant->size()) {
                *m_totalBytesToCopy -= *variant->size();
                m_bytesRemaining = std::max<qint64>(0, *m_bytesRemaining - *variant->size());
            }
            continue;
        }
        auto operation = PhotoVariantCopyOperation::create(
            variant, *target, operationCallbacks(),
            [weak](PhotoVariantCopyOperation& asking, PhotoVariantCopyOperation::ConflictAnswer answer) {
                resolveConflict(weak, asking, std::move(answer));
            },
            cancellation);
        operation->setCancelWatchdogDelay(m_watchdogDelay);
        operation->setRun(m_run);
        operation->setStalledStreamTimeout(m_stalledStreamTimeout);
        operation->setLedger(m_ledger);
        operation->setFlusher(m_flusher);
        if (previous) {
            operation->addDependency(previous->streamTurn());
            operation->followStreamOf(*previous);
        }
        FileRecord& file = m_recordOfOperation[operation.get()];
        file.m_variant = variant;
        file.m_index = m_fileCount++;
        file.m_path = *target;
        m_toAnnounce.push_back(operation);
        m_progress->addChild(operation->progress(), 1);
        if (photo)
            m_operationsByPhoto[photo.get()].push_back(operation);
        // From here on a cancel reaches the operation; one built after it is cancelled at once.
        m_operations.push_back(operation);
        if (m_cancelled)
            operation->cancel();
        m_operationQueue.addOperation(operation);
        previous = std::move(operation);
    }
    m_lastBuilt = std::move(previous);
    if (m_nextVariant == m_variants.size()) {
        m_variants.clear();
        m_variants.shrink_to_fit();
        m_nextVariant = 0;
    }
    if (m_plannedOperations != plannedBefore && m_fileCount > 0)
        setTotals();
}

const CopyOperationProgressCallbacks& PhotoCopyQueue::operationCallbacks()
{
    if (!m_operationCallbacks) {
        const std::weak_ptr<PhotoCopyQueue> weak = shared_from_this();
        CopyOperationProgressCallbacks callbacks;
        callbacks.started = [weak](const PhotoVariantCopyOperationPtr& operation) {
            if (auto queue = weak.lock())
                queue->operationReportedStart(operation);
        };
        callbacks.progressUpdated = [weak](const PhotoVariantCopyOperationPtr&) {
            auto queue = weak.lock();
            if (queue && queue->m_callbacks.progressUpdated)
                queue->m_callbacks.progressUpdated(queue);
        };
        callbacks.bytesCopied = [weak](const PhotoVariantCopyOperationPtr& operation, qint64 count) {
            if (auto queue = weak.lock()) {
                queue->m_bytesStreamed[operation.get()] += count;
                queue->bytesCopied(count);
            }
        };
        callbacks.finished = [weak](const PhotoVariantCopyOperationPtr& operation) {
            if (auto queue = weak.lock())
                queue->operationReportedFinish(operation);
        };
        m_operationCallbacks = std::move(callbacks);
    }
    return *m_operationCallbacks;
}

void PhotoCopyQueue::setCurrentItem(ProgressPtr progress, PhotoVariantPtr variant)
{
    if (progress == m_currentItemProgress && variant == m_currentItemVariant)
        return;
    m_currentItemProgress = std::move(progress);
    m_currentItemVariant = std::move(variant);
    emit currentItemChanged();
}

void PhotoCopyQueue::operationReportedStart(const PhotoVariantCopyOperationPtr& operation)
{
    m_startsWaiting.insert(operation.get());
    while (!m_toAnnounce.empty() && m_startsWaiting.erase(m_toAnnounce.front().get())) {
        const PhotoVariantCopyOperationPtr next = std::move(m_toAnnounce.front());
        m_toAnnounce.pop_front();
        operationStarted(next);
        if (m_endsWaiting.erase(next.get()))
            operationFinished(next);
    }
}

void PhotoCopyQueue::operationReportedFinish(const PhotoVariantCopyOperationPtr& operation)
{
    // A lost camera stopped the copy where the stream failed; the files still waiting end now, as cancelled.
    if (m_run->stopReason() == CopyRun::Stop::cameraLost && !m_tally.stoppedByLostCamera) {
        m_tally.stoppedByLostCamera = true;
        stop(CopyRun::Stop::cameraLost);
    }
    // An operation reports its start before its end, so one whose start is still waiting ends after it.
    if (m_startsWaiting.count(operation.get()))
        m_endsWaiting.insert(operation.get());
    else
        operationFinished(operation);
}

void PhotoCopyQueue::operationStarted(const PhotoVariantCopyOperationPtr& operation)
{
    m_currentOperation = operation;
    setCurrentItem(operation->progress(), operation->photoVariant());
    m_dateLastMeasurementTaken.reset();
    m_bytesCopiedSinceLastMeasurement.reset();
    auto self = shared_from_this();
    if (m_callbacks.progressUpdated)
        m_callbacks.progressUpdated(self);
    if (m_callbacks.itemStarted)
        m_callbacks.itemStarted(self, operation->photoVariant(), operation->finalDestination());
}

void PhotoCopyQueue::bytesCopied(qint64 count)
{
    if (!m_bytesRemaining)
        return;
    m_bytesRemaining = std::max<qint64>(0, *m_bytesRemaining - count);
    const auto now = m_clock();
    // The first chunk of each file opens a window and is not counted: it carries the request's latency.
    if (!m_dateLastMeasurementTaken || !m_bytesCopiedSinceLastMeasurement) {
        m_dateLastMeasurementTaken = now;
        m_bytesCopiedSinceLastMeasurement = 0;
        return;
    }
    *m_bytesCopiedSinceLastMeasurement += count;
    const double elapsed = std::chrono::duration<double>(now - *m_dateLastMeasurementTaken).count();
    if (elapsed < std::chrono::duration<double>(kThroughputWindow).count())
        return;
    const double throughput = double(*m_bytesCopiedSinceLastMeasurement) / elapsed;
    // Without any bytes in the window there is no estimate rather than an endless one.
    m_progress->setThroughputAndTimeRemaining(
        throughput, throughput > 0 ? std::optional<double>(double(*m_bytesRemaining) / throughput) : std::nullopt);
    m_dateLastMeasurementTaken = now;
    m_bytesCopiedSinceLastMeasurement = 0;
}

void PhotoCopyQueue::operationFinished(const PhotoVariantCopyOperationPtr& operation)
{
    // A file that ended short of its size (skipped, failed, cancelled) has nothing more to come: the estimate
    // of the time left counts only the bytes still to copy.
    const auto streamedEntry = m_bytesStreamed.find(operation.get());
    const qint64 streamed = streamedEntry == m_bytesStreamed.end() ? 0 : streamedEntry->second;
    if (streamedEntry != m_bytesStreamed.end())
        m_bytesStreamed.erase(streamedEntry);
    if (const auto recorded = m_recordOfOperation.find(operation.get()); recorded != m_recordOfOperation.end())
        recorded->second.m_bytesReceived = streamed;
    if (m_bytesRemaining && operation->photoVariant()->size() && *operation->photoVariant()->size() > streamed)
        m_bytesRemaining = std::max<qint64>(0, *m_bytesRemaining - (*operation->photoVariant()->size() - streamed));
    std::vector<PhotoVariantCopyOperationPtr> photoOperations;
    if (PhotoPtr photo = operation->photoVariant()->photo()) {
        auto it = m_operationsByPhoto.find(photo.get());
        if (it != m_operationsByPhoto.end())
            photoOperations = it->second;
    }
    if (photoOperations.empty())
        photoOperations.push_back(operation);
    const std::weak_ptr<PhotoCopyQueue> weak = shared_from_this();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    m_options.destination->performPostCopyOperation(operation, photoOperations, [weak, operation, answered](bool) {
        if (answered->exchange(true))
            return;
        DispatchQueue::main()->async([weak, operation] {
            if (auto queue = weak.lock())
                queue->bookkeeping(operation);
        });
    });
}

void PhotoCopyQueue::bookkeeping(const PhotoVariantCopyOperationPtr& operation)
{
    const auto recorded = m_recordOfOperation.find(operation.get());
    if (recorded == m_recordOfOperation.end())
        return;
    FileRecord file = std::move(recorded->second);
    m_recordOfOperation.erase(recorded);
    release(operation, file);
    ++m_completedFileCount;
    m_progress->setFileCompletedCount(qint64(m_completedFileCount));
    auto self = shared_from_this();
    if (m_callbacks.itemFinished)
        m_callbacks.itemFinished(self, file);
    count(std::move(file));
    buildMore();
    if (m_completedFileCount != m_fileCount || m_nextVariant < m_variants.size())
        return;
    // Every file was on disk under its name, its folder's entry flushed, before it was reported; the end is
    // reported after this report is over.
    const std::weak_ptr<PhotoCopyQueue> weak = self;
    DispatchQueue::main()->async([weak] {
        if (auto queue = weak.lock())
            queue->endSession();
    });
}

void PhotoCopyQueue::release(const PhotoVariantCopyOperationPtr& operation, FileRecord& file)
{
    PhotoVariantCopyOperation::State state = operation->state();
    file.m_done = true;
    file.m_kind = state.kind;
    if (state.error)
        file.m_error = std::make_shared<const Error>(std::move(*state.error));
    // A file that failed or was cancelled after it took its name wrote nothing, but that name is where it was
    // to go.
    if (std::optional<QString> taken = operation->finalDestination()) {
        file.m_written = state.kind == PhotoVariantCopyOperation::State::Kind::copiedSuccessfully;
        file.m_path = std::move(*taken);
    }
    file.m_targetTakenByThisCopy = operation->targetTakenByThisCopy();
    if (const auto it = std::find(m_operations.begin(), m_operations.end(), operation); it != m_operations.end())
        m_operations.erase(it);
    // The post-copy step of a photo's later file is handed all of the photo's files; once none of them is under
    // way any more, the photo's list goes too.
    if (const PhotoPtr photo = operation->photoVariant()->photo()) {
        const auto entry = m_operationsByPhoto.find(photo.get());
        if (entry != m_operationsByPhoto.end()
            && std::none_of(entry->second.begin(), entry->second.end(),
                            [this](const auto& each) { return m_recordOfOperation.count(each.get()) > 0; }))
            m_operationsByPhoto.erase(entry);
    }
}

void PhotoCopyQueue::keepInOrder(std::vector<FileRecord>& records, FileRecord file)
{
    // Files end in the copy's order nearly always; one that ended early goes back to its place.
    const auto place = std::upper_bound(records.begin(), records.end(), file.m_index,
                                        [](size_t index, const FileRecord& each) { return index < each.m_index; });
    records.insert(place, std::move(file));
}

void PhotoCopyQueue::count(FileRecord file)
{
    // The deepest folder of every target so far: this one's, or the nearest above both.
    const QString folder = QFileInfo(QDir::cleanPath(file.m_path)).path();
    if (!m_tally.folder) {
        m_tally.folder = folder;
    } else {
        QString& common = *m_tally.folder;
        while (common != folder && !folder.startsWith(common + u'/')) {
            const QString parent = QFileInfo(common).path();
            if (parent == common)
                break;
            common = parent;
        }
    }
    using Kind = PhotoVariantCopyOperation::State::Kind;
    switch (file.m_kind) {
    case Kind::copiedSuccessfully:
        ++(file.m_written ? m_tally.written : m_tally.notWritten);
        break;
    case Kind::failed:
        keepInOrder(m_tally.failed, std::move(file));
        break;
    case Kind::cancelled:
    case Kind::preCopy:
    case Kind::copying:
        ++m_tally.cancelled;
        if (m_run->stopReason() == CopyRun::Stop::cameraLost)
            keepInOrder(m_tally.leftByLostCamera, std::move(file));
        break;
    }
}

void PhotoCopyQueue::endSession()
{
    if (m_finished)
        return;
    m_finished = true;
    m_options.destination->copySessionDidEnd();
    m_isRunning = false;
    m_currentOperation.reset();
    setCurrentItem(nullptr, nullptr);
    if (m_callbacks.queueFinished)
        m_callbacks.queueFinished(shared_from_this());
}

void PhotoCopyQueue::cancel()
{
    stop(CopyRun::Stop::cancelled);
}

void PhotoCopyQueue::stopForLostCamera()
{
    stop(CopyRun::Stop::cameraLost);
}

void PhotoCopyQueue::stop(CopyRun::Stop reason)
{
    // Before anything else, on the calling thread: a file whose turn comes meanwhile finds the copy stopped, and
    // the file streaming refuses its next chunk. The rest is the main thread's, like everything the queue keeps.
    m_run->stop(reason);
    if (!DispatchQueue::isMainThread()) {
        DispatchQueue::main()->async([weak = weak_from_this(), reason] {
            if (auto queue = weak.lock())
                queue->stop(reason);
        });
        return;
    }
    m_cancelled = true;
    if (m_pendingQuestion) {
        m_pendingQuestion->resolution.fill(FileNameConflictResolution::cancel);
        m_pendingQuestion->remember.fill(false);
    }
    // The progress shows a cancel too (not a lost camera: nobody cancelled); its handler comes back here and
    // finds everything cancelled.
    if (reason == CopyRun::Stop::cancelled)
        m_progress->cancel();
    // Operations may be let go meanwhile.
    const std::vector<PhotoVariantCopyOperationPtr> operations = m_operations;
    for (const auto& operation : operations)
        operation->cancel();
}

void PhotoCopyQueue::resolveConflict(const std::weak_ptr<PhotoCopyQueue>& weak, PhotoVariantCopyOperation& operation,
                                     PhotoVariantCopyOperation::ConflictAnswer answer)
{
    DispatchQueue::main()->async([weak, answer, variant = operation.photoVariant(), target = operation.target()] {
        if (auto queue = weak.lock())
            queue->askAboutConflict(variant, target, answer);
        else
            answer(FileNameConflictResolution::cancel);
    });
}

void PhotoCopyQueue::askAboutConflict(const PhotoVariantPtr& variant, const QString& target,
                                      const PhotoVariantCopyOperation::ConflictAnswer& answer)
{
    if (m_savedFileConflictResolution)
        return answer(*m_savedFileConflictResolution);
    if (m_cancelled)
        return answer(FileNameConflictResolution::cancel);
    // Nobody to ask: the existing file is kept.
    if (!m_callbacks.fileNameConflict)
        return answer(FileNameConflictResolution::skip);
    const PendingQuestion question;
    m_pendingQuestion = question;
    const std::weak_ptr<PhotoCopyQueue> weak = weak_from_this();
    m_callbacks.fileNameConflict(shared_from_this(), variant, target, question.resolution, question.remember);
    // Both halves of the answer are there before it counts; no thread waits for them.
    question.resolution.upon(DispatchQueue::main(), [weak, question, answer](const FileNameConflictResolution& resolution) {
        question.remember.upon(DispatchQueue::main(), [weak, resolution, answer](const bool& remember) {
            auto queue = weak.lock();
            if (!queue)
                return answer(FileNameConflictResolution::cancel);
            queue->m_pendingQuestion.reset();
            if (remember && !queue->m_cancelled)
                queue->m_savedFileConflictResolution = resolution;
            if (resolution == FileNameConflictResolution::cancel)
                queue->cancel();
            answer(resolution);
        });
    });
}

} // namespace vornakel

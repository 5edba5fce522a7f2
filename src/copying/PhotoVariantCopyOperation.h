#pragma once

#include "copying/CopyRun.h"
#include "copying/CopyTypes.h"
#include "model/PhotoVariant.h"
#include "platform/core/Deferred.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Error.h"
#include "platform/core/OperationQueue.h"
#include "platform/core/Progress.h"

#include <QString>

#include <cstdint>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace vornakel {

class CopySessionLedger;
class PhotoVariantCopyOperation;
class StagedFile;
class StagedFileFlusher;
using PhotoVariantCopyOperationPtr = std::shared_ptr<PhotoVariantCopyOperation>;

// How an operation reports; each closure is optional and always runs on the main queue, posted.
struct CopyOperationProgressCallbacks {
    std::function<void(const PhotoVariantCopyOperationPtr&)> started;
    std::function<void(const PhotoVariantCopyOperationPtr&)> progressUpdated;
    std::function<void(const PhotoVariantCopyOperationPtr&, qint64)> bytesCopied;
    std::function<void(const PhotoVariantCopyOperationPtr&)> finished;
};

// Copies one camera file into one local file, as an asynchronous operation: settles what to do when the target
// exists (asking the owner, whose answer comes later and holds no thread meanwhile), streams the file from the
// camera into a temporary next to the target, and gives it the target's name (dated with the capture date) only
// once the whole file arrived and is on disk. Whatever goes wrong, the target keeps what it had and no partial
// file carries its name.
//
// Once its file has arrived the operation hands it to a flusher and lets go of the stream, so that the next file
// of a copy streams while this one waits for the disk; the operation itself
// finishes after the flush and the rename. Until then its name is claimed in the copy's ledger.
//
// In a copy the next file gets ready while this one streams (`streamTurn`): it settles a name nobody has taken
// and makes its temporary, then asks the camera for its data from the copy queue the moment this stream ends
// (`followStreamOf`). A name this copy has taken is settled only after the stream before, which may yet fail and
// give it back.
//
// `started` is reported once and always before `finished`, which is reported once however the operation ends
// (also when cancelled before it started, or when a cancelled stream never ends: a watchdog finishes it).
//
// The operation lives on the copy queue (`photoOperationCallbackQueue()`): whatever thread starts it, cancels it,
// answers its conflict or flushes its file, the step that follows runs there, so its steps (`Step`) never overlap
// and need no lock. Only its outcome (`state()`, `finalDestination()`) is read from other threads.
class PhotoVariantCopyOperation : public Operation {
public:
    struct State {
        enum class Kind { failed, preCopy, copying, cancelled, copiedSuccessfully };
        Kind kind = Kind::preCopy;
        std::optional<Error> error; // set for failed

        static State failed(Error error) { return {Kind::failed, std::move(error)}; }
        bool operator==(Kind other) const { return kind == other; }
    };

    // Errors of this operation's own domain.
    enum ErrorCode : int {
        fileCreationFailed = 1, // the file could not be made, or something took its name meanwhile
        fileWriteFailed = 2,    // writing, flushing or moving the data into place failed
        streamIncomplete = 3,   // the camera ended the file before its stated size
        streamStalled = 4,      // nothing arrived from the camera for the stalled-stream bound
    };
    static QString errorDomain(); // "<prefix>.zediriri-zir.copy-operation"
    static Error error(ErrorCode code, const std::optional<Error>& underlying = std::nullopt);
    // The error `error` was made of (its domain, code, message and details as they came), else the error itself.
    static Error underlyingError(const Error& error);

    // Asks what to do with the existing target (called on the copy queue); the answer is given once, on any
    // thread, maybe much later.
    using ConflictAnswer = std::function<void(FileNameConflictResolution)>;
    using ConflictCallback = std::function<void(PhotoVariantCopyOperation&, ConflictAnswer)>;

    // Made on the main thread. The progress counts the variant's bytes when the camera knows its size.
    static PhotoVariantCopyOperationPtr create(PhotoVariantPtr variant, QString target,
                                               CopyOperationProgressCallbacks callbacks,
                                               ConflictCallback fileNameConflictCallback,
                                               std::function<void()> progressCancellationHandler);

    // The one serial queue on which every operation's steps and stream blocks run ("<prefix>.zediriri-zir.copy").
    static QueuePtr photoOperationCallbackQueue();

    bool isAsynchronous() const override { return true; }

    const PhotoVariantPtr& photoVariant() const { return m_variant; }
    const QString& target() const { return m_target; }
    // The file written (or being written); none until decided, and none for good when nothing is written.
    std::optional<QString> finalDestination() const;
    State state() const;
    const ProgressPtr& progress() const { return m_progress; }

    // How long after a cancel a stream that has not ended is given before the operation finishes anyway.
    void setCancelWatchdogDelay(std::chrono::milliseconds delay) { m_watchdogDelay = delay; }
    static constexpr std::chrono::milliseconds kDefaultCancelWatchdogDelay{2000};

    // How long a stream may deliver nothing (from the request on, and between chunks) before the file fails
    // with `streamStalled` and the copy goes on without it.
    void setStalledStreamTimeout(std::chrono::milliseconds timeout) { m_stalledStreamTimeout = timeout; }
    static constexpr std::chrono::milliseconds kDefaultStalledStreamTimeout{30000};

    // The copy this operation belongs to; set before it starts. Without one it keeps a ledger of its own.
    void setLedger(std::shared_ptr<CopySessionLedger> ledger);
    // What the files of the copy share (whether it is stopped, the stall watch); set
    // before it starts. Without one the operation is a copy of its own.
    void setRun(std::shared_ptr<CopyRun> run);
    // What makes the written file durable and gives it its name (tests stand in for the disk); set before it
    // starts. The copy hands in the one its files share; without one the operation flushes through its own.
    void setFlusher(std::shared_ptr<StagedFileFlusher> flusher);
    // Finishes once the operation asks the camera for its file (or finishes): the next file of a copy may then
    // get ready.
    const OperationPtr& streamTurn() const { return m_streamTurn; }
    // The stream of `previous` comes before this one's; set before it starts.
    void followStreamOf(const PhotoVariantCopyOperation& previous) { m_previousStreamEnded = previous.m_streamEnded; }
    // Whether `target` was a file that an earlier operation of the same copy wrote: such a file is never
    // replaced, so an answer `overwrite` gave this file the next free name instead.
    bool targetTakenByThisCopy() const { return m_targetTakenByThisCopy; }

protected:
    void main() override;
    void didCancel() override;
    void willFinishWithoutRunning() override;

private:
    PhotoVariantCopyOperation(PhotoVariantPtr variant, QString target, CopyOperationProgressCallbacks callbacks,
                              ConflictCallback conflictCallback);

    // Whether the target is free: neither claimed by a file of this copy nor on the disk.
    bool targetIsFree() const;
    // Settles what to do with a target that is taken (asks the owner when it exists).
    void resolveTakenTarget();
    // On the copy queue, from `main()`: settles the name and makes the temporary.
    void begin();
    // Goes on with the owner's answer, on the copy queue.
    void takenTargetResolved(FileNameConflictResolution answer, bool takenByThisCopy);
    // Whether the file is to end without writing: the operation or its copy was cancelled, or the copy stopped.
    bool isStopped() const;
    // Claims the name for this copy, makes the temporary and streams the file into it.
    void claimAndStream(const QString& path);
    void stream();
    // Asks the camera for the file; on the copy queue once the stream before has ended.
    void requestStream();
    // The stream is over (the file went to the flusher, or the operation finished).
    void endStream();
    std::shared_ptr<StagedFile> takePreparedFile();
    // On the copy queue, once the flusher is done: the file is on disk under its name (or failed to get there).
    void flushed(const std::shared_ptr<StagedFile>& file, const std::optional<Error>& flushError);
    // Stream blocks, on the copy queue.
    std::shared_ptr<void> preflight();
    int deliverChunk(const QByteArray& data, const std::shared_ptr<void>& context);
    void complete(const std::optional<Error>& streamError, const std::shared_ptr<void>& context);
    void noteStreamActivity();
    // The streams of all operations are watched by one timer on the copy queue, so that a copy of many short
    // files leaves no check per file waiting out the bound. These run on the copy queue.
    static void watchStall(const std::weak_ptr<PhotoVariantCopyOperation>& operation);
    static void unwatchStall(CopyRun& run, const std::weak_ptr<PhotoVariantCopyOperation>& operation);
    static void scheduleStallTimer(const std::shared_ptr<CopyRun>& run, std::chrono::steady_clock::time_point due);
    static void stallTimerFired(const std::shared_ptr<CopyRun>& run, std::chrono::steady_clock::time_point due);
    // Fails the file when its stream has delivered nothing for the bound; answers when to look again, none once
    // the stream needs no more watching.
    std::optional<std::chrono::steady_clock::time_point> checkStall();

    // What the operation is doing. Every step runs on the copy queue, and each change goes through `moveTo`.
    enum class Step : std::uint8_t {
        waitingForTurn, // queued, not begun
        resolving,      // settling the name: after the stream before when this copy may have taken it, or the owner's
                        // answer when it exists
        readyToStream,  // the name is claimed and the temporary made; waiting for the stream before to end
        streaming,      // the camera was asked for the file; a cancel, a stall or a failure ends it
        awaitingFlush,  // the file is with the flusher: it gets its name or fails there, whatever a cancel says
        ended,          // reported finished; comes once
    };
    void moveTo(Step next);

    void setState(State state);
    void failUnlessFailed(Error error);
    void setFinalDestination(std::optional<QString> path);
    // Ends the operation once: settles the state, marks it finished and reports (with `started` first when
    // that was not reported yet). Answers false, doing nothing, when it ended before, and while its file is
    // with the flusher unless `flushed` says the flush is what ends it.
    bool finishOperation(bool flushed = false);
    std::shared_ptr<PhotoVariantCopyOperation> self();

    const PhotoVariantPtr m_variant;
    const QString m_target;
    const CopyOperationProgressCallbacks m_callbacks;
    const ConflictCallback m_conflictCallback;
    const ProgressPtr m_progress;
    std::chrono::milliseconds m_watchdogDelay = kDefaultCancelWatchdogDelay;
    std::chrono::milliseconds m_stalledStreamTimeout = kDefaultStalledStreamTimeout;
    std::shared_ptr<CopySessionLedger> m_ledger;
    std::shared_ptr<CopyRun> m_run = std::make_shared<CopyRun>();
    std::shared_ptr<StagedFileFlusher> m_flusher;
    const OperationPtr m_streamTurn = std::make_shared<Operation>();
    // Filled once the operation no longer streams: its file was handed to the flusher, or it finished.
    const Deferred<bool> m_streamEnded;
    std::optional<Deferred<bool>> m_previousStreamEnded;

    // The outcome is written on the copy queue and read on the main thread, by the copy and by a destination's
    // step after a photo's file, which also looks at the photo's files still under way: it alone has a lock.
    mutable std::mutex m_outcomeMutex;
    State m_state;
    std::optional<QString> m_finalDestination;

    // The rest is the copy queue's.
    Step m_step = Step::waitingForTurn;
    bool m_replaceExisting = false;
    bool m_startedReported = false;
    // Set by the flush that gave the file its name, before it ends the operation.
    bool m_committed = false;
    // Settled before the stream begins; read on the main thread once the operation reported its end.
    bool m_targetTakenByThisCopy = false;
    // When the stream last showed life; none before it was asked for.
    std::optional<std::chrono::steady_clock::time_point> m_lastStreamActivity;
    // The file being written.
    std::shared_ptr<StagedFile> m_file;
    // The temporary made while the file before streamed, until the camera is ready to send.
    std::shared_ptr<StagedFile> m_preparedFile;
};

} // namespace vornakel

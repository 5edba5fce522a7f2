#include "platform/camera/simulated/SimulatedItems.h"

#include "platform/camera/LastStream.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

namespace vornakel::simulated {
namespace {

QueuePtr orMain(const QueuePtr& queue) { return queue ? queue : DispatchQueue::main(); }

QString normalizedFolderPath(QString path)
{
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// Whether a request made in `epoch` may go on; otherwise the error it ends with.
Result<void> linkAvailable(const CameraCore& core, uint64_t epoch, bool connectedAtSubmit)
{
    if (core.link->isConnected(epoch))
        return {};
    return errorWithVKLErrorCode(connectedAtSubmit ? VKLErrorConnectionLost : VKLErrorNotConnected);
}

// The state of one stream while its chunks travel between the link and the caller's queues.
struct StreamState {
    std::shared_ptr<CameraCore> core;
    VKLFileSystemItem::ItemPtr item;
    uint64_t epoch = 0;
    bool connectedAtSubmit = false;
    VKLFileSystemItem::StreamChunkBlock chunk;
    QueuePtr deliveryQueue;
    VKLFileSystemItem::StreamCompleteBlock complete;
    QueuePtr completeQueue;
    Link::Done done;
    VKLFileSystemItem::StreamContext context;
    std::unique_ptr<ContentReader> reader;
    std::chrono::steady_clock::time_point start;
    qint64 bytesSent = 0;
    // Faults the options ask for (none when negative).
    qint64 errorAt = -1;
    qint64 stallAt = -1;
    qint64 endAt = -1;
    bool stalled = false;
    std::chrono::steady_clock::time_point stalledSince;
    std::atomic<bool> finished{false}; // the complete block is on its way
};

// Sets the stream faults of the options on a stream of the entry, when they apply to it.
void applyStreamFaults(StreamState& state, const QString& name, uint64_t size)
{
    const SimulatedCameraOptions& options = state.core->options;
    if (!options.streamFaultFiles.isEmpty() && !options.streamFaultFiles.contains(name))
        return;
    state.errorAt = options.streamErrorAfterBytes;
    state.stallAt = options.streamStallAfterBytes;
    if (options.streamShortByBytes > 0)
        state.endAt = std::max<qint64>(0, qint64(size) - options.streamShortByBytes);
}

// On the link queue. The complete block runs after every chunk handed on, and the link goes to the next request
// (a stream cancelled before its turn hands it on when its turn comes).
void finishStream(const std::shared_ptr<StreamState>& state, std::optional<Error> error)
{
    if (state->finished.exchange(true))
        return;
    state->reader.reset();
    state->deliveryQueue->async([state, error] {
        state->completeQueue->async([state, error] {
            if (state->complete)
                state->complete(state->item, error, state->context);
        });
    });
    if (state->done)
        state->done();
}

// A stalled stream goes on once its stall is over; it fails once it sent nothing for the read bound, and ends
// when the connection drops, as a camera going out of range ends it.
void streamNextChunk(const std::shared_ptr<StreamState>& state);
void watchStalledStream(const std::shared_ptr<StreamState>& state)
{
    using std::chrono::milliseconds;
    const SimulatedCameraOptions& options = state->core->options;
    const auto stalled =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - state->stalledSince);
    milliseconds wait{100};
    if (options.streamStallMs > 0)
        wait = std::min(wait, milliseconds(options.streamStallMs) - stalled);
    if (options.readTimeoutMs > 0)
        wait = std::min(wait, milliseconds(options.readTimeoutMs) - stalled);
    state->core->link->queue()->asyncAfter(std::max(wait, milliseconds(0)), [state] {
        if (state->finished)
            return;
        if (const Result<void> link = linkAvailable(*state->core, state->epoch, state->connectedAtSubmit); !link) {
            finishStream(state, link.error());
            return;
        }
        const SimulatedCameraOptions& options = state->core->options;
        const auto stalled = std::chrono::steady_clock::now() - state->stalledSince;
        if (options.streamStallMs > 0 && stalled >= milliseconds(options.streamStallMs)
            && (options.readTimeoutMs <= 0 || options.streamStallMs < options.readTimeoutMs)) {
            streamNextChunk(state);
            return;
        }
        if (options.readTimeoutMs > 0 && stalled >= milliseconds(options.readTimeoutMs)) {
            finishStream(state, cameraStoppedSendingError());
            return;
        }
        watchStalledStream(state);
    });
}

void deliverChunkAndGoOn(const std::shared_ptr<StreamState>& state, const QByteArray& data);

// The bytes a stream sends at most in one chunk.
qint64 chunkSizeOf(const SimulatedCameraOptions& options)
{
    return options.chunkSize > 0 ? options.chunkSize : 256 * 1024;
}

void streamNextChunk(const std::shared_ptr<StreamState>& state)
{
    if (state->finished)
        return;
    if (const Result<void> link = linkAvailable(*state->core, state->epoch, state->connectedAtSubmit); !link) {
        finishStream(state, link.error());
        return;
    }
    if (state->errorAt >= 0 && state->bytesSent >= state->errorAt) {
        finishStream(state, errorWithVKLErrorCode(VKLErrorReadFailed));
        return;
    }
    if (state->stallAt >= 0 && state->bytesSent >= state->stallAt && !state->stalled) {
        state->stalled = true;
        state->stalledSince = std::chrono::steady_clock::now();
        // A camera that stops answering: the link stays taken until the stall ends, the read bound passes, or the
        // stream is cancelled.
        watchStalledStream(state);
        return;
    }
    if (state->endAt >= 0 && state->bytesSent >= state->endAt) {
        finishStream(state, std::nullopt);
        return;
    }
    qint64 wanted = chunkSizeOf(state->core->options);
    for (qint64 limit : {state->errorAt, state->stalled ? qint64(-1) : state->stallAt, state->endAt}) {
        if (limit > state->bytesSent)
            wanted = std::min(wanted, limit - state->bytesSent);
    }
    std::optional<QByteArray> data = state->reader->read(wanted);
    if (!data) {
        finishStream(state, errorWithVKLErrorCode(VKLErrorReadFailed));
        return;
    }
    if (data->isEmpty()) {
        finishStream(state, std::nullopt);
        return;
    }
    const auto delay = state->core->link->transferDelay(state->start, state->bytesSent, data->size());
    state->bytesSent += data->size();
    state->core->link->queue()->asyncAfter(delay, [state, data = std::move(*data)] {
        if (state->finished)
            return;
        if (const Result<void> link = linkAvailable(*state->core, state->epoch, state->connectedAtSubmit); !link) {
            finishStream(state, link.error());
            return;
        }
        state->deliveryQueue->async([state, data] { deliverChunkAndGoOn(state, data); });
    });
}

// On the delivery queue: hands the chunk over, then the link reads on.
void deliverChunkAndGoOn(const std::shared_ptr<StreamState>& state, const QByteArray& data)
{
    const int answer = state->chunk ? state->chunk(state->item, data, state->context) : 0;
    state->core->link->queue()->async([state, answer] {
        if (state->finished)
            return;
        // A stream stopped by its receiver did not deliver the whole file: it ends as cancelled, so that no
        // caller takes the part it has for the file.
        if (answer != 0)
            finishStream(state, errorWithVKLErrorCode(VKLErrorCancelled));
        else
            streamNextChunk(state);
    });
}

// The items of one folder, in the camera's order. The folder holds it; its items hold it weakly.
using Listing = std::vector<VKLFileSystemItem::ItemPtr>;

// In a metadata request's turn on the link, before it answers: reads the details of the files listed next to
// `place` as well, as a camera sends several objects' details in one answer, and keeps them for those files' own
// requests, which are then answered from memory. It goes each way from `place` up to a file whose details are in
// (loaded, or read ahead and waiting), so that it follows a caller going through the folder either way; it reads at
// most kReadAheadFiles files or for kReadAheadTime, and stops as soon as another request waits for the link. A file
// whose details fail is left for its own request to report.
void readAheadAround(const std::weak_ptr<const Listing>& listingRef, size_t place, const CameraCore& core,
                     uint64_t epoch);
constexpr size_t kReadAheadFiles = 256;
constexpr std::chrono::milliseconds kReadAheadTime{2};

// What files and folders share: the entry, the metadata request and the data requests.
template <typename Base>
class ItemBase : public Base {
public:
    using typename VKLFileSystemItem::ErrorCallback;
    using typename VKLFileSystemItem::ImageDeliveryBlock;
    using typename VKLFileSystemItem::PreflightBlock;
    using typename VKLFileSystemItem::StreamChunkBlock;
    using typename VKLFileSystemItem::StreamCompleteBlock;
    using typename VKLFileSystemItem::StreamPreflightBlock;

    ItemBase(std::shared_ptr<CameraCore> core, std::weak_ptr<VKLFileStorage> storage, uint64_t epoch, Entry entry)
        : m_core(std::move(core)), m_storage(std::move(storage)), m_epoch(epoch), m_entry(std::move(entry))
    {
    }

    std::optional<QString> name() const override { return m_entry.name; }
    uint64_t size() const override
    {
        std::lock_guard lock(m_mutex);
        return m_entry.size;
    }
    std::optional<QDateTime> dateCreated() const override
    {
        std::lock_guard lock(m_mutex);
        return m_entry.dateCreated;
    }
    std::optional<int> orientation() const override
    {
        std::lock_guard lock(m_mutex);
        return m_entry.orientation;
    }
    std::optional<VKLShootingData> shootingData() const override
    {
        std::lock_guard lock(m_mutex);
        return m_entry.shootingData;
    }
    bool isKnownImageType() const override { return !m_entry.isFolder && isKnownImageName(m_entry.name); }
    bool metadataLoaded() const override
    {
        std::lock_guard lock(m_mutex);
        return m_entry.metadataLoaded;
    }
    std::shared_ptr<VKLFileStorage> storage() const override { return m_storage.lock(); }

    void loadMetadata(ErrorCallback completion) override
    {
        auto answer = [completion](std::optional<Error> error) {
            DispatchQueue::main()->async([completion, error] {
                if (completion)
                    completion(error);
            });
        };
        // Details that came with an earlier file's answer are in memory: they need no turn on the link.
        if (m_core->link->isConnected(m_epoch) && takeDetailsReadAhead()) {
            answer(std::nullopt);
            return;
        }
        auto self = this->shared_from_this();
        auto core = m_core;
        const uint64_t epoch = m_epoch;
        const bool connected = core->link->isConnected(epoch);
        core->link->submit([this, self, core, epoch, connected, answer](Link::Done done) {
            core->link->afterLatency([this, self, core, epoch, connected, answer, done] {
                std::optional<Error> error = linkAvailable(*core, epoch, connected).failure();
                if (!error && !takeDetailsReadAhead()) {
                    const Result<Metadata> details = readDetails();
                    error = details.failure();
                    if (details)
                        setDetails(*details);
                }
                if (!error)
                    readAheadAround(m_listing, m_place, *core, epoch);
                answer(error);
                done();
            });
        });
    }

    // On the link, in a request's turn: the file's details, unless the camera fails them.
    Result<Metadata> readDetails() const
    {
        if (metadataFails())
            return errorWithVKLErrorCode(VKLErrorMetadataUnavailable);
        return m_core->content->readMetadata(m_entry);
    }

    // Keeps details read ahead for this file's own request, which takes them; until then the item shows none of
    // them, as when they were never read.
    void keepDetailsReadAhead(Metadata details)
    {
        std::lock_guard lock(m_mutex);
        m_readAhead = std::move(details);
    }

    // Whether details read ahead wait for this file's own request.
    bool hasDetailsReadAhead() const
    {
        std::lock_guard lock(m_mutex);
        return m_readAhead.has_value();
    }

    // Whether the options have this file's details fail.
    bool metadataFails() const { return m_core->options.metadataFailures.contains(m_entry.name); }

    // Where the item stands in its folder's listing; set once, before the listing is handed out.
    void setPlaceInListing(std::weak_ptr<const Listing> listing, size_t place)
    {
        m_listing = std::move(listing);
        m_place = place;
    }

    void fetchThumbnail(PreflightBlock preflight, ImageDeliveryBlock delivery) override
    {
        fetchImage(std::move(preflight), std::move(delivery), false);
    }

    void fetchPreview(PreflightBlock preflight, ImageDeliveryBlock delivery) override
    {
        fetchImage(std::move(preflight), std::move(delivery), true);
    }

    void streamItem(StreamPreflightBlock preflight, QueuePtr preflightQueue, StreamChunkBlock chunk,
                    QueuePtr deliveryQueue, StreamCompleteBlock complete, QueuePtr completeQueue) override
    {
        auto state = std::make_shared<StreamState>();
        const uint64_t number = m_stream.reserve();
        state->core = m_core;
        state->item = this->shared_from_this();
        state->epoch = m_epoch;
        state->connectedAtSubmit = m_core->link->isConnected(state->epoch);
        state->chunk = std::move(chunk);
        state->deliveryQueue = orMain(deliveryQueue);
        state->complete = m_stream.endingWith(number, std::move(complete));
        state->completeQueue = orMain(completeQueue);
        preflightQueue = orMain(preflightQueue);
        m_stream.started(number, state);
        // The stream's turn begins on the preflight queue, with the preflight, rather than on the link's queue.
        m_core->link->submit([this, state, preflight = std::move(preflight)](Link::Done done) {
            if (state->finished) { // cancelled while it waited for its turn
                done();
                return;
            }
            state->done = std::move(done);
            if (const Result<void> link = linkAvailable(*state->core, state->epoch, state->connectedAtSubmit); !link) {
                finishStream(state, link.error());
                return;
            }
            if (preflight)
                state->context = preflight();
            if (streamWholeAtOnce(state))
                return;
            state->core->link->afterLatency([this, state] {
                if (state->finished)
                    return;
                if (const Result<void> link = linkAvailable(*state->core, state->epoch, state->connectedAtSubmit); !link) {
                    finishStream(state, link.error());
                    return;
                }
                state->reader = state->core->content->open(m_entry);
                if (!state->reader) {
                    finishStream(state, errorWithVKLErrorCode(VKLErrorFileNotFound));
                    return;
                }
                applyStreamFaults(*state, m_entry.name, this->size());
                state->start = std::chrono::steady_clock::now();
                streamNextChunk(state);
            });
        }, preflightQueue);
    }

    void cancelStream() override
    {
        if (std::shared_ptr<StreamState> state = m_stream.current())
            state->core->link->queue()->async(
                [state] { finishStream(state, errorWithVKLErrorCode(VKLErrorCancelled)); });
    }

protected:
    const Entry& entry() const { return m_entry; } // name, path and kind never change

    // A file that fits in one chunk, on a link without latency, speed limit or faults, with the caller taking
    // chunk and completion on the queue that ran its preflight: the camera's whole answer is there at once, so it
    // is read, delivered and completed in this one hand-over rather than in a trip back to the link for each
    // step (most of the time of a small file). Answers false, having done nothing, where that does not hold.
    bool streamWholeAtOnce(const std::shared_ptr<StreamState>& state)
    {
        const SimulatedCameraOptions& options = state->core->options;
        const qint64 chunkSize = chunkSizeOf(options);
        const bool faults = options.streamErrorAfterBytes >= 0 || options.streamStallAfterBytes >= 0
            || options.streamShortByBytes > 0;
        if (faults || state->core->link->latency().count() > 0 || state->core->link->throughput() > 0
            || qint64(this->size()) > chunkSize || !state->deliveryQueue->isCurrent()
            || !state->completeQueue->isCurrent())
            return false;
        // The link is held by this request until `done`, so the content is still read one request at a time.
        std::optional<Error> error = linkAvailable(*state->core, state->epoch, state->connectedAtSubmit).failure();
        std::unique_ptr<ContentReader> reader = error ? nullptr : state->core->content->open(m_entry);
        if (!error && !reader)
            error = errorWithVKLErrorCode(VKLErrorFileNotFound);
        std::optional<QByteArray> data = error ? std::nullopt : reader->read(chunkSize);
        if (!error && !data)
            error = errorWithVKLErrorCode(VKLErrorReadFailed);
        // A file that grew since it was listed goes on through the link like any larger one.
        if (!error && data->size() == chunkSize) {
            state->reader = std::move(reader);
            state->start = std::chrono::steady_clock::now();
            state->bytesSent = data->size();
            deliverChunkAndGoOn(state, *data);
            return true;
        }
        reader.reset();
        if (!error && !data->isEmpty()) {
            state->bytesSent = data->size();
            // A stream stopped by its receiver did not deliver the whole file: it ends as cancelled.
            if (state->chunk && state->chunk(state->item, *data, state->context) != 0)
                error = errorWithVKLErrorCode(VKLErrorCancelled);
        }
        // A cancel that came meanwhile has answered already.
        if (!state->finished.exchange(true) && state->complete)
            state->complete(state->item, error, state->context);
        state->done();
        return true;
    }

    const std::shared_ptr<CameraCore>& core() const { return m_core; }
    const std::weak_ptr<VKLFileStorage>& storageRef() const { return m_storage; }
    uint64_t epoch() const { return m_epoch; }
    mutable std::mutex m_mutex;

private:
    void fetchImage(PreflightBlock preflight, ImageDeliveryBlock delivery, bool preview)
    {
        auto self = this->shared_from_this();
        auto core = m_core;
        const uint64_t epoch = m_epoch;
        const bool connected = core->link->isConnected(epoch);
        auto deliver = [self, delivery](std::optional<Error> error, std::optional<QByteArray> data) {
            VKLLibrary::deliveryQueue()->async([self, delivery, error, data] {
                if (delivery)
                    delivery(self, error, error ? std::nullopt : data);
            });
        };
        core->link->submit([this, self, core, epoch, connected, preflight, deliver, preview](Link::Done done) {
            if (const Result<void> link = linkAvailable(*core, epoch, connected); !link) {
                deliver(link.error(), std::nullopt);
                done();
                return;
            }
            VKLLibrary::deliveryQueue()->async([this, self, core, epoch, connected, preflight, deliver, preview, done] {
                if (preflight && !preflight(self)) {
                    done();
                    return;
                }
                core->link->afterLatency([this, self, core, epoch, connected, deliver, preview, done] {
                    if (const Result<void> link = linkAvailable(*core, epoch, connected); !link) {
                        deliver(link.error(), std::nullopt);
                        done();
                        return;
                    }
                    const Result<QByteArray> image =
                        preview ? core->content->preview(m_entry) : core->content->thumbnail(m_entry);
                    const auto delay = core->link->transferDelay(std::chrono::steady_clock::now(), 0,
                                                                 image ? image->size() : 0);
                    core->link->queue()->asyncAfter(delay, [core, epoch, connected, deliver, image, done] {
                        if (const Result<void> link = linkAvailable(*core, epoch, connected); !link)
                            deliver(link.error(), std::nullopt);
                        else
                            deliver(image.failure(), image.valueOr(QByteArray()));
                        done();
                    });
                });
            });
        });
    }

    // Takes the details read ahead for this file into the item, when there are any.
    bool takeDetailsReadAhead()
    {
        std::lock_guard lock(m_mutex);
        if (!m_readAhead)
            return false;
        applyDetails(*std::exchange(m_readAhead, std::nullopt));
        return true;
    }

    void setDetails(const Metadata& details)
    {
        std::lock_guard lock(m_mutex);
        applyDetails(details);
    }

    // With the lock held.
    void applyDetails(const Metadata& details)
    {
        m_entry.size = details.size;
        m_entry.dateCreated = details.dateCreated;
        m_entry.orientation = details.orientation;
        m_entry.shootingData = details.shootingData;
        m_entry.metadataLoaded = true;
    }

    std::shared_ptr<CameraCore> m_core;
    std::weak_ptr<VKLFileStorage> m_storage;
    // Items belong to the connection they were listed in, like a camera's object handles.
    uint64_t m_epoch;
    Entry m_entry;
    LastStream<StreamState> m_stream{m_mutex};
    std::weak_ptr<const Listing> m_listing;
    size_t m_place = 0;
    std::optional<Metadata> m_readAhead; // details read with another file's request, for this file's own
};

class FileItem final : public ItemBase<VKLFileSystemItem> {
public:
    using ItemBase::ItemBase;
};

class FolderItem final : public ItemBase<VKLFileSystemFolderItem> {
public:
    using ItemBase::ItemBase;

    void loadChildren(ErrorCallback completion) override
    {
        auto self = std::static_pointer_cast<FolderItem>(shared_from_this());
        auto coreRef = core();
        const uint64_t epoch = self->epoch();
        const bool connected = coreRef->link->isConnected(epoch);
        coreRef->link->submit([self, coreRef, epoch, connected, completion](Link::Done done) {
            coreRef->link->afterLatency([self, coreRef, epoch, connected, completion, done] {
                std::optional<Error> error = linkAvailable(*coreRef, epoch, connected).failure();
                if (!error && self->isListingError())
                    error = errorWithVKLErrorCode(VKLErrorListingFailed);
                if (!error) {
                    Result<std::vector<Entry>> listing =
                        coreRef->content->list(self->entry(), coreRef->options.metadataPreloaded);
                    error = listing.failure();
                    if (listing) {
                        auto children = std::make_shared<Listing>();
                        children->reserve(listing->size());
                        const auto add = [&children](auto item) {
                            item->setPlaceInListing(children, children->size());
                            children->push_back(std::move(item));
                        };
                        for (Entry& child : *listing) {
                            if (child.isFolder)
                                add(std::make_shared<FolderItem>(coreRef, self->storageRef(), epoch, std::move(child)));
                            else
                                add(std::make_shared<FileItem>(coreRef, self->storageRef(), epoch, std::move(child)));
                        }
                        std::lock_guard lock(self->m_mutex);
                        self->m_children = std::move(children);
                    }
                }
                DispatchQueue::main()->async([completion, error] {
                    if (completion)
                        completion(error);
                });
                done();
            });
        });
    }

    std::optional<std::vector<ItemPtr>> children() const override
    {
        std::lock_guard lock(m_mutex);
        if (!m_children)
            return std::nullopt;
        return *m_children;
    }

private:
    bool isListingError() const
    {
        const QString path = entry().relativePath;
        for (const QString& failing : core()->options.listingErrors) {
            const QString normalized = normalizedFolderPath(failing);
            if (normalized == path || (!path.isEmpty() && normalized == entry().name))
                return true;
        }
        return false;
    }

    std::shared_ptr<const Listing> m_children; // none until listed
};

void readAheadAround(const std::weak_ptr<const Listing>& listingRef, size_t place, const CameraCore& core,
                     uint64_t epoch)
{
    const std::shared_ptr<const Listing> listing = listingRef.lock();
    if (!listing || !core.options.metadataReadAhead)
        return;
    const auto until = std::chrono::steady_clock::now() + kReadAheadTime;
    size_t budget = kReadAheadFiles;
    // Reads the files one way from `place` until one is loaded already; answers false once the time or the link
    // says stop.
    auto readOn = [&](ptrdiff_t step) {
        for (ptrdiff_t next = ptrdiff_t(place) + step; next >= 0 && next < ptrdiff_t(listing->size()); next += step) {
            auto* file = dynamic_cast<FileItem*>((*listing)[size_t(next)].get());
            if (!file || file->metadataFails())
                continue;
            if (file->metadataLoaded() || file->hasDetailsReadAhead())
                return true;
            if (budget == 0 || !core.link->isConnected(epoch) || core.link->hasWaitingRequests()
                || std::chrono::steady_clock::now() >= until)
                return false;
            --budget;
            if (Result<Metadata> details = file->readDetails())
                file->keepDetailsReadAhead(std::move(*details));
        }
        return true;
    };
    if (readOn(+1))
        readOn(-1);
}

} // namespace

std::shared_ptr<SimulatedStorage> SimulatedStorage::create(std::shared_ptr<CameraCore> core,
                                                           std::weak_ptr<VKLCamera> camera, uint64_t epoch)
{
    auto storage = std::make_shared<SimulatedStorage>(std::move(camera));
    Entry root = core->content->root();
    root.metadataLoaded = core->options.metadataPreloaded;
    storage->m_root = std::make_shared<FolderItem>(core, std::weak_ptr<VKLFileStorage>(storage), epoch, std::move(root));
    return storage;
}

} // namespace vornakel::simulated

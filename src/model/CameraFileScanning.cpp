#include "model/CameraFileScanning.h"

#include "model/RemoteItemLocations.h"
#include "model/StepLoop.h"

#include <QHash>

#include <algorithm>

namespace vornakel {

// ---- Storage walk -------------------------------------------------------------------------------------------

// One scan's progress, owned by its scanner. Each listing callback holds the walk weakly, so destroying the
// scanner ends its walks silently: a callback that comes later finds nothing to go on with, and one already
// running finds the walk ended.
struct CameraFileScanning::Walk : std::enable_shared_from_this<Walk> {
    struct Folder {
        std::shared_ptr<VKLFileSystemFolderItem> item;
        QString path;
        // As the user knows it: its path below its storage's top folder (empty for that one), and the storage.
        QString shownPath;
        size_t storage = 0;
    };

    bool ended = false;
    size_t storageCount = 0;
    Filter filter;
    Completion completion;
    Progress progress;
    bool lastFolderFirst = false;
    std::vector<Folder> pending; // top is the next folder to list
    Items found;
    StepLoop requests;

    // Sends the next request. A camera that answers inside `loadChildren` re-enters here; the loop turns that
    // into iteration instead of recursion.
    void pump() { requests.run([this] { requestNext(); }); }

    void requestNext()
    {
        if (pending.empty()) {
            finish(std::move(found));
            return;
        }
        Folder folder = std::move(pending.back());
        pending.pop_back();
        const std::shared_ptr<VKLFileSystemFolderItem> item = folder.item;
        item->loadChildren([weak = weak_from_this(), folder = std::move(folder)](std::optional<Error> error) {
            if (const std::shared_ptr<Walk> walk = weak.lock())
                walk->received(folder, std::move(error));
        });
    }

    void received(const Folder& folder, std::optional<Error> error)
    {
        if (ended)
            return;
        if (error) {
            finish(listingFailure(folder, std::move(*error)));
            return;
        }
        const std::optional<Items> children = folder.item->children();
        std::vector<Folder> subfolders;
        Items listed;
        if (children) {
            for (const ItemPtr& child : *children) {
                if (!child)
                    continue;
                if (auto subfolder = std::dynamic_pointer_cast<VKLFileSystemFolderItem>(child)) {
                    const QString name = child->name().value_or(QString());
                    subfolders.push_back({std::move(subfolder), folder.path + QLatin1Char('/') + name,
                                          folder.shownPath.isEmpty() ? name : folder.shownPath + QLatin1Char('/') + name,
                                          folder.storage});
                } else if (!filter || filter(child)) {
                    RemoteItemLocations::record(child, folder.path);
                    listed.push_back(child);
                }
            }
        }
        found.insert(found.end(), listed.begin(), listed.end());
        // Pushed in reverse so that the first subfolder is listed next: depth-first, in children order (or
        // the other way round).
        if (lastFolderFirst)
            std::move(subfolders.begin(), subfolders.end(), std::back_inserter(pending));
        else
            std::move(subfolders.rbegin(), subfolders.rend(), std::back_inserter(pending));
        if (progress && !listed.empty()) {
            // The listener goes on with the walk when it is ready; a walk whose scanner went does not.
            progress(listed, [weak = weak_from_this()] {
                if (const std::shared_ptr<Walk> walk = weak.lock())
                    walk->pump();
            });
            return;
        }
        pump();
    }

    // The camera's error for a folder it could not list, with the folder named in its words: which folder
    // failed, then the camera's reason. The domain and code stay the camera's.
    Error listingFailure(const Folder& folder, Error error) const
    {
        QString which = folder.shownPath.isEmpty()
            ? QStringLiteral("The top folder of the camera's storage")
            : QStringLiteral("The folder \u201c%1\u201d on the camera").arg(folder.shownPath);
        if (storageCount > 1)
            which += QStringLiteral(" (storage %1 of %2)").arg(folder.storage + 1).arg(storageCount);
        QString message = which + QStringLiteral(" could not be listed.");
        if (!error.message.isEmpty())
            message += QLatin1Char(' ') + error.message;
        error.userInfo.insert(QStringLiteral("folder"), folder.shownPath);
        error.userInfo.insert(QStringLiteral("underlyingMessage"), error.message);
        error.message = message;
        return error;
    }

    void finish(Result<Items> outcome)
    {
        if (ended)
            return;
        Completion done = std::move(completion);
        end();
        if (done)
            done(std::move(outcome));
    }

    // Lets go of everything the caller handed in, so that nothing it holds is kept alive by an ended walk.
    void end()
    {
        ended = true;
        filter = nullptr;
        completion = nullptr;
        progress = nullptr;
        pending.clear();
        found.clear();
    }
};

CameraFileScanning::CameraFileScanning() = default;
CameraFileScanning::~CameraFileScanning()
{
    for (const std::shared_ptr<Walk>& walk : m_walks)
        walk->end();
}

void CameraFileScanning::scan(const std::shared_ptr<VKLCamera>& camera, Filter filter, Completion completion,
                              Progress progress)
{
    const std::optional<std::vector<std::shared_ptr<VKLFileStorage>>> storages =
        camera ? camera->storageDevices() : std::nullopt;
    if (!storages) {
        if (completion)
            completion(Error(cameraFileScanningErrorDomain(), CameraFileScanningErrorNoStorageDevices,
                             QStringLiteral("The camera lists no storage.")));
        return;
    }
    auto walk = std::make_shared<Walk>();
    walk->filter = std::move(filter);
    walk->completion = std::move(completion);
    walk->progress = std::move(progress);
    walk->lastFolderFirst = m_folderOrder == FolderOrder::lastFirst;
    // Storages are walked in list order, so their roots go on the stack last-first.
    walk->storageCount = storages->size();
    for (size_t index = storages->size(); index-- > 0;) {
        const std::shared_ptr<VKLFileStorage>& storage = (*storages)[index];
        if (std::shared_ptr<VKLFileSystemFolderItem> root = storage ? storage->rootDirectory() : nullptr)
            walk->pending.push_back({std::move(root), QStringLiteral("/storage%1").arg(index), QString(), index});
    }
    std::erase_if(m_walks, [](const std::shared_ptr<Walk>& finished) { return finished->ended; });
    m_walks.push_back(walk);
    if (walk->pending.empty()) {
        walk->finish(Error(cameraFileScanningErrorDomain(), CameraFileScanningErrorNoRootFolders,
                           QStringLiteral("No storage of the camera has a root folder.")));
        return;
    }
    walk->pump();
}

// ---- Grouping -----------------------------------------------------------------------------------------------

namespace {

QString groupKey(const QString& name) { return PhotoVariant::deletingPathExtension(name); }

// A RAW and a JPEG file of one shot: exactly one of each, both dated, less than 10 seconds apart.
PhotoPtr pairedPhoto(const CameraFileScanning::ItemPtr& first, const CameraFileScanning::ItemPtr& second)
{
    PhotoVariantPtr a = PhotoVariant::create(first);
    PhotoVariantPtr b = PhotoVariant::create(second);
    if (!a || !b || a->formatFamily() == b->formatFamily())
        return nullptr;
    if (a->formatFamily() != PhotoFormatFamily::raw)
        std::swap(a, b);
    const std::optional<QDateTime> rawDate = a->remoteItem()->dateCreated();
    const std::optional<QDateTime> jpegDate = b->remoteItem()->dateCreated();
    if (!rawDate || !jpegDate || !rawDate->isValid() || !jpegDate->isValid())
        return nullptr;
    const qint64 milliseconds = jpegDate->msecsTo(*rawDate);
    if (milliseconds <= -10000 || milliseconds >= 10000)
        return nullptr;
    return Photo::create(std::move(a), std::move(b));
}

void appendSingles(const CameraFileScanning::Items& files, size_t from, std::vector<PhotoPtr>& photos)
{
    for (size_t i = from; i < files.size(); ++i)
        if (PhotoVariantPtr variant = PhotoVariant::create(files[i]))
            photos.push_back(Photo::create(std::move(variant)));
}

} // namespace

std::vector<PhotoPtr> CameraFileScanning::photos(const Items& files)
{
    QHash<QString, size_t> indexOfKey;
    std::vector<Items> groups;
    indexOfKey.reserve(qsizetype(files.size()));
    for (const ItemPtr& file : files) {
        const std::optional<QString> name = file ? file->name() : std::nullopt;
        if (!name)
            continue;
        const QString key = groupKey(*name);
        const auto found = indexOfKey.constFind(key);
        if (found != indexOfKey.constEnd()) {
            groups[*found].push_back(file);
        } else {
            indexOfKey.insert(key, groups.size());
            groups.push_back({file});
        }
    }
    std::vector<PhotoPtr> result;
    result.reserve(files.size());
    for (const Items& group : groups) {
        if (group.size() == 2)
            if (PhotoPtr pair = pairedPhoto(group[0], group[1])) {
                result.push_back(std::move(pair));
                continue;
            }
        appendSingles(group, 0, result);
    }
    return result;
}

void PhotoGrouping::reserve(size_t fileCount)
{
    m_groups.reserve(fileCount);
    m_groupIndex.reserve(qsizetype(fileCount));
}

PhotoGrouping::Update PhotoGrouping::add(const CameraFileScanning::Items& files)
{
    ++m_generation;
    std::vector<size_t> touched;
    for (const CameraFileScanning::ItemPtr& file : files) {
        const std::optional<QString> name = file ? file->name() : std::nullopt;
        if (!name)
            continue;
        const QString key = groupKey(*name);
        auto found = m_groupIndex.constFind(key);
        if (found == m_groupIndex.constEnd()) {
            found = m_groupIndex.insert(key, m_groups.size());
            m_groups.emplace_back();
        }
        Group& group = m_groups[*found];
        if (group.generation != m_generation) {
            group.generation = m_generation;
            group.sizeBefore = group.files.size();
            touched.push_back(*found);
        }
        group.files.push_back(file);
    }

    Update update;
    for (const size_t index : touched) {
        Group& group = m_groups[index];
        const size_t oldSize = group.sizeBefore;
        PhotoPtr pair = group.files.size() == 2 ? pairedPhoto(group.files[0], group.files[1]) : nullptr;
        m_photoCount -= group.photos.size();
        if (!pair && !group.paired) {
            // Still one photo per file: the earlier photos stay, the new files add theirs.
            const size_t before = group.photos.size();
            appendSingles(group.files, oldSize, group.photos);
            update.added.insert(update.added.end(), group.photos.begin() + qsizetype(before), group.photos.end());
        } else {
            update.removed.insert(update.removed.end(), group.photos.begin(), group.photos.end());
            group.photos.clear();
            if (pair)
                group.photos.push_back(std::move(pair));
            else
                appendSingles(group.files, 0, group.photos);
            group.paired = bool(group.photos.size() == 1 && group.photos.front()->previewVariant());
            update.added.insert(update.added.end(), group.photos.begin(), group.photos.end());
        }
        m_photoCount += group.photos.size();
    }
    return update;
}

std::vector<PhotoPtr> PhotoGrouping::photos() const
{
    std::vector<PhotoPtr> result;
    result.reserve(m_photoCount);
    for (const Group& group : m_groups)
        result.insert(result.end(), group.photos.begin(), group.photos.end());
    return result;
}

} // namespace vornakel

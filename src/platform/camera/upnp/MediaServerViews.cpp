#include "platform/camera/upnp/MediaServerViews.h"

#include <algorithm>

namespace vornakel::upnp {

MediaServerViews::MediaServerViews(QString rootId, OriginalOf originalOf) : m_originalOf(std::move(originalOf))
{
    // The root has no parent: a container claiming to be it is a loop.
    m_containerParents.insert(rootId, QString());
}

bool MediaServerViews::isFolderView(const DidlObject& object)
{
    if (!object.isContainer || !object.upnpClass.startsWith(QLatin1String("object.container.storageFolder")))
        return false;
    const QString title = object.title.simplified();
    for (const char* name : {"Browse Folders", "Folders", "By Folder"}) {
        if (title.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void MediaServerViews::decide(std::optional<QString> folderViewId)
{
    m_decided = true;
    m_folderView = std::move(folderViewId);
    if (m_folderView)
        m_unlisted.insert(*m_folderView);
}

std::optional<QString> MediaServerViews::nextUnlistedOfFolderView() const
{
    if (m_unlisted.isEmpty())
        return std::nullopt;
    return *m_unlisted.cbegin();
}

QStringList MediaServerViews::keysOf(const DidlObject& item) const
{
    QStringList keys{QStringLiteral("id:") + item.id};
    if (!item.refId.isEmpty())
        keys << QStringLiteral("id:") + item.refId;
    if (const QUrl original = m_originalOf ? m_originalOf(item) : QUrl(); original.isValid())
        keys << QStringLiteral("url:") + original.adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
    return keys;
}

MediaServerViews::Taken MediaServerViews::take(const QString& containerId, bool inFolderView, std::vector<DidlObject> children)
{
    Taken taken;
    taken.kept.reserve(children.size());
    if (inFolderView)
        m_unlisted.remove(containerId);
    for (DidlObject& child : children) {
        if (child.isContainer) {
            const auto parent = m_containerParents.constFind(child.id);
            if (child.id == containerId || (parent != m_containerParents.constEnd() && *parent != containerId)) {
                ++taken.duplicates;
                continue;
            }
            // Taken in again, a container the folder view's listing reached already is not listed twice.
            if (parent == m_containerParents.constEnd() && (inFolderView || child.id == m_folderView))
                m_unlisted.insert(child.id);
            m_containerParents.insert(child.id, containerId);
            taken.kept.push_back(std::move(child));
            continue;
        }
        const QStringList keys = keysOf(child);
        const bool shownBefore = std::any_of(keys.begin(), keys.end(), [&](const QString& key) {
            const auto owner = m_owners.constFind(key);
            return owner != m_owners.constEnd() && *owner != child.id;
        });
        if (shownBefore) {
            ++taken.duplicates;
            continue;
        }
        for (const QString& key : keys)
            m_owners.insert(key, child.id);
        taken.kept.push_back(std::move(child));
    }
    return taken;
}

void MediaServerViews::keepAhead(const QString& containerId, std::vector<DidlObject> children)
{
    m_ahead.insert(containerId, std::move(children));
}

std::optional<std::vector<DidlObject>> MediaServerViews::takeAhead(const QString& containerId)
{
    auto found = m_ahead.find(containerId);
    if (found == m_ahead.end())
        return std::nullopt;
    std::vector<DidlObject> children = std::move(*found);
    m_ahead.erase(found);
    return children;
}

} // namespace vornakel::upnp

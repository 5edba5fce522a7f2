#pragma once

// What the walk of one media server has listed so far, so that a file the server shows in several views (its
// folders, by date, all pictures, by camera…) is listed once, under the name and folder of its folder view where
// the server has one.
//
// The folder view is a storage folder titled like one ("Browse Folders", "Folders", "By Folder") among the top
// level's containers, else among theirs. Once it is known, the walk lists all of it before it takes in any other
// container's files, so each file keeps its folder view's name and place whatever order the walk goes in; the
// other views then add only what the folder view does not show. A file is one listed before when its original
// resource's URL, its object ID or its refID is; a container that turns up under a second parent (a loop, or one
// view inside another) is left out, so no walk goes round for ever.
//
// Plain bookkeeping on the main thread; the backend does the listing (MediaServerCamera.cpp).

#include "platform/camera/upnp/UpnpXml.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

namespace vornakel::upnp {

class MediaServerViews {
public:
    // The file a listed item stands for: its original resource's URL (invalid: none).
    using OriginalOf = std::function<QUrl(const DidlObject&)>;

    MediaServerViews(QString rootId, OriginalOf originalOf);

    static bool isFolderView(const DidlObject& object);

    // Whether the folder view was looked for yet, and which it is (none: the server has none).
    bool decided() const { return m_decided; }
    void decide(std::optional<QString> folderViewId);
    const std::optional<QString>& folderViewId() const { return m_folderView; }

    // A container of the folder view that is known and not yet listed; none once all of it is.
    std::optional<QString> nextUnlistedOfFolderView() const;
    bool folderViewListed() const { return m_unlisted.isEmpty(); }
    // A container of the folder view that could not be listed is left to the walk, which reports it.
    void giveUpOn(const QString& containerId) { m_unlisted.remove(containerId); }

    // Takes in one container's children: files shown by another object before and containers listed before
    // under another parent are left out (counted in `duplicates`). Taking the same listing in again keeps the
    // same children.
    struct Taken {
        std::vector<DidlObject> kept;
        int duplicates = 0;
    };
    Taken take(const QString& containerId, bool inFolderView, std::vector<DidlObject> children);

    // Listings read ahead of the walk (looking for the folder view, or listing it first), each handed out once.
    void keepAhead(const QString& containerId, std::vector<DidlObject> children);
    std::optional<std::vector<DidlObject>> takeAhead(const QString& containerId);

private:
    QStringList keysOf(const DidlObject& item) const;

    OriginalOf m_originalOf;
    bool m_decided = false;
    std::optional<QString> m_folderView;
    QSet<QString> m_unlisted;
    QHash<QString, QString> m_owners;           // a file's key → the object that first showed it
    QHash<QString, QString> m_containerParents; // a container → the container that first listed it
    QHash<QString, std::vector<DidlObject>> m_ahead;
};

} // namespace vornakel::upnp

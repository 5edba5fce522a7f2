#pragma once

#include "model/Photo.h"

#include <functional>

namespace vornakel::test {

// Points the image cache at a folder (none disables it) and, optionally, "LastSeen" at a clock, for the life
// of the object; then the cache goes back to the folder it was in, on the system clock.
class ScopedImageCache {
public:
    explicit ScopedImageCache(Photo::Location root, std::function<QDateTime()> clock = {})
        : m_previousRoot(Photo::imageCachesDirectory())
        , m_root(std::move(root))
        , m_clock(std::move(clock))
    {
        Photo::setImageCachesDirectory(m_root, m_clock);
    }
    ~ScopedImageCache() { Photo::setImageCachesDirectory(m_previousRoot); }
    ScopedImageCache(const ScopedImageCache&) = delete;
    ScopedImageCache& operator=(const ScopedImageCache&) = delete;

    // The same folder and clock afresh: which camera file owns which photo folder is forgotten, as after a
    // restart of the program.
    void restart() const { Photo::setImageCachesDirectory(m_root, m_clock); }

private:
    Photo::Location m_previousRoot;
    Photo::Location m_root;
    std::function<QDateTime()> m_clock;
};

} // namespace vornakel::test

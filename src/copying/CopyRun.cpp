#include "copying/CopyRun.h"

#include "copying/CopyLogging.h"
#include "copying/StagedFile.h"

#include <utility>

namespace vornakel {

void CopyRun::stop(Stop reason)
{
    Stop running = Stop::none;
    m_stop.compare_exchange_strong(running, reason);
}

void CopyRun::noteFolderWritten(const QString& folder)
{
    m_foldersToSync.insert(folder);
}

void CopyRun::syncWrittenFolders()
{
    const std::set<QString> folders = std::exchange(m_foldersToSync, {});
    for (const QString& folder : folders) {
        // The files are complete; only their names may not yet survive a power loss.
        if (const Result<void> synced = StagedFile::syncFolder(folder); !synced)
            qCWarning(lcCopy, "%s", qPrintable(synced.error().description()));
    }
}

} // namespace vornakel

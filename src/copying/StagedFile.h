#pragma once

#include "platform/core/Error.h"
#include "platform/core/PosixFile.h"
#include "platform/core/Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vornakel {

// A file being written under a temporary name in the folder of its final name. The temporary is created
// exclusively (nothing existing is opened or followed), every write is checked, and only `commit` gives the
// data its final name: flushed to disk, dated, renamed into place. Until then, and
// after any failure, the final name is untouched; a discarded or destroyed file removes its temporary.
//
// Temporaries are named ".vkl-partial-" plus ten random letters and digits, so that leftovers of a crash can be
// recognised, and told apart from anyone else's files.
// Not thread-safe: one thread (or one serial queue) at a time.
class StagedFile {
public:
    // Creates the missing folders up to the final name's folder and the temporary in it.
    [[nodiscard]] static Result<std::unique_ptr<StagedFile>> create(const QString& finalPath);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    const QString& finalPath() const { return m_finalPath; }
    const QString& temporaryPath() const { return m_temporaryPath; }
    qint64 bytesWritten() const { return m_bytesWritten; }
    bool isOpen() const { return m_fd >= 0; }

    // Writes all of the data; a failure (disk full, file too large, I/O error) leaves the file unusable.
    [[nodiscard]] Result<void> write(const QByteArray& data);
    // Flushes the data, sets the modification time (Linux keeps no settable creation time), closes the file and
    // renames it to the final name. Without `replaceExisting` an entry already at the final name (a file, a
    // folder, a symbolic link, dangling or not) makes the commit fail; with it, that entry itself is replaced
    // (a symbolic link is replaced, not followed). On failure the temporary is removed.
    // The new name is on disk once the folder is flushed: at once with `flushFolder`, else by `syncFolder` later
    // (a copy flushes each folder once, when it ends, rather than after every file).
    [[nodiscard]] Result<void> commit(const std::optional<QDateTime>& modificationTime, bool replaceExisting,
                                bool flushFolder = true);

    // The commit in steps, for a copy that flushes many files together: `finishWriting` dates the file and starts
    // its writeback, `flushTogether` makes the data of several files durable at once, and `moveIntoPlace` gives a
    // flushed file its final name; `placeTogether` does the last two for a batch, and `flushFolders` then makes the
    // batch's new names durable. A file that was not flushed is never moved into place: the move fails.
    void finishWriting(const std::optional<QDateTime>& modificationTime);
    [[nodiscard]] Result<void> moveIntoPlace(bool replaceExisting, bool flushFolder);
    bool isFlushed() const { return m_flushed; }
    // Whether `placeTogether` replaces an entry at the final name (see `commit`); it does not unless told.
    void setReplaceExisting(bool replace) { m_replaceExisting = replace; }
    // Flushes each file's data (and what is needed to read it back) to disk, and nothing else of the file
    // system: answers one result per file, in order. Several have their writeback started together, so that the
    // file system places them in one go and commits them in one journal commit, and are then flushed a few at once.
    // A file that failed is not flushed and fails its move.
    [[nodiscard]] static std::vector<std::optional<Error>> flushTogether(const std::vector<StagedFile*>& files);
    // Flushes the files' data and moves each flushed file into place; a file that failed is gone. The new names
    // are on disk once their folders are flushed.
    [[nodiscard]] static std::vector<std::optional<Error>> placeTogether(const std::vector<StagedFile*>& files);
    // Flushes once each folder that a file without an error (in `results`, one per file) got its name in; a file
    // whose folder could not be flushed gets that error. Afterwards a file without an error is on disk whole under
    // its final name. `flushFolder` stands in for `syncFolder` (tests count the flushes).
    using FolderFlush = std::function<Result<void>(const QString& folder)>;
    static void flushFolders(const std::vector<StagedFile*>& files, std::vector<std::optional<Error>>& results,
                             const FolderFlush& flushFolder = {});
    // Flushes a folder's entries to disk.
    [[nodiscard]] static Result<void> syncFolder(const QString& folder);
    // Closes and removes the temporary; does nothing after a commit or an earlier discard.
    void discard();

    static QString temporaryPrefix(); // ".vkl-partial-"
    // Whether the name is one this program gives its temporaries: the prefix, then exactly as many random
    // letters and digits as `create` draws, and nothing else.
    static bool isTemporaryName(const QString& fileName);
    // Removes temporaries in `folder` left by copies that ended without cleaning up (a crash, a stalled camera)
    // whose status last changed at least `minimumAge` before `now`: regular files named as `isTemporaryName`
    // says, and nothing else. Answers how many were removed.
    static int removeLeftovers(const QString& folder, std::chrono::seconds minimumAge,
                               std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

    // Creates the folder and its missing parents.
    [[nodiscard]] static Result<void> makeFolders(const QString& folder);

private:
    StagedFile(QString finalPath, QString temporaryPath, int fd);
    // An error of the POSIX domain on the file: its message names the final path, its details the temporary.
    Error stagingError(int errnoValue, const QString& what) const;
    [[nodiscard]] Result<void> closeFile();

    QString m_finalPath;
    QString m_temporaryPath;
    int m_fd = -1;
    qint64 m_bytesWritten = 0;
    qint64 m_writebackStarted = 0; // bytes handed to the disk ahead of the final flush
    qint64 m_writtenBackTo = 0;    // bytes known on disk and let go from the page cache
    bool m_failed = false;
    bool m_flushed = false;
    bool m_replaceExisting = false;
    bool m_done = false; // committed or discarded
};

} // namespace vornakel

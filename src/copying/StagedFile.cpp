#include "copying/StagedFile.h"

#include "copying/CopyLogging.h"
#include "platform/core/ConcurrentPerform.h"
#include "platform/core/SafePathComponent.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>
#include <tuple>
#include <unistd.h>

namespace vornakel {

Q_LOGGING_CATEGORY(lcCopy, "vornakel.copy", QtInfoMsg)

namespace {

QByteArray nativePath(const QString& path) { return QFile::encodeName(path); }

// Without this, a write beyond the file-size limit ends the whole program with SIGXFSZ instead of failing
// with EFBIG; a copy must fail like on a full disk.
void ignoreFileSizeSignal()
{
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGXFSZ, SIG_IGN); });
}

// What follows the prefix in a temporary's name; the sweep of leftovers knows a temporary by exactly this.
constexpr char kRandomLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int kRandomLength = 10;

bool isRandomLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

QString randomLetters(int count)
{
    QString text;
    text.reserve(count);
    for (int i = 0; i < count; ++i)
        text += QLatin1Char(kRandomLetters[QRandomGenerator::global()->bounded(int(sizeof(kRandomLetters) - 1))]);
    return text;
}

QString folderOf(const QString& path) { return QFileInfo(path).path(); }

} // namespace

Result<void> StagedFile::syncFolder(const QString& folder)
{
    const int fd = ::open(nativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return posixError(errno, QStringLiteral("open folder"), folder);
    Result<void> flushed;
    if (::fsync(fd) != 0 && errno != EINVAL)
        flushed = posixError(errno, QStringLiteral("flush folder"), folder);
    ::close(fd);
    return flushed;
}

Error StagedFile::stagingError(int errnoValue, const QString& what) const
{
    // Named by the file it is to become; the hidden temporary is in the details, for the log.
    Error error = posixError(errnoValue, what, m_finalPath);
    error.userInfo.insert(QStringLiteral("temporaryPath"), m_temporaryPath);
    return error;
}

QString StagedFile::temporaryPrefix() { return temporaryFilePrefix(); }

bool StagedFile::isTemporaryName(const QString& fileName)
{
    const QString prefix = temporaryPrefix();
    if (fileName.size() != prefix.size() + kRandomLength || !fileName.startsWith(prefix))
        return false;
    return std::all_of(fileName.begin() + prefix.size(), fileName.end(), isRandomLetter);
}

Result<void> StagedFile::makeFolders(const QString& folder)
{
    const QString clean = QDir::cleanPath(folder);
    if (clean.isEmpty())
        return posixError(ENOENT, QStringLiteral("create folder"), folder);
    struct stat info {};
    if (::stat(nativePath(clean).constData(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return {};
        return posixError(ENOTDIR, QStringLiteral("create folder"), clean);
    }
    const QString parent = QFileInfo(clean).path();
    if (parent != clean) {
        if (Result<void> made = makeFolders(parent); !made)
            return made;
    }
    if (::mkdir(nativePath(clean).constData(), 0777) != 0 && errno != EEXIST)
        return posixError(errno, QStringLiteral("create folder"), clean);
    return {};
}

Result<std::unique_ptr<StagedFile>> StagedFile::create(const QString& finalPath)
{
    ignoreFileSizeSignal();
    const QFileInfo info(finalPath);
    if (finalPath.isEmpty() || info.fileName().isEmpty() || info.isRelative())
        return posixError(EINVAL, QStringLiteral("create"), finalPath);
    const QString folder = info.path();
    // The folder usually exists (every file of a copy after the first goes to a folder already there): it is
    // only looked at and made when the temporary cannot be created for want of it.
    bool madeFolders = false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString temporary = QDir(folder).filePath(temporaryPrefix() + randomLetters(kRandomLength));
        const int fd = ::open(nativePath(temporary).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                              0666);
        if (fd >= 0)
            return std::unique_ptr<StagedFile>(new StagedFile(finalPath, temporary, fd));
        const int openError = errno;
        if ((openError == ENOENT || openError == ENOTDIR) && !madeFolders) {
            madeFolders = true;
            if (const Result<void> made = makeFolders(folder); !made)
                return made.error();
            continue;
        }
        if (openError != EEXIST) {
            Error error = posixError(openError, QStringLiteral("create"), finalPath);
            error.userInfo.insert(QStringLiteral("temporaryPath"), temporary);
            return error;
        }
    }
    return posixError(EEXIST, QStringLiteral("create a temporary file in"), folder);
}

StagedFile::StagedFile(QString finalPath, QString temporaryPath, int fd)
    : m_finalPath(std::move(finalPath)), m_temporaryPath(std::move(temporaryPath)), m_fd(fd)
{
}

StagedFile::~StagedFile() { discard(); }

Result<void> StagedFile::write(const QByteArray& data)
{
    if (m_fd < 0 || m_failed)
        return stagingError(EBADF, QStringLiteral("write"));
    const char* bytes = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(m_fd, bytes, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            m_failed = true;
            return stagingError(errno, QStringLiteral("write"));
        }
        if (written == 0) {
            m_failed = true;
            return stagingError(EIO, QStringLiteral("write"));
        }
        bytes += written;
        left -= written;
        m_bytesWritten += written;
    }
    // Start writing what has piled up to the disk while the camera sends the rest, so that the flush at the end
    // only waits for the tail instead of the whole file.
    constexpr qint64 kWritebackStep = 4 * 1024 * 1024;
    if (m_bytesWritten - m_writebackStarted >= kWritebackStep) {
        ::sync_file_range(m_fd, m_writebackStarted, m_bytesWritten - m_writebackStarted, SYNC_FILE_RANGE_WRITE);
        if (m_writebackStarted > 0) {
            // The window before this one has had a step's time to reach the disk: wait for it, then let the page
            // cache drop it, so that a long copy neither piles up dirty data (which made writes stall for seconds)
            // nor pushes out what the user works with. A disk error shows here first.
            if (::sync_file_range(m_fd, m_writtenBackTo, m_writebackStarted - m_writtenBackTo,
                                  SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER)
                != 0
                && errno != ESPIPE && errno != EINVAL) {
                m_failed = true;
                return stagingError(errno, QStringLiteral("write"));
            }
            ::posix_fadvise(m_fd, m_writtenBackTo, m_writebackStarted - m_writtenBackTo, POSIX_FADV_DONTNEED);
            m_writtenBackTo = m_writebackStarted;
        }
        m_writebackStarted = m_bytesWritten;
    }
    return {};
}

Result<void> StagedFile::closeFile()
{
    if (m_fd < 0)
        return {};
    const int fd = m_fd;
    m_fd = -1;
    // close is not retried on EINTR: on Linux the descriptor is gone either way.
    if (::close(fd) != 0 && errno != EINTR)
        return stagingError(errno, QStringLiteral("close"));
    return {};
}

void StagedFile::finishWriting(const std::optional<QDateTime>& modificationTime)
{
    if (m_done || m_fd < 0 || m_failed)
        return;
    if (modificationTime && modificationTime->isValid()) {
        const qint64 msecs = modificationTime->toMSecsSinceEpoch();
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = time_t(msecs >= 0 ? msecs / 1000 : (msecs - 999) / 1000);
        times[1].tv_nsec = long((msecs - qint64(times[1].tv_sec) * 1000) * 1000000);
        // A date the file system cannot hold is not worth the copy: the data stays, undated.
        ::futimens(m_fd, times);
    }
    // The disk starts on a large tail now; the flush that follows, maybe of many files at once, then mostly
    // waits. A small file is left to that flush, which writes it with the others of its batch: started one by one,
    // each small file would cost a write request (and its block allocation) of its own.
    constexpr qint64 kSmallTail = 1024 * 1024;
    if (m_bytesWritten - m_writebackStarted >= kSmallTail) {
        ::sync_file_range(m_fd, m_writebackStarted, m_bytesWritten - m_writebackStarted, SYNC_FILE_RANGE_WRITE);
        m_writebackStarted = m_bytesWritten;
    }
}

// How many files of a batch wait for the disk at once.
constexpr size_t kFlushesAtOnce = 4;

std::vector<std::optional<Error>> StagedFile::flushTogether(const std::vector<StagedFile*>& files)
{
    std::vector<std::optional<Error>> results(files.size());
    std::vector<size_t> open;
    for (size_t i = 0; i < files.size(); ++i) {
        const StagedFile* file = files[i];
        if (file->m_done || file->m_fd < 0 || file->m_failed)
            results[i] = file->stagingError(EBADF, QStringLiteral("flush"));
        else
            open.push_back(i);
    }
    if (open.size() > 1) {
        // Every file is handed to the disk before any is waited for: the file system then places the whole batch
        // in one go, where a flush per file would have it place and record one file at a time.
        for (const size_t i : open) {
            StagedFile* file = files[i];
            if (file->m_bytesWritten > file->m_writebackStarted) {
                ::sync_file_range(file->m_fd, file->m_writebackStarted, 0, SYNC_FILE_RANGE_WRITE);
                file->m_writebackStarted = file->m_bytesWritten;
            }
        }
    }
    // The data and what is needed to read it back (the size) reach the disk here, a few files at once: with the
    // whole batch's writeback under way, the flushes that wait together share the file system's journal commit
    // and the disk's cache flush, where one after another each waited for its own. The rename and the folder's
    // flush carry the rest.
    concurrentPerform(open.size(), kFlushesAtOnce, DispatchQueue::QoS::UserInitiated, [&](size_t k) {
        StagedFile* file = files[open[k]];
        if (::fdatasync(file->m_fd) != 0) {
            file->m_failed = true;
            results[open[k]] = file->stagingError(errno, QStringLiteral("flush"));
        } else {
            file->m_flushed = true;
        }
    });
    return results;
}

std::vector<std::optional<Error>> StagedFile::placeTogether(const std::vector<StagedFile*>& files)
{
    std::vector<std::optional<Error>> results = flushTogether(files);
    for (size_t i = 0; i < files.size(); ++i) {
        StagedFile* file = files[i];
        if (results[i])
            file->discard();
        else if (Result<void> moved = file->moveIntoPlace(file->m_replaceExisting, false); !moved)
            results[i] = moved.error();
    }
    return results;
}

void StagedFile::flushFolders(const std::vector<StagedFile*>& files, std::vector<std::optional<Error>>& results,
                              const FolderFlush& flushFolder)
{
    // A name is only durable once its folder's entries are: each folder that received one is flushed once, and a
    // file whose folder could not be flushed is not reported as copied, though it stays complete in place.
    std::vector<std::pair<QString, std::optional<Error>>> folders;
    for (size_t i = 0; i < files.size(); ++i) {
        if (results[i])
            continue;
        const QString folder = folderOf(files[i]->m_finalPath);
        auto flushed = std::find_if(folders.begin(), folders.end(), [&](const auto& each) { return each.first == folder; });
        if (flushed == folders.end()) {
            const Result<void> synced = flushFolder ? flushFolder(folder) : syncFolder(folder);
            flushed = folders.insert(folders.end(), {folder, synced.failure()});
            if (!synced)
                qCWarning(lcCopy, "%s", qPrintable(synced.error().description()));
        }
        results[i] = flushed->second;
    }
}

Result<void> StagedFile::moveIntoPlace(bool replaceExisting, bool flushFolder)
{
    if (m_done || m_fd < 0 || m_failed || !m_flushed) {
        // Never a name for data that may not be on disk.
        discard();
        return posixError(EBADF, QStringLiteral("finish"), m_finalPath);
    }
    Result<void> moved = closeFile();
    if (moved) {
        if (!replaceExisting)
            moved = renameNoReplace(m_temporaryPath, m_finalPath);
        else if (::rename(nativePath(m_temporaryPath).constData(), nativePath(m_finalPath).constData()) != 0)
            moved = posixError(errno, QStringLiteral("move into place"), m_finalPath);
    }
    if (!moved) {
        discard();
        return moved;
    }
    m_done = true;
    // The rename is only durable once the folder's entry is; a failure here leaves a complete file in place.
    if (flushFolder) {
        if (const Result<void> synced = syncFolder(folderOf(m_finalPath)); !synced)
            qCWarning(lcCopy, "%s", qPrintable(synced.error().description()));
    }
    return {};
}

Result<void> StagedFile::commit(const std::optional<QDateTime>& modificationTime, bool replaceExisting,
                                        bool flushFolder)
{
    if (m_done || m_fd < 0 || m_failed) {
        discard();
        return posixError(EBADF, QStringLiteral("finish"), m_finalPath);
    }
    finishWriting(modificationTime);
    if (const std::optional<Error> flushError = flushTogether({this}).front()) {
        discard();
        return *flushError;
    }
    return moveIntoPlace(replaceExisting, flushFolder);
}

void StagedFile::discard()
{
    if (m_done)
        return;
    m_done = true;
    // The temporary goes next, so how its closing went changes nothing.
    std::ignore = closeFile();
    ::unlink(nativePath(m_temporaryPath).constData());
}

int StagedFile::removeLeftovers(const QString& folder, std::chrono::seconds minimumAge,
                                std::chrono::system_clock::time_point now)
{
    QDir dir(folder);
    // A filter of QDir ignores case unless told; the names it lets through are then held to the exact shape of
    // ours, so that a user's file that merely starts like one stays.
    const QStringList names = dir.entryList({temporaryPrefix() + QLatin1Char('*')},
                                            QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot
                                                | QDir::CaseSensitive);
    const auto sinceEpoch = now.time_since_epoch();
    int removed = 0;
    for (const QString& name : names) {
        if (!isTemporaryName(name))
            continue;
        const QByteArray path = nativePath(dir.filePath(name));
        struct stat info {};
        if (::lstat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        // The status-change time moves with every write and cannot be set back, unlike the modification time.
        const auto changed = std::chrono::seconds(info.st_ctim.tv_sec);
        if (sinceEpoch - changed < minimumAge)
            continue;
        if (::unlink(path.constData()) == 0)
            ++removed;
    }
    return removed;
}

} // namespace vornakel

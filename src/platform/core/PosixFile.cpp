#include "platform/core/PosixFile.h"

#include <QFile>
#include <QVariantMap>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vornakel {
namespace {

Error renameError(int errorNumber, const QString& to) { return posixError(errorNumber, QStringLiteral("move into place"), to); }

// File systems without hard links answer link() with one of these.
bool lacksHardLinks(int errorNumber) { return errorNumber == EPERM || errorNumber == EOPNOTSUPP || errorNumber == ENOSYS; }

Result<void> renameOverClaim(const QByteArray& source, const QByteArray& target, const QString& to)
{
    const int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return renameError(errno, to);
    ::close(fd);
    if (::rename(source.constData(), target.constData()) == 0)
        return {};
    const int error = errno;
    ::unlink(target.constData());
    return renameError(error, to);
}

Result<void> fallback(const QByteArray& source, const QByteArray& target, const QString& to, bool hardLinks)
{
    if (hardLinks) {
        if (::link(source.constData(), target.constData()) == 0) {
            ::unlink(source.constData());
            return {};
        }
        if (!lacksHardLinks(errno))
            return renameError(errno, to);
    }
    return renameOverClaim(source, target, to);
}

} // namespace

Error posixError(int errorNumber, const QString& what, const QString& path)
{
    return Error(posixErrorDomain(), errorNumber,
                 QStringLiteral("Could not %1 “%2”: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(errorNumber))),
                 QVariantMap{{QStringLiteral("path"), path}});
}

Result<void> renameNoReplace(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return {};
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return renameError(errno, to);
    return fallback(source, target, to, true);
}

Result<void> renameNoReplaceWithoutKernelSupport(const QString& from, const QString& to, bool hardLinks)
{
    return fallback(QFile::encodeName(from), QFile::encodeName(to), to, hardLinks);
}

} // namespace vornakel

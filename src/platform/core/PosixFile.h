#pragma once

#include "platform/core/Error.h"
#include "platform/core/Result.h"

#include <QString>

namespace vornakel {

// The domain of errors that carry an errno value as their code.
inline QString posixErrorDomain() { return QStringLiteral("NSPOSIXErrorDomain"); }

// An error of the POSIX domain for `errorNumber`, saying what failed on which path ("Could not <what> “<path>”:
// <the system's words>"); the path is also in the details, under "path".
Error posixError(int errorNumber, const QString& what, const QString& path);

// Gives the file at `from` the name `to` without ever replacing anything at `to`: a name that is taken fails with
// EEXIST and both files stay as they were. Where the file system cannot refuse to replace by itself, the file is
// linked to the new name and the old one removed; where it has no hard links either, the new name is claimed
// with an empty file first and the file renamed over that claim. Errors say "move into place" about `to`, with
// the errno as their code.
[[nodiscard]] Result<void> renameNoReplace(const QString& from, const QString& to);

// The fallbacks on their own, as on a file system that cannot refuse to replace by itself (`hardLinks`: the
// link and unlink, otherwise the claim), so that they can be tried on any file system.
[[nodiscard]] Result<void> renameNoReplaceWithoutKernelSupport(const QString& from, const QString& to, bool hardLinks);

} // namespace vornakel

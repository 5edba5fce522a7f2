#include "copying/CopyOutcome.h"

#include "copying/PhotoCopyQueue.h"
#include "copying/PhotoVariantCopyOperation.h"
#include "copying/StagedFile.h"
#include "platform/camera/VKLCamera.h"
#include "platform/core/Strings.h"

#include <QFileInfo>

#include <cerrno>
#include <utility>

namespace vornakel {
namespace {

QString words(const char* key)
{
    return GeneralUI::text(QString::fromLatin1(key));
}

QString systemReason(int code)
{
    switch (code) {
    case ENOSPC:
    case EDQUOT:
        return words("CopyFailureDiskFull");
    case EACCES:
    case EPERM:
        return words("CopyFailurePermissionDenied");
    case EROFS:
        return words("CopyFailureReadOnly");
    case ENOENT:
        return words("CopyFailureFolderGone");
    case ENOTDIR:
        return words("CopyFailureNotAFolder");
    case EEXIST:
        return words("CopyFailureNameTaken");
    case ENAMETOOLONG:
        return words("CopyFailureNameTooLong");
    case EFBIG:
        return words("CopyFailureFileTooLarge");
    case EIO:
        return words("CopyFailureDiskError");
    default:
        return {};
    }
}

QString cameraReason(int code)
{
    switch (code) {
    case VKLErrorConnectionLost:
    case VKLErrorNotConnected:
        return words("CopyFailureCameraDisconnected");
    case VKLErrorTimeout:
        return words("CopyFailureCameraStoppedSending");
    case VKLErrorFileNotFound:
        return words("CopyFailureNotOnCamera");
    case VKLErrorReadFailed:
        return words("CopyFailureCameraCouldNotRead");
    case VKLErrorBusy:
        return words("CopyFailureCameraBusy");
    default:
        return {};
    }
}

QString copyReason(int code)
{
    switch (code) {
    case PhotoVariantCopyOperation::streamStalled:
        return words("CopyFailureCameraStoppedSending");
    case PhotoVariantCopyOperation::streamIncomplete:
        return words("CopyFailureStreamIncomplete");
    case PhotoVariantCopyOperation::fileCreationFailed:
        return words("CopyFailureNotCreated");
    case PhotoVariantCopyOperation::fileWriteFailed:
        return words("CopyFailureNotWritten");
    default:
        return {};
    }
}

// The words of one error alone; empty when its domain and code have none.
QString reasonOfError(const Error& error)
{
    if (error.domain == posixErrorDomain())
        return systemReason(error.code);
    if (error.domain == vklErrorDomain())
        return cameraReason(error.code);
    if (error.domain == PhotoVariantCopyOperation::errorDomain())
        return copyReason(error.code);
    return {};
}

} // namespace

QString CopyOutcome::reasonInWords(const std::optional<Error>& error)
{
    if (!error)
        return words("CopyFileFailedReason");
    // The cause says more than the wrapping ("the file could not be written" because the disk is full).
    if (QString reason = reasonOfError(PhotoVariantCopyOperation::underlyingError(*error)); !reason.isEmpty())
        return reason;
    if (QString reason = reasonOfError(*error); !reason.isEmpty())
        return reason;
    return words("CopyFileFailedReason");
}

CopyOutcome CopyOutcome::of(const PhotoCopyQueue& queue)
{
    const PhotoCopyQueue::Tally& tally = queue.tally();
    CopyOutcome outcome;
    outcome.total = int(queue.fileCount());
    outcome.copied = int(tally.written);
    // Files without an end of their own never ran.
    outcome.cancelled = int(tally.cancelled + (queue.fileCount() - queue.completedFileCount()));
    // The failed files and those a lost camera left, merged in the copy's order; the latter failed on nothing of
    // their own: the camera was gone before their turn.
    const QString leftReason = reasonInWords(errorWithVKLErrorCode(VKLErrorConnectionLost));
    const auto problemOf = [](const PhotoCopyQueue::FileRecord& file, QString reason) {
        const QString& target = file.finalDestinationOrTarget();
        return Problem{file.photoVariant()->fileName(),
                       target.isEmpty() ? std::nullopt : std::optional<QString>(target), std::move(reason)};
    };
    auto failed = tally.failed.cbegin();
    auto left = tally.leftByLostCamera.cbegin();
    while (failed != tally.failed.cend() || left != tally.leftByLostCamera.cend()) {
        if (left == tally.leftByLostCamera.cend() || (failed != tally.failed.cend() && failed->index() < left->index())) {
            outcome.problems.push_back(problemOf(*failed, reasonInWords(failed->state().error)));
            ++failed;
        } else {
            outcome.problems.push_back(problemOf(*left, leftReason));
            ++left;
        }
    }
    const CopyDestinationPtr& destination = queue.options().destination;
    if (destination) {
        for (CopyFileProblem& problem : destination->sessionProblems())
            outcome.problems.push_back({std::move(problem.fileName), std::nullopt, std::move(problem.reason)});
        if (std::optional<QString> folder = destination->sessionFolderToShow(); folder && QFileInfo(*folder).isDir()) {
            outcome.folder = std::move(folder);
            return outcome;
        }
    }
    // The folder to show: the copies' own, or the nearest one above it that is there (a target that is not a
    // folder is shown from the folder that holds it).
    for (std::optional<QString> folder = tally.folder; folder && !folder->isEmpty();) {
        if (QFileInfo(*folder).isDir()) {
            outcome.folder = folder;
            break;
        }
        const QString parent = QFileInfo(*folder).path();
        if (parent == *folder)
            break;
        folder = parent;
    }
    return outcome;
}

QString CopyOutcome::problemLine(const Problem& problem)
{
    return GeneralUI::format(QStringLiteral("CopyOutcomeProblemFormat"), {problem.fileName, problem.reason});
}

QStringList CopyOutcome::problemLines(int shown) const
{
    QStringList lines;
    const int count = int(problems.size());
    for (int i = 0; i < count && i < shown; ++i)
        lines << problemLine(problems[size_t(i)]);
    if (count > shown)
        lines << GeneralUI::format(QStringLiteral("CopyOutcomeMoreFormat"), {QString::number(count - shown)});
    return lines;
}

} // namespace vornakel

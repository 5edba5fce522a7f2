// Why a file was not copied, in the words the copy sheets and the copy tool show: system error numbers, the
// camera's codes and the copy's own, alone or as the cause inside a copy error, and the fallback.
#include "copying/CopyOutcome.h"
#include "copying/PhotoVariantCopyOperation.h"
#include "copying/StagedFile.h"
#include "platform/camera/VKLCamera.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace vornakel;

namespace {

TEST(CopyOutcomeWordsTest, EveryErrorIsSaidInASentence)
{
    const auto posix = [](int code) { return Error(posixErrorDomain(), code, QStringLiteral("Could not write “/x/.vkl-partial-abc”")); };
    const auto camera = [](int code) { return errorWithVKLErrorCode(code); };
    const auto copy = [](PhotoVariantCopyOperation::ErrorCode code, std::optional<Error> cause = std::nullopt) {
        return PhotoVariantCopyOperation::error(code, cause);
    };
    const struct {
        const char* name;
        std::optional<Error> error;
        QString words;
    } cases[] = {
        {"a full disk", posix(ENOSPC), QStringLiteral("The disk is full.")},
        {"a full quota", posix(EDQUOT), QStringLiteral("The disk is full.")},
        {"a full disk under a failed write", copy(PhotoVariantCopyOperation::fileWriteFailed, posix(ENOSPC)),
         QStringLiteral("The disk is full.")},
        {"no permission", posix(EACCES), QStringLiteral("Permission was denied.")},
        {"no permission under a failed creation", copy(PhotoVariantCopyOperation::fileCreationFailed, posix(EPERM)),
         QStringLiteral("Permission was denied.")},
        {"a read-only disk", posix(EROFS), QStringLiteral("The disk can only be read, not written.")},
        {"a file in the folder's place", posix(ENOTDIR), QStringLiteral("A file is in the way where a folder should be.")},
        {"a folder gone", posix(ENOENT), QStringLiteral("The folder is no longer there.")},
        {"a disk error", posix(EIO), QStringLiteral("The disk could not read or write it.")},
        {"a stalled camera", copy(PhotoVariantCopyOperation::streamStalled), QStringLiteral("The camera stopped sending.")},
        {"a short file", copy(PhotoVariantCopyOperation::streamIncomplete),
         QStringLiteral("The camera ended the file before all of it arrived.")},
        {"a lost connection", camera(VKLErrorConnectionLost), QStringLiteral("The camera disconnected.")},
        {"a camera that could not read", camera(VKLErrorReadFailed), QStringLiteral("The camera could not read the file.")},
        {"a write failure with a cause that has no words",
         copy(PhotoVariantCopyOperation::fileWriteFailed, Error(QStringLiteral("elsewhere"), 7)),
         QStringLiteral("The file could not be written.")},
        {"a system error without words", posix(EXDEV), QStringLiteral("The file could not be copied.")},
        {"an unknown domain", Error(QStringLiteral("elsewhere"), 28, QStringLiteral("elsewhere error 28")),
         QStringLiteral("The file could not be copied.")},
        {"no error at all", std::nullopt, QStringLiteral("The file could not be copied.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CopyOutcome::reasonInWords(c.error), c.words);
    }
}

} // namespace

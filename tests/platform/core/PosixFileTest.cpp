#include "platform/core/PosixFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <functional>

using namespace vornakel;

namespace {

void writeFile(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

QStringList entries(const QTemporaryDir& folder)
{
    return QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

struct Way {
    const char* name;
    std::function<Result<void>(const QString&, const QString&)> rename;
};

// The kernel's own refusal, and each fallback for file systems without it.
const Way kWays[] = {
    {"renameat2", [](const QString& from, const QString& to) { return renameNoReplace(from, to); }},
    {"link and unlink",
     [](const QString& from, const QString& to) { return renameNoReplaceWithoutKernelSupport(from, to, true); }},
    {"claim with O_EXCL",
     [](const QString& from, const QString& to) { return renameNoReplaceWithoutKernelSupport(from, to, false); }},
};

} // namespace

TEST(PosixFileTest, RenameNoReplaceMovesOnlyToAFreeName)
{
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.name);
        QTemporaryDir folder;
        const QString source = folder.filePath(QStringLiteral("source"));
        const QString target = folder.filePath(QStringLiteral("target"));
        writeFile(source, "photo");

        ASSERT_TRUE(way.rename(source, target));
        EXPECT_EQ(contentsOf(target), QByteArray("photo"));
        EXPECT_EQ(entries(folder), QStringList{QStringLiteral("target")});

        // A taken name: refused with EEXIST, both files as they were and nothing left behind.
        writeFile(source, "another");
        const Result<void> taken = way.rename(source, target);
        ASSERT_FALSE(taken);
        EXPECT_EQ(taken.error(), Error(posixErrorDomain(), EEXIST));
        EXPECT_EQ(taken.error().userInfo.value(QStringLiteral("path")).toString(), target);
        EXPECT_EQ(contentsOf(source), QByteArray("another"));
        EXPECT_EQ(contentsOf(target), QByteArray("photo"));
        EXPECT_EQ(entries(folder), (QStringList{QStringLiteral("source"), QStringLiteral("target")}));

        // A dangling link takes the name too, and stays a link to nowhere.
        const QString link = folder.filePath(QStringLiteral("link"));
        ASSERT_TRUE(QFile::link(folder.filePath(QStringLiteral("nowhere")), link));
        const Result<void> linked = way.rename(source, link);
        ASSERT_FALSE(linked);
        EXPECT_EQ(linked.error().code, EEXIST);
        EXPECT_EQ(QFile::symLinkTarget(link), folder.filePath(QStringLiteral("nowhere")));
        EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("nowhere"))));
    }
}

TEST(PosixFileTest, RenameNoReplaceOfAMissingFileSaysWhyAndClaimsNothing)
{
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.name);
        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("target"));
        const Result<void> result = way.rename(folder.filePath(QStringLiteral("missing")), target);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), Error(posixErrorDomain(), ENOENT));
        EXPECT_TRUE(result.error().message.startsWith(QStringLiteral("Could not move into place “%1”: ").arg(target)))
            << result.error().message.toStdString();
        EXPECT_TRUE(entries(folder).isEmpty()) << entries(folder).join(u' ').toStdString();
    }
}

TEST(PosixFileTest, PosixErrorNamesWhatFailedOnWhichPath)
{
    const Error error = posixError(ENOSPC, QStringLiteral("write"), QStringLiteral("/photos/a.jpg"));
    EXPECT_EQ(error, Error(posixErrorDomain(), ENOSPC));
    EXPECT_EQ(error.message, QStringLiteral("Could not write “/photos/a.jpg”: %1").arg(QString::fromLocal8Bit(std::strerror(ENOSPC))));
    EXPECT_EQ(error.userInfo.value(QStringLiteral("path")).toString(), QStringLiteral("/photos/a.jpg"));
}

#include "common/TestSupport.h"
#include "platform/files/PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvane;

namespace {

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

} // namespace

// The folder is new, the user's own and closed to everyone else; it goes with
// the files and the empty folders put in it, and nothing outside it goes.
TEST(PrivateFolder, IsTheUsersOwnAndGoesWithWhatIsInIt)
{
    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    const QString outside = parent.filePath("outside.txt");
    ASSERT_TRUE(test::writeFile(outside, "kept"));
    QString path;
    {
        const auto folder = PrivateFolder::make(parent.path() + "//", "shot-");
        ASSERT_TRUE(folder);
        path = folder->path();
        EXPECT_EQ(QFileInfo(path).absolutePath(), parent.path());
        EXPECT_TRUE(QFileInfo(path).fileName().startsWith("shot-"));
        EXPECT_EQ(QFileInfo(path).fileName().size(), 11);
        struct stat status {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        EXPECT_EQ(status.st_uid, ::geteuid());
        EXPECT_EQ(status.st_mode & 07777, 0700u);
        EXPECT_NE(PrivateFolder::make(parent.path(), "shot-")->path(), path);

        ASSERT_TRUE(test::writeFile(folder->filePath("a.png"), "image"));
        ASSERT_TRUE(QDir(path).mkdir("empty"));
        ASSERT_TRUE(QFile::link(outside, folder->filePath("link")));
    }
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(entries(parent.path()), QStringList{"outside.txt"});
    EXPECT_EQ(test::readFile(outside), "kept");
}

// A file in it is read only as a regular file of its own: a link there,
// even to a regular file, is refused.
TEST(PrivateFolder, OpensOnlyItsOwnRegularFiles)
{
    QTemporaryDir parent;
    const QString outside = parent.filePath("outside.png");
    ASSERT_TRUE(test::writeFile(outside, "elsewhere"));
    const auto folder = PrivateFolder::make(parent.path(), "shot-");
    ASSERT_TRUE(folder);
    ASSERT_TRUE(test::writeFile(folder->filePath("own.png"), "own"));
    ASSERT_TRUE(QFile::link(outside, folder->filePath("link.png")));
    ASSERT_TRUE(QDir(folder->path()).mkdir("folder.png"));
    const struct {
        const char *name;
        RegularFile::Error error;
        QByteArray bytes;
    } cases[] = {
        {"own.png", RegularFile::Error::none, "own"},
        {"link.png", RegularFile::Error::notRegular, {}},
        {"folder.png", RegularFile::Error::notRegular, {}},
        {"missing.png", RegularFile::Error::missing, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RegularFile file = folder->open(c.name);
        EXPECT_EQ(file.error(), c.error);
        EXPECT_EQ(file.readAll(100).value_or(QByteArray()), c.bytes);
    }
}

// A folder put in its place under its name is not removed; what was made is
// still emptied through its descriptor.
TEST(PrivateFolder, LeavesAFolderPutInItsPlace)
{
    QTemporaryDir parent;
    const QString moved = parent.filePath("moved");
    QString path;
    {
        const auto folder = PrivateFolder::make(parent.path(), "shot-");
        ASSERT_TRUE(folder);
        path = folder->path();
        ASSERT_TRUE(test::writeFile(folder->filePath("a.png"), "image"));
        ASSERT_TRUE(QDir().rename(path, moved));
        ASSERT_TRUE(QDir().mkdir(path));
    }
    EXPECT_TRUE(QFileInfo(path).isDir());
    EXPECT_EQ(entries(moved), QStringList());
}

// Where no folder can be made, there is none, and why names the place.
TEST(PrivateFolder, NoneWhereNoneCanBeMade)
{
    QTemporaryDir parent;
    const QString file = parent.filePath("file");
    ASSERT_TRUE(test::writeFile(file, "x"));
    const struct {
        QString parent;
        int error;
    } cases[] = {
        {parent.filePath("missing"), ENOENT},
        {file, ENOTDIR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.parent.toStdString());
        QString why;
        EXPECT_FALSE(PrivateFolder::make(c.parent, "shot-", &why));
        EXPECT_EQ(why, "No private folder could be made in “" + c.parent +
                           "”: " + QString::fromLocal8Bit(std::strerror(c.error)) + ".");
    }
    EXPECT_EQ(entries(parent.path()), QStringList{"file"});
}

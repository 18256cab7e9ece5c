/*
 * Tests the copying core of the archive tasks: gathering a data container's entries folder first,
 * with metadata files and some top folders left out, then copying entries one by one into an
 * archive folder with their modes and times, without following symbolic links on either side. The
 * fixture gathers the folder "data" as the root "AppData" and sends each entry to the same
 * relative path below "Foo.xcappdata/AppData". copy() gathers once and reuses the list, so a test
 * that changes the source afterwards copies from entries gathered before the change, as a running
 * task would. Folder attributes are set in a separate step, applyFolderAttributes, after the
 * entries inside them. TestArchiveTask lets a test make attribute reads fail for chosen paths.
 */
#include "TaskTestSupport.h"
#include "platform/desktop/Workspace.h"
#include "tasks/ArchiveTask.h"

#include <QFile>
#include <QLocale>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

using namespace corvane;
using namespace corvane::test;

namespace {

namespace fs = std::filesystem;

// A fixed time in seconds, so times kept by a copy can be told from the current time.
constexpr time_t kPast = 1600000000;

// Refuses to read the attributes of the locations it is given.
class TestArchiveTask : public ArchiveTask {
public:
    using ArchiveTask::ArchiveTask;
    // Full paths, compared with the location's path as a string.
    QStringList unreadable;

protected:
    // Fails as a denied stat would, with a permission_denied filesystem_error; any other location
    // goes to the real implementation.
    ItemLocation::Attributes itemAttributes(const ItemLocation &location) const override
    {
        if (unreadable.contains(QString::fromStdString(location.path())))
            throw fs::filesystem_error("cannot read attributes",
                                       std::make_error_code(std::errc::permission_denied));
        return ArchiveTask::itemAttributes(location);
    }
};

struct stat lstatOf(const QString &path)
{
    struct stat info {};
    // lstat, so a link is examined itself and never its target.
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info;
}

void setTimes(const QString &path, time_t seconds)
{
    // The access time is set 100 seconds earlier than the modification time; only the latter is
    // checked.
    const timespec times[2] = {{seconds - 100, 0}, {seconds, 0}};
    ASSERT_EQ(
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

QString linkTarget(const QString &path)
{
    std::error_code error;
    // The error_code overload returns an empty path on failure, so a missing link compares as an
    // empty string.
    return QString::fromStdString(fs::read_symlink(QFile::encodeName(path).toStdString(), error));
}

mode_t umaskNow()
{
    // umask can only be read by setting it, so the old mask is put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

bool isLink(const QString &path)
{
    return S_ISLNK(lstatOf(path).st_mode);
}

class ArchiveFilesTest : public ApplicationFixture {
protected:
    void SetUp() override
    {
        ApplicationFixture::SetUp();
        task = std::make_shared<TestArchiveTask>(makeApplication());
        // Every update is counted, but a text is kept only when it differs from the previous one,
        // so texts lists the distinct steps in order.
        task->observeDidUpdate(nullptr, [this](const TaskPtr &updated) {
            ++updates;
            if (auto text = updated->localisedDetailDescription();
                text && (texts.isEmpty() || texts.last() != *text))
                texts << *text;
        });
    }

    // The data container below "data", gathered as an export does.
    GatheredItems gatherData(const QString &progress = "Gathering (%@)")
    {
        GatheredItems gathered;
        // An empty result for a missing folder, as the last check of the gathering test shows.
        const auto folder = ArchiveTask::openFolder(nativePath(path("data")));
        EXPECT_TRUE(folder);
        if (folder)
            task->gatherFiles(gathered, gathered.addRoot(folder, "AppData"),
                              ArchiveTask::exportedNames("AppData"), progress);
        return gathered;
    }
    // Where an entry of the data container goes in the archive.
    ItemLocation archived(const QString &relative) const
    {
        // The archive root and the entry's relative path, kept apart as the copy needs them.
        return ItemLocation(nativePath(path("Foo.xcappdata/AppData")), nativePath(relative));
    }
    // Copies the entry of `items` (gathered first when there are none) that
    // lies at `relative`.
    void copy(const QString &relative)
    {
        // Gathered once and reused, so later changes to the source are not seen by the list.
        if (items.empty())
            items = gatherData();
        // Copies the first entry whose shown path matches exactly; folders only match with a
        // trailing slash.
        for (GatheredItems::Index entry = 0; entry < items.size(); ++entry)
            if (items.shownPath(entry) == relative)
                return task->copyEntry(items, entry, archived(relative));
        // Reached when no entry matched, for example a folder path given without its trailing
        // slash.
        ADD_FAILURE() << "nothing gathered at " << relative.toStdString();
    }

    std::shared_ptr<TestArchiveTask> task;
    GatheredItems items;
    int updates = 0;
    QStringList texts;
};

std::set<QString> relativePaths(const GatheredItems &items)
{
    std::set<QString> paths;
    // Keyed as container identifier, colon, shown path, so entries of different roots with the
    // same path stay apart.
    for (GatheredItems::Index entry = 0; entry < items.size(); ++entry)
        paths.insert(items.rootOf(entry).containerIdentifier + ":" + items.shownPath(entry));
    return paths;
}

} // namespace

TEST_F(ArchiveFilesTest, GatheringSkipsMetadataAtAnyDepthAndCountsEachEntry)
{
    for (const char *file :
         {"data/Library/Preferences/x.plist", "data/Library/.DS_Store", "data/Documents/a.txt",
          "data/Documents/deep/.com.apple.mobile_container_manager.metadata.plist",
          "data/.com.apple.mobile_container_manager.metadata.plist", "data/tmp/t",
          "data/SystemData/s"})
        ASSERT_TRUE(writeFile(path(file), "x"));

    // The tmp and SystemData folders and both metadata files are left out; Documents/deep/ is kept
    // although its only file is skipped.
    const auto files = gatherData();
    EXPECT_EQ(relativePaths(files),
              std::set<QString>({"AppData:Library/", "AppData:Library/Preferences/",
                                 "AppData:Library/Preferences/x.plist", "AppData:Documents/",
                                 "AppData:Documents/a.txt", "AppData:Documents/deep/"}));
    // A folder comes before what it holds.
    for (GatheredItems::Index i = 0; i < files.size(); ++i)
        for (GatheredItems::Index j = 0; j < i; ++j)
            EXPECT_FALSE(files.shownPath(j).startsWith(files.shownPath(i)) &&
                         files[i].kind == GatheredItems::Kind::folder);
    // Six entries: three folders and two files below Library and Documents, plus Documents/deep/.
    EXPECT_EQ(task->totalCount(), 6);
    // One update for each entry says both its count and its text.
    EXPECT_EQ(updates, 6);
    // The placeholder %@ is replaced by the running count, one text per entry.
    EXPECT_EQ(texts, QStringList({"Gathering (1)", "Gathering (2)", "Gathering (3)",
                                  "Gathering (4)", "Gathering (5)", "Gathering (6)"}));

    // In an archive only what lies inside the container folders counts.
    for (const char *file :
         {"Foo.xcappdata/AppDataInfo.plist", "Foo.xcappdata/AppData/Library/x",
          "Foo.xcappdata/group.a/y", "Foo.xcappdata/.DS_Store", "Foo.xcappdata/other/z"})
        ASSERT_TRUE(writeFile(path(file), "x"));
    const auto archive = ArchiveTask::openFolder(nativePath(path("Foo.xcappdata")));
    ASSERT_TRUE(archive);
    GatheredItems archived;
    // Roots are added only for container folders of the archive, so the info file, the stray file
    // and the unknown folder are not walked.
    ArchiveTask::addArchiveRoots(archived, *archive);
    for (GatheredItems::Index root = 0; root < archived.roots().size(); ++root)
        task->gatherFiles(archived, root, {}, "%@");
    EXPECT_EQ(relativePaths(archived),
              std::set<QString>({"AppData:Library/", "AppData:Library/x", "group.a:y"}));
    // The same task keeps counting: 6 from the first walk plus 3 from the archive makes 9.
    EXPECT_EQ(task->totalCount(), 9);

    // A folder that is not there gives nothing to walk.
    EXPECT_FALSE(ArchiveTask::openFolder(nativePath(path("missing"))));
}

TEST_F(ArchiveFilesTest, CountsAreShownWithTheLocalesDigitGrouping)
{
    for (int i = 0; i < 1234; ++i)
        ASSERT_TRUE(writeFile(path("data/Documents/f" + QString::number(i)), {}));
    const QLocale previous;
    QLocale::setDefault(QLocale("en_US"));
    // 1234 files plus the Documents/ folder give 1235 entries, shown with a comma group separator.
    const auto files = gatherData("Gathering files for export (%@)…");
    // Restored right after gathering, before any assertion can return early.
    QLocale::setDefault(previous);
    EXPECT_EQ(files.size(), 1235u);
    EXPECT_TRUE(texts.contains("Gathering files for export (1,234)…"));
    EXPECT_EQ(texts.last(), "Gathering files for export (1,235)…");
}

TEST_F(ArchiveFilesTest, ACancelStopsTheWalk)
{
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(writeFile(path("data/Documents/f" + QString::number(i)), {}));
    task->observeDidUpdate(nullptr, [](const TaskPtr &updated) {
        // Cancels once, when the third entry has been counted; the walk then adds nothing more.
        if (updated->totalCount() == 3 && !updated->isCancelled())
            updated->cancel();
    });
    EXPECT_EQ(gatherData().size(), 3u);
    EXPECT_EQ(task->totalCount(), 3);
}

TEST_F(ArchiveFilesTest, CopiesKeepPermissionsAndTimes)
{
    ASSERT_TRUE(QDir().mkpath(path("data/Library/Preferences")));
    ASSERT_EQ(::chmod(QFile::encodeName(path("data/Library")).constData(), 0750), 0);
    setTimes(path("data/Library"), kPast);
    // Over 3 MiB, with a pattern of period 251, so a block copied to the wrong offset changes the
    // bytes compared.
    QByteArray content(3 * 1024 * 1024 + 17, '\0');
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i * 7 % 251);
    ASSERT_TRUE(writeFile(path("data/Library/Preferences/x.plist"), content));
    ASSERT_EQ(
        ::chmod(QFile::encodeName(path("data/Library/Preferences/x.plist")).constData(), 0640), 0);
    setTimes(path("data/Library/Preferences/x.plist"), kPast + 60);
    ASSERT_EQ(::chmod(QFile::encodeName(path("data/Library/Preferences")).constData(), 0700), 0);
    setTimes(path("data/Library/Preferences"), kPast + 30);

    // A file's folder gets the source folder's attributes; folders get theirs
    // once what goes inside is there, so that their times stay too.
    copy("Library/");
    copy("Library/Preferences/x.plist");
    task->applyFolderAttributes();
    auto info = lstatOf(path("Foo.xcappdata/AppData/Library"));
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0750u);
    EXPECT_EQ(info.st_mtim.tv_sec, kPast);
    EXPECT_EQ(readFile(path("Foo.xcappdata/AppData/Library/Preferences/x.plist")), content);
    info = lstatOf(path("Foo.xcappdata/AppData/Library/Preferences/x.plist"));
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(info.st_mtim.tv_sec, kPast + 60);
    info = lstatOf(path("Foo.xcappdata/AppData/Library/Preferences"));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_mtim.tv_sec, kPast + 30);
    // The missing folder above them keeps the default mode, not the first
    // entry's.
    EXPECT_EQ(lstatOf(path("Foo.xcappdata/AppData")).st_mode & 07777, 0777u & ~umaskNow());

    // An existing folder is fine; an existing file is not replaced.
    EXPECT_NO_THROW(copy("Library/"));
    // A second copy of an existing file throws file_exists, and the earlier copy is left as it
    // was.
    try {
        copy("Library/Preferences/x.plist");
        ADD_FAILURE() << "an existing file was overwritten";
    } catch (const fs::filesystem_error &error) {
        EXPECT_EQ(error.code(), std::errc::file_exists);
    }
    EXPECT_EQ(readFile(path("Foo.xcappdata/AppData/Library/Preferences/x.plist")), content);
}

TEST_F(ArchiveFilesTest, OnlyAFoldersOwnAttributesAreRequired)
{
    ASSERT_TRUE(writeFile(path("data/Documents/a.txt"), "hello"));
    // Reading the folder's attributes fails, yet a file inside it is still copied.
    task->unreadable = {path("data/Documents")};
    copy("Documents/a.txt");
    EXPECT_EQ(readFile(path("Foo.xcappdata/AppData/Documents/a.txt")), "hello");

    // Copying the folder entry itself needs those attributes, so it throws.
    EXPECT_THROW(copy("Documents/"), fs::filesystem_error);
}

TEST_F(ArchiveFilesTest, AVanishedSourceIsPassedOver)
{
    ASSERT_TRUE(writeFile(path("data/Documents/gone.txt"), "x"));
    ASSERT_TRUE(writeFile(path("data/Documents/gone/deeper.txt"), "x"));
    items = gatherData();
    ASSERT_TRUE(QFile::remove(path("data/Documents/gone.txt")));
    ASSERT_TRUE(QDir(path("data/Documents/gone")).removeRecursively());
    // A file removed after gathering is skipped without an error, and so is one whose parent
    // folder has gone.
    EXPECT_NO_THROW(copy("Documents/gone.txt"));
    EXPECT_FALSE(QFileInfo::exists(path("Foo.xcappdata/AppData/Documents/gone.txt")));
    EXPECT_NO_THROW(copy("Documents/gone/deeper.txt"));
    EXPECT_FALSE(QFileInfo::exists(path("Foo.xcappdata/AppData/Documents/gone/deeper.txt")));
}

TEST_F(ArchiveFilesTest, LinksAreCopiedAsLinksAndNeverFollowed)
{
    ASSERT_TRUE(writeFile(path("outside/secret.txt"), "secret"));
    ASSERT_TRUE(QDir().mkpath(path("data/Documents")));
    ASSERT_TRUE(makeLink("/etc/hostname", path("data/Documents/host")));
    ASSERT_TRUE(makeLink("../../outside", path("data/Documents/folder")));
    // A pipe would hang whoever opened it to read.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("outside/pipe")).constData(), 0600), 0);
    ASSERT_TRUE(makeLink(path("outside/pipe"), path("data/Documents/pipe")));

    items = gatherData();
    EXPECT_EQ(relativePaths(items),
              std::set<QString>({"AppData:Documents/", "AppData:Documents/host",
                                 "AppData:Documents/folder", "AppData:Documents/pipe"}));
    // Only Documents/ is a folder; links, even those to a folder or to a pipe, are gathered as
    // non-folders.
    for (GatheredItems::Index entry = 0; entry < items.size(); ++entry) {
        EXPECT_EQ(items[entry].kind == GatheredItems::Kind::folder,
                  items.shownPath(entry) == "Documents/");
        copy(items.shownPath(entry));
    }
    EXPECT_TRUE(isLink(path("Foo.xcappdata/AppData/Documents/host")));
    // Each link is recreated with its target text unchanged, relative or absolute.
    EXPECT_EQ(linkTarget(path("Foo.xcappdata/AppData/Documents/host")), "/etc/hostname");
    EXPECT_EQ(linkTarget(path("Foo.xcappdata/AppData/Documents/folder")), "../../outside");
    EXPECT_EQ(linkTarget(path("Foo.xcappdata/AppData/Documents/pipe")), path("outside/pipe"));
    // The file outside the container is left as it was.
    EXPECT_EQ(lstatOf(path("outside/secret.txt")).st_size, 6);
}

TEST_F(ArchiveFilesTest, NothingIsWrittenOrReadThroughALinkBelowTheFolders)
{
    ASSERT_TRUE(writeFile(path("data/Library/Preferences/x.plist"), "prefs"));
    ASSERT_TRUE(writeFile(path("data/Documents/a.txt"), "hello"));
    ASSERT_TRUE(QDir().mkpath(path("outside")));
    ASSERT_TRUE(QDir().mkpath(path("Foo.xcappdata/AppData")));
    // The archive's Library is a link to a folder outside it.
    ASSERT_TRUE(makeLink(path("outside"), path("Foo.xcappdata/AppData/Library")));
    items = gatherData();

    try {
        copy("Library/Preferences/x.plist");
        ADD_FAILURE() << "the copy went through a linked folder";
    } catch (const fs::filesystem_error &error) {
        // The copy refuses to pass through the linked folder and fails with
        // too_many_symbolic_link_levels.
        EXPECT_EQ(error.code(), std::errc::too_many_symbolic_link_levels);
    }
    EXPECT_THROW(copy("Library/"), fs::filesystem_error);
    // Nothing was written through the link.
    EXPECT_TRUE(QDir(path("outside")).isEmpty());

    // A link where the file goes is an existing item, and is left alone.
    ASSERT_TRUE(writeFile(path("outside/target"), "keep"));
    ASSERT_TRUE(QDir().mkpath(path("Foo.xcappdata/AppData/Documents")));
    ASSERT_TRUE(makeLink(path("outside/target"), path("Foo.xcappdata/AppData/Documents/a.txt")));
    // A link where the file would go is an existing item: the copy throws and the link's target
    // keeps its content.
    EXPECT_THROW(copy("Documents/a.txt"), fs::filesystem_error);
    EXPECT_EQ(readFile(path("outside/target")), "keep");

    // A source folder swapped for a link since it was gathered is not read:
    // what was gathered is gone.
    ASSERT_TRUE(writeFile(path("elsewhere/a.txt"), "not mine"));
    ASSERT_TRUE(QDir(path("data/Documents")).removeRecursively());
    ASSERT_TRUE(makeLink(path("elsewhere"), path("data/Documents")));
    ASSERT_TRUE(QFile::remove(path("Foo.xcappdata/AppData/Documents/a.txt")));
    // Its folder is opened again, as after the end of the copying.
    task->applyFolderAttributes();
    // The source folder is now a link, so the gathered file counts as gone and is skipped, and
    // nothing from the link target is copied.
    EXPECT_NO_THROW(copy("Documents/a.txt"));
    EXPECT_FALSE(QFileInfo::exists(path("Foo.xcappdata/AppData/Documents/a.txt")));
}

// A copy keeps the folders it went through open for the next entries: a
// folder swapped for a link meanwhile, on either side, still leads nowhere
// else.
TEST_F(ArchiveFilesTest, AFolderSwappedForALinkBetweenEntriesIsNotFollowed)
{
    for (const char *file : {"a.txt", "b.txt", "c.txt"})
        ASSERT_TRUE(writeFile(path("data/Documents/") + file, "mine"));
    ASSERT_TRUE(writeFile(path("elsewhere/c.txt"), "not mine"));
    ASSERT_TRUE(QDir().mkpath(path("outside")));
    copy("Documents/");
    copy("Documents/a.txt");

    // Moves the folder aside and puts a link to another folder in its place.
    const auto swap = [&](const QString &folder, const QString &target) {
        ASSERT_EQ(::rename(nativeOf(folder).c_str(), nativeOf(folder + ".moved").c_str()), 0);
        ASSERT_TRUE(makeLink(target, folder));
    };
    // The destination folder becomes a link after a file was already copied into it; the next copy
    // may fail, but it must not write into the link's target.
    swap(path("Foo.xcappdata/AppData/Documents"), path("outside"));
    try {
        copy("Documents/b.txt");
    } catch (const fs::filesystem_error &) {
    }
    EXPECT_TRUE(QDir(path("outside")).isEmpty());

    // The same for the source side: the copy must not read the file that the link leads to.
    swap(path("data/Documents"), path("elsewhere"));
    try {
        copy("Documents/c.txt");
    } catch (const fs::filesystem_error &) {
    }
    // Neither the moved destination folder nor the outside folder may hold the file read through
    // the link.
    for (const QString &copied :
         {path("Foo.xcappdata/AppData/Documents.moved/c.txt"), path("outside/c.txt")})
        EXPECT_NE(readFile(copied), "not mine") << copied.toStdString();
}

// A plain path is split as a string, any other one component by component:
// both give the same folder and item.
TEST(ItemLocation, AnEntryIsSplitBelowTheFolderItsPathEndsIn)
{
    struct Case {
        const char *path;
        const char *relative;
        const char *root;
        const char *item;
    };
    // When the relative path is a trailing part of the normalized path, the root is what comes
    // before it; otherwise, as with Other/a.txt or an empty relative path, the root is the item's
    // own parent folder.
    const Case cases[] = {
        {"/r/Documents/a.txt", "Documents/a.txt", "/r", "/r/Documents/a.txt"},
        {"/r/Documents/", "Documents/", "/r", "/r/Documents"},
        {"/r//Documents/a.txt", "Documents/a.txt", "/r", "/r/Documents/a.txt"},
        {"/r/./x/../Documents/a.txt", "Documents/a.txt", "/r", "/r/Documents/a.txt"},
        {"/r/Documents/a.txt", "Other/a.txt", "/r/Documents", "/r/Documents/a.txt"},
        {"/Documents/a.txt", "Documents/a.txt", "/", "/Documents/a.txt"},
        {"/r/a", "", "/r", "/r/a"},
    };
    for (const Case &c : cases) {
        const ItemLocation location = ItemLocation::below(c.path, c.relative);
        EXPECT_EQ(location.root(), c.root) << c.path << " " << c.relative;
        EXPECT_EQ(location.path(), c.item) << c.path << " " << c.relative;
        // For these paths the native form is the same string as the item path.
        EXPECT_EQ(location.native(), c.item) << c.path;
    }
}

TEST_F(ArchiveFilesTest, RevealShowsTheArchiveInItsFolderOnceInspectable)
{
    auto workspace = std::make_shared<RecordingWorkspace>();
    Workspace::setShared(workspace);
    // Reveal does nothing without a URL, nor with one while the task cannot be inspected yet.
    task->reveal();
    task->setUrl(QUrl::fromLocalFile(path("Foo.xcappdata/")));
    task->reveal();
    EXPECT_TRUE(workspace->requests.empty());

    task->setCanInspect(true);
    task->reveal();
    // Cleared before the checks, so a failing check does not leave the recording workspace shared.
    Workspace::setShared(nullptr);
    // One request, for the archive path without its trailing slash.
    EXPECT_EQ(workspace->requests,
              std::vector<RecordingWorkspace::Request>({{"revealFile", path("Foo.xcappdata")}}));
    EXPECT_EQ(task->localizedDescription(), "Foo v1.2 (34) - iPhone 15 - 17.2");
}

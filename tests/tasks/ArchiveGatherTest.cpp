/*
 * Tests that export and import tasks copy what they gathered through open folder descriptors, even
 * while other code moves, swaps or changes folders mid-task, and that gathered folders can be
 * reached again at any depth. treeOf renders a folder as sorted text lines: path and octal mode,
 * plus, for anything but a folder, its time and an MD5 of its content or link target, so whole
 * trees compare as strings. The fixture lays out container files per variant. Interfered wraps a
 * task so that test hooks run at each reported step and before the first copy. Each test renders
 * the trees, runs a task with interference, then compares the renderings and the task's last text.
 */
#include "TaskTestSupport.h"
#include "platform/desktop/AlertPresenter.h"
#include "tasks/ExportTask.h"
#include "tasks/ImportTask.h"
#include "tasks/ItemMoves.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using namespace corvane;
using namespace corvane::test;

namespace {

namespace fs = std::filesystem;
using Step = ArchiveTask::Step;

// The lines snapshot() gives for the items below the folder `folder` opened
// already, walked through descriptors, so that no depth is out of reach.
void listTree(int folder, const std::string &relative, std::vector<std::string> &lines)
{
    // Each name is stat'ed relative to `folder` without following links, so a link is listed as
    // itself and never walked; a name that can no longer be stat'ed is skipped.
    for (const std::string &name : namesIn(folder, relative)) {
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const std::string path = relative + '/' + name;
        // The mode is written in octal, e.g. a regular file with permissions 0644 gives "100644".
        std::string line = path + ' ' + QString::number(info.st_mode, 8).toStdString();
        // Folder lines carry only path and mode. The folder is then walked through a descriptor
        // opened from its parent, and one that cannot be opened is listed without its contents.
        if (S_ISDIR(info.st_mode)) {
            lines.push_back(line);
            const Descriptor inside(openFolderAt(folder, name));
            if (inside.get() >= 0)
                listTree(inside.get(), path, lines);
            continue;
        }
        QCryptographicHash content(QCryptographicHash::Md5);
        if (S_ISLNK(info.st_mode)) {
            // readlinkat fills at most PATH_MAX bytes; on failure it returns -1, and then nothing
            // is hashed.
            std::string target(PATH_MAX, '\0');
            const ssize_t length = ::readlinkat(folder, name.c_str(), target.data(), target.size());
            content.addData(QByteArrayView(target.data(), length > 0 ? length : 0));
        } else if (S_ISREG(info.st_mode)) {
            // O_NOFOLLOW and O_NONBLOCK keep a link or FIFO that took the file's place since the
            // stat from being followed or blocking the open; if the open fails, the hash covers no
            // bytes.
            const Descriptor file(
                ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            char buffer[1 << 14];
            for (ssize_t got;
                 file.get() >= 0 && (got = ::read(file.get(), buffer, sizeof buffer)) > 0;)
                content.addData(QByteArrayView(buffer, got));
        }
        // Seconds and nanoseconds, then the hex digest, e.g. "/Documents/a.txt 100644 1600000000.0
        // <hex>"; paths start with '/' because the walk starts from "".
        line += QString(" %1.%2 %3")
                    .arg(info.st_mtim.tv_sec)
                    .arg(info.st_mtim.tv_nsec)
                    .arg(content.result().toHex())
                    .toStdString();
        lines.push_back(line);
    }
}

// The whole tree as one string; a root that cannot be opened renders as an empty string.
std::string treeOf(const QString &root)
{
    std::vector<std::string> lines;
    const Descriptor folder(openFolderAt(AT_FDCWD, nativeOf(root)));
    if (folder.get() >= 0)
        listTree(folder.get(), "", lines);
    // Sorting makes the rendering independent of the order the folder lists its entries in.
    std::sort(lines.begin(), lines.end());
    std::string joined;
    for (const std::string &line : lines)
        joined += (joined.empty() ? "" : "\n") + line;
    return joined;
}

// The lines of the tree whose paths begin with one of the prefixes.
std::string linesBelow(const std::string &tree, const QStringList &prefixes)
{
    QStringList kept;
    for (const QString &line : QString::fromStdString(tree).split('\n'))
        if (std::ranges::any_of(prefixes, [&](const QString &prefix) {
                // The prefix must be followed by the space before the mode or by '/', so
                // "/Library" keeps "/Library 40755" and "/Library/Preferences/x.plist …" but not a
                // sibling such as "/Library2".
                return line.startsWith(prefix + ' ') || line.startsWith(prefix + '/');
            }))
            kept << line;
    return kept.join('\n').toStdString();
}

// A task that another program acts beside: `atStep` at each step of its
// body, `atFirstCopy` just before its first copy.
template <class Base> class Interfered : public Base {
public:
    using Base::Base;
    // Runs after `steps` is incremented, so the hook sees steps == 1 at the first step.
    std::function<void(Step)> atStep;
    std::function<void()> atFirstCopy;
    int steps = 0;

protected:
    void reached(Step step) override
    {
        ++steps;
        if (atStep)
            atStep(step);
    }
    void copyEntry(const GatheredItems &items, GatheredItems::Index entry,
                   const ItemLocation &destination) override
    {
        // std::exchange clears the hook before calling it, so it runs for the first copied entry
        // only.
        if (const auto first = std::exchange(atFirstCopy, nullptr))
            first();
        // The copy itself always goes to the base task, after any hook.
        Base::copyEntry(items, entry, destination);
    }
};

// Tasks of an application with a data container and one group, run on the
// test's own thread.
class ArchiveGatherTest : public ApplicationFixture {
protected:
    void SetUp() override
    {
        ApplicationFixture::SetUp();
        // The data container is cached on the application as "AppData" at the simulator container
        // path that data() also returns. Alerts go to a recording presenter until TearDown resets
        // it to null.
        application = makeApplication("com.example.foo", {"group.a"});
        application->setCachedDataContainer(
            std::make_shared<Container>("com.example.foo", "AppData", QUrl::fromLocalFile(data())));
        AlertPresenter::setShared(std::make_shared<RecordingAlertPresenter>());
    }
    // Trees too deep for a path are removed through descriptors.
    void TearDown() override
    {
        // Background work is awaited first, so nothing still runs while the test folder is
        // removed.
        EXPECT_TRUE(waitForBackgroundWork());
        AlertPresenter::setShared(nullptr);
        removeTree(nativeOf(m_dir.path()));
        ApplicationFixture::TearDown();
    }

    QString data(const QString &relative = {}) const
    {
        // With the default empty argument, cleanPath drops the trailing '/', so data() names the
        // container itself.
        return QDir::cleanPath(
            simulatorContainer(SystemPaths::current().coreSimulatorDevices(), false) + "/" +
            relative);
    }
    QString group(const QString &relative = {}) const
    {
        return QDir::cleanPath(groupFolder("group.a") + "/" + relative);
    }
    QString archive(const QString &relative = {}) const
    {
        return QDir::cleanPath(path("Foo.xcappdata/" + relative));
    }

    // The containers' files, each variant different in every file.
    void layOut(int variant)
    {
        // Only the folders written below are removed, so the containers themselves survive between
        // variants.
        for (const QString &folder :
             {data("Library"), data("Documents"), data("tmp"), group("Library"), group("Shared")})
            removeTree(nativeOf(folder));
        for (const char *file :
             {"Library/Preferences/x.plist", "Documents/a.txt", "Documents/sub/b.txt"})
            put(data(file), variant);
        // What no import replaces stays the same.
        put(data("tmp/t"), 0);
        for (const char *file : {"Library/g.plist", "Shared/s.db"})
            put(group(file), variant);
    }
    static void put(const QString &file, int variant)
    {
        // The content names the file's path and variant, and the time set is 1600000000 + variant,
        // so variant 1 differs from variant 0 in every line put writes.
        ASSERT_TRUE(writeFile(file, QString("%1 %2").arg(file).arg(variant).toUtf8()));
        setTime(file, 1600000000 + variant);
    }

    std::string containers() const
    {
        // Both containers whole, tmp included, under labels that keep data and group lines apart.
        return "data:\n" + treeOf(data()) + "\ngroup:\n" + treeOf(group());
    }
    // What an export of the containers holds, and what an archive holds.
    std::string exportable() const
    {
        // Only /Library and /Documents of the data container go into an export, so tmp is filtered
        // out here; the group container is taken whole.
        return "data:\n" + linesBelow(treeOf(data()), {"/Library", "/Documents"}) + "\ngroup:\n" +
               treeOf(group());
    }
    static std::string archived(const QString &archive)
    {
        // The archive keeps the data container under AppData and the group under group.a, so its
        // rendering compares directly with exportable().
        return "data:\n" + treeOf(archive + "/AppData") + "\ngroup:\n" +
               treeOf(archive + "/group.a");
    }
    // Nothing is left beside the containers or the archive, nor in the
    // journal.
    void expectNothingLeft() const
    {
        // Hidden entries are checked beside each container's parent folder and in the test folder,
        // where a task's hidden work would be left.
        EXPECT_EQ(hiddenEntries(QFileInfo(data()).path()), QStringList());
        EXPECT_EQ(hiddenEntries(QFileInfo(group()).path()), QStringList());
        EXPECT_EQ(hiddenEntries(m_dir.path()), QStringList());
        EXPECT_TRUE(TaskJournal::current().entries().empty());
    }

    // The task's last text.
    template <class T> QString run(T &task, const QString &archive)
    {
        // The returned text is empty when the task has no detail description.
        task.run(ArchiveTask::containersOf(*application), QUrl::fromLocalFile(archive));
        return task.localisedDetailDescription().value_or("");
    }
    QString exportTo(const QString &archive)
    {
        ExportTask task(application);
        return run(task, archive);
    }
    QString importFrom(const QString &archive)
    {
        ImportTask task(application);
        return run(task, archive);
    }

    ApplicationPtr application;
};

} // namespace

// Whatever another program moves while a task gathers (the archive, a
// container, a container swapped for a link to a folder that looks the
// same), the task reads what it opened: an import refuses and changes
// nothing, or completes with every file; an export holds every file, and
// nothing of the folder the link leads to.
TEST_F(ArchiveGatherTest, AFolderMovedOrSwappedWhileGatheredChangesNothingCopied)
{
    // This undisturbed export makes the reference archive; every import case reads it, and every
    // run checks it is unchanged.
    layOut(0);
    const std::string original = containers();
    const std::string wanted = exportable();
    ASSERT_EQ(exportTo(archive()), "Data export completed.");
    ASSERT_EQ(archived(archive()), wanted);
    // lookalike has the containers' layout plus only.txt, all reading "outside". Its rendering is
    // compared after every run, and only.txt would appear in an export that read through a link to
    // it.
    const QString lookalike = path("lookalike");
    for (const char *file : {"Library/Preferences/x.plist", "Documents/a.txt", "Documents/only.txt",
                             "Library/g.plist", "Shared/s.db"})
        ASSERT_TRUE(writeFile(lookalike + "/" + file, "outside"));
    const std::string outside = treeOf(lookalike);

    // `link`: the moved folder's place is taken by a link to lookalike. `exports`: the case also
    // runs for exports; moving the archive matters only to imports, which read it.
    const struct {
        const char *name;
        QString folder;
        bool link;
        bool exports;
    } moves[] = {
        {"the archive moved away and back", archive(), false, false},
        {"the data container moved away and back", data(), false, true},
        {"the data container swapped for a link", data(), true, true},
        {"the group container swapped for a link", group(), true, true},
    };
    const QString exported = path("Out.xcappdata");
    for (const bool importing : {false, true}) {
        for (const auto &move : moves) {
            if (!importing && !move.exports)
                continue;
            // Moved at each step in turn, until the body has no step left.
            for (int at = 1;; ++at) {
                SCOPED_TRACE(QString("%1 %2 at step %3")
                                 .arg(importing ? "import:" : "export:", move.name)
                                 .arg(at)
                                 .toStdString());
                // Imports start from variant 1, so a completed import shows as the containers
                // returning to `original`.
                layOut(importing ? 1 : 0);
                const std::string before = containers();
                const std::string folder = nativeOf(move.folder), away = folder + ".away";
                bool moved = false;
                const auto moveAway = [&] {
                    ASSERT_EQ(::rename(folder.c_str(), away.c_str()), 0);
                    ASSERT_TRUE(!move.link || makeLink(lookalike, move.folder));
                    moved = true;
                };
                // Does nothing unless the folder is away, so calling it at later steps, at the
                // first copy and after the run is harmless.
                const auto moveBack = [&] {
                    if (!std::exchange(moved, false))
                        return;
                    ASSERT_TRUE(!move.link || ::unlink(folder.c_str()) == 0);
                    ASSERT_EQ(::rename(away.c_str(), folder.c_str()), 0);
                };
                const auto interfere = [&](auto &task) {
                    // The folder is away only from step `at` until the next step or the first
                    // copy, whichever comes first.
                    task.atStep = [&](Step) {
                        if (task.steps == at)
                            moveAway();
                        else
                            moveBack();
                    };
                    task.atFirstCopy = moveBack;
                };
                QString text;
                int steps = 0;
                if (importing) {
                    Interfered<ImportTask> task(application);
                    interfere(task);
                    text = run(task, archive());
                    steps = task.steps;
                } else {
                    Interfered<ExportTask> task(application);
                    interfere(task);
                    text = run(task, exported);
                    steps = task.steps;
                }
                // Puts the folder back if the task ended while it was away.
                moveBack();
                // Fewer steps than `at` means every step has had its turn.
                if (steps < at)
                    break;

                // A completed import must restore the original exactly; a refused one must leave
                // the containers exactly as before.
                if (importing && text.startsWith("Data import completed")) {
                    EXPECT_EQ(text, "Data import completed.");
                    EXPECT_EQ(containers(), original);
                } else if (importing) {
                    EXPECT_EQ(containers(), before) << text.toStdString();
                } else if (text == "Data export completed.") {
                    EXPECT_EQ(archived(exported), wanted);
                } else {
                    // An export that completes with a note must still hold every line of `wanted`.
                    EXPECT_TRUE(text.startsWith("Data export completed;")) << text.toStdString();
                    EXPECT_TRUE(holdsAll(wanted, archived(exported)));
                }
                // The link's target and the reference archive stay untouched in every case.
                EXPECT_EQ(treeOf(lookalike), outside);
                EXPECT_EQ(archived(archive()), wanted);
                expectNothingLeft();
            }
        }
    }
}

// What vanishes or changes between the gathering and the copy: an export
// counts it in its row, a folder with all it held; an import stops, names
// it, and puts everything back.
TEST_F(ArchiveGatherTest, WhatIsGoneOrChangedSinceTheGatheringIsCountedOrFailsTheImport)
{
    enum class Change { removed, madeFolder, madeLink, replacedFolder };
    const QString failed =
        "Data import failed. %1 could not be copied: the archive is no longer what was checked.";
    // Removing Documents/sub counts the folder and its b.txt, so two files; replacedFolder counts
    // only the b.txt that changed.
    const struct {
        bool import;
        const char *item;
        Change change;
        QString text;
    } cases[] = {
        {false, "Documents/a.txt", Change::removed,
         "Data export completed; 1 file vanished while copying and was not copied."},
        {false, "Documents/sub", Change::removed,
         "Data export completed; 2 files vanished while copying and were not copied."},
        {false, "Documents/a.txt", Change::madeFolder,
         "Data export completed; 1 file vanished while copying and was not copied."},
        {false, "Documents/sub", Change::replacedFolder,
         "Data export completed; 1 file vanished while copying and was not copied."},
        {true, "Documents/a.txt", Change::removed, failed.arg("Documents/a.txt")},
        {true, "Documents/sub", Change::removed, failed.arg("Documents/sub")},
        {true, "Documents/a.txt", Change::madeLink, failed.arg("Documents/a.txt")},
        {true, "Documents/sub", Change::replacedFolder, failed.arg("Documents/sub/b.txt")},
    };
    const QString exported = path("Out.xcappdata");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " " + c.item);
        layOut(0);
        ASSERT_EQ(exportTo(archive()), "Data export completed.");
        if (c.import)
            layOut(1);
        const std::string before = containers();
        // An import changes the item in the archive it reads; an export changes it in the data
        // container.
        const QString item = c.import ? archive("AppData/" + QString(c.item)) : data(c.item);
        // Acts only at Step::gathered, between the gathering and the copying.
        const auto change = [&](Step step) {
            if (step != Step::gathered)
                return;
            // Every change starts from nothing at the item's path.
            removeTree(nativeOf(item));
            switch (c.change) {
            case Change::removed: break;
            case Change::madeFolder: ASSERT_TRUE(QDir().mkpath(item)); break;
            case Change::madeLink: ASSERT_TRUE(makeLink("/etc/hostname", item)); break;
            case Change::replacedFolder:
                ASSERT_TRUE(writeFile(item + "/b.txt", "another folder's"));
                break;
            }
        };
        QString text;
        if (c.import) {
            Interfered<ImportTask> task(application);
            task.atStep = change;
            text = run(task, archive());
            // A failed import leaves the containers at variant 1, as they were before it.
            EXPECT_EQ(containers(), before);
        } else {
            Interfered<ExportTask> task(application);
            task.atStep = change;
            text = run(task, exported);
            // The archive must hold the containers as they now are; the changed item, or the new
            // b.txt, must not be in it.
            EXPECT_TRUE(holdsAll(exportable(), archived(exported)));
            EXPECT_FALSE(QFileInfo::exists(exported + "/AppData/" + c.item +
                                           (c.change == Change::replacedFolder ? "/b.txt" : "")));
        }
        EXPECT_EQ(text, c.text);
        expectNothingLeft();
    }
}

// A walk by descriptor knows no path limit: a file far deeper than a path
// can name goes into an archive and comes back from it.
TEST_F(ArchiveGatherTest, ATreeDeeperThanAPathCanNameMakesTheRoundTrip)
{
    layOut(0);
    std::string relative;
    {
        Descriptor folder(openFolderAt(AT_FDCWD, nativeOf(data("Documents"))));
        ASSERT_GE(folder.get(), 0);
        // Levels 0–9 have 241-character names and 10–17 have 242: 4346 characters, plus 18 slashes
        // and "deep.txt", make 4372, more than Linux's PATH_MAX of 4096.
        for (int level = 0; level < 18; ++level) {
            const std::string name = std::to_string(level) + std::string(240, char('a' + level));
            ASSERT_EQ(::mkdirat(folder.get(), name.c_str(), 0750), 0);
            // Each level is opened from the one above, so no call is given the long path.
            folder = Descriptor(openFolderAt(folder.get(), name));
            ASSERT_GE(folder.get(), 0);
            relative += name + '/';
        }
        writeNewFileAt(folder.get(), "deep.txt", "at the bottom", "deep.txt");
        // "up" leads two levels back up; it is archived and rendered as a link, while following it
        // would walk into the tree again.
        ASSERT_EQ(::symlinkat("../..", folder.get(), "up"), 0);
        relative += "deep.txt";
    }
    ASSERT_GT(nativeOf(data("Documents/")).size() + relative.size(), size_t(PATH_MAX));
    const std::string original = containers();
    const std::string wanted = exportable();

    ASSERT_EQ(exportTo(archive()), "Data export completed.");
    EXPECT_EQ(archived(archive()), wanted);
    ASSERT_NE(wanted.find(relative), std::string::npos);

    // Documents is replaced by one unrelated file, which the import must drop while bringing back
    // the deep tree.
    removeTree(nativeOf(data("Documents")));
    ASSERT_TRUE(writeFile(data("Documents/other"), "other"));
    EXPECT_EQ(importFrom(archive()), "Data import completed.");
    EXPECT_EQ(containers(), original);
    expectNothingLeft();
}

// Folders are reached again from the root by their names, keeping a bounded
// number open however deep the tree, and never through what took a listed
// folder's place.
TEST(GatheredItems, FoldersAreReachedAgainAtAnyDepthAndNeverAnotherInTheirPlace)
{
    QTemporaryDir dir;
    const std::string root = nativeOf(dir.path());
    constexpr int depth = 60;
    std::string deepest = root;
    for (int level = 0; level < depth; ++level) {
        deepest += "/d" + std::to_string(level);
        ASSERT_EQ(::mkdir(deepest.c_str(), 0700), 0);
    }
    ASSERT_TRUE(writeFile(QFile::decodeName(QByteArray::fromStdString(deepest + "/file")), "x"));
    ASSERT_TRUE(writeFile(dir.filePath("d0/side/f"), "x"));

    GatheredItems items;
    const auto top = ArchiveTask::openFolder(root);
    ASSERT_TRUE(top);
    // The whole tree is gathered under a root named "AppData", with a callback that always returns
    // true.
    items.gather(items.addRoot(top, "AppData"), {}, [] { return true; });
    // A linear search by relative path; when nothing matches, it records a test failure and
    // returns none.
    const auto entryAt = [&](const std::string &relative) {
        for (GatheredItems::Index entry = 0; entry < items.size(); ++entry)
            if (items.relativePath(entry) == relative)
                return entry;
        ADD_FAILURE() << "nothing gathered at " << relative;
        return GatheredItems::none;
    };
    std::string below;
    for (int level = 0; level < depth; ++level)
        below += (level ? "/d" : "d") + std::to_string(level);
    const GatheredItems::Index bottom = entryAt(below), side = entryAt("d0/side");
    ASSERT_NE(bottom, GatheredItems::none);
    ASSERT_NE(side, GatheredItems::none);
    const std::string d5 = root + "/d0/d1/d2/d3/d4/d5";
    // Counts the entries in /proc/self/fd, measuring how many descriptors the process holds.
    const auto openDescriptors = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };

    // One Folders object serves every step, so each step sees what earlier steps left open.
    GatheredItems::Folders folders;
    const auto before = openDescriptors();
    const struct {
        const char *name;
        std::function<void()> change;
        GatheredItems::Index folder;
        bool reached;
    } steps[] = {
        {"the bottom", [] {}, bottom, true},
        {"a folder high above it, closed since", [] {}, side, true},
        {"the bottom again", [] {}, bottom, true},
        {"the folder high above it again", [] {}, side, true},
        {"the bottom, with a folder on its way put in another's place",
         [&] {
             // d5 is replaced by a new empty folder of the same name, so the bottom must not be
             // reached through it.
             ASSERT_EQ(::rename(d5.c_str(), (d5 + ".old").c_str()), 0);
             ASSERT_EQ(::mkdir(d5.c_str(), 0700), 0);
         },
         bottom, false},
        {"the bottom, with the folder back",
         [&] {
             ASSERT_EQ(::rmdir(d5.c_str()), 0);
             ASSERT_EQ(::rename((d5 + ".old").c_str(), d5.c_str()), 0);
         },
         bottom, true},
        {"the bottom while it is open, with a folder on its way moved away",
         [&] { ASSERT_EQ(::rename(d5.c_str(), (d5 + ".old").c_str()), 0); }, bottom, true},
        {"a folder swapped for a link to itself",
         [&] {
             ASSERT_EQ(::rename((root + "/d0/side").c_str(), (root + "/side.moved").c_str()), 0);
             ASSERT_EQ(::symlink("../side.moved", (root + "/d0/side").c_str()), 0);
         },
         side, false},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        const OpenFolderPtr folder = folders.open(items, 0, step.folder);
        EXPECT_EQ(bool(folder), step.reached);
        if (folder && step.folder == bottom)
            EXPECT_EQ(itemModeAt(folder->descriptor(), "file", "file") & S_IFMT, unsigned(S_IFREG));
        // With 60 levels, a bound of 40 extra descriptors shows that Folders cannot keep every
        // level open.
        EXPECT_LE(openDescriptors() - before, 40);
    }
}

/*
 * Tests the archive export and import tasks on a simulated device tree: the archive's layout and
 * progress texts, all-or-nothing replacement of an existing archive, a round trip, refusal of
 * archives that do not fit or that lie inside the application's data, turning away a task whose
 * containers another task holds, links in and around containers, a killed export, and a journal
 * that cannot be written, with recovery on a later start. Two tests start this same test binary
 * again as a child process. An environment variable, kChildRoot or kRival, tells the child which
 * work to do instead of the test body. cancelWhen and Gate watch task update notifications to
 * cancel or hold a task at a chosen point.
 */
#include "ArchiveTasksFixture.h"

using namespace corvane;
using namespace corvane::fixture;
using namespace corvane::test;

namespace {

// Set only in the child process started by the killed-export test. Its value is the temporary root
// that the child exports from and into.
const char *const kChildRoot = "CORVANE_TEST_KILLED_EXPORT_ROOT";
// "<bundle>\n<data container>\n<group container>\n<archive>\n<result file>":
// the process is another copy of the program importing that archive.
const char *const kRival = "CORVANE_TEST_RIVAL_IMPORT";

// Cancels the task once `condition` holds.
void cancelWhen(const TaskPtr &task, std::function<bool(const Task &)> condition)
{
    // The isCancelled check makes the cancel happen once, although the condition may still hold on
    // later updates.
    task->observeDidUpdate(nullptr, [condition = std::move(condition)](const TaskPtr &updated) {
        if (!updated->isCancelled() && condition(*updated))
            updated->cancel();
    });
}

// True when the task's total is `count` and its detail text starts with "Gathering". A missing
// description reads as "" and so never matches. gathering(task, 3) stops an export in its
// gathering phase, where no entry has been copied yet.
bool gathering(const Task &task, std::int64_t count)
{
    return task.totalCount() == count &&
           task.localisedDetailDescription().value_or("").startsWith("Gathering");
}

// Holds the first archive task of `application` that has copied one entry,
// until released.
class Gate {
public:
    // Watches didUpdate notifications from any sender. It acts only on an ArchiveTask of
    // `application` whose completed count is 1, that is, once its first entry is copied. The first
    // such update signals `reached` and then blocks the posting thread, and with it the task,
    // until release() is called or 60 seconds pass. This leaves the task mid-run while the test
    // starts a second one.
    explicit Gate(ApplicationPtr application)
        : m_token(observeNotification(
              Task::didUpdate, nullptr,
              [state = m_state, application](const Notification &, const ObjectPtr &object) {
                  // The cast is null for tasks that are not archive tasks and for other objects,
                  // so these pass straight through.
                  const auto task = std::dynamic_pointer_cast<ArchiveTask>(object);
                  // exchange(true) returns false only for the first update that matches, so the
                  // gate holds once and later updates run freely.
                  if (task && task->application() == application && task->completedCount() == 1 &&
                      !state->closed.exchange(true)) {
                      state->reached.signal();
                      // If nothing releases the gate, the wait times out after 60 seconds, records
                      // a failure and lets the task go on.
                      EXPECT_TRUE(state->released.wait(std::chrono::seconds(60)));
                  }
              }))
    {
    }
    ~Gate()
    {
        // Releasing before invalidating means a task still held is not left waiting out its 60
        // seconds after the test is done with it.
        release();
        m_token->invalidate();
    }
    // Returns false if no task reached its first copied entry within 60 seconds.
    bool reached() { return m_state->reached.wait(std::chrono::seconds(60)); }
    void release() { m_state->released.signal(); }

private:
    // Shared between the Gate and the observer lambda through a shared_ptr, so the lambda's copy
    // stays valid for as long as the observer can run.
    struct State {
        // Set by the first matching update, so only one update ever blocks.
        std::atomic<bool> closed{false};
        DispatchSemaphore reached, released;
    };
    // Declared before m_token so that it is built first. m_token's initializer captures m_state,
    // and with the reverse order the lambda would copy an empty pointer.
    const std::shared_ptr<State> m_state = std::make_shared<State>();
    const std::shared_ptr<NotificationObserver> m_token;
};

using ArchiveTasksTest = ArchiveTasksFixture;

// Another copy of the program, with the state folder and the home folder the
// environment names: imports the archive and writes the task's last text.
void importAsRival(const QStringList &spec)
{
    // Done first, so the application and the task manager made below use the state and home
    // folders that the spawning test passes in: the parent's own.
    SystemPaths::setCurrent(SystemPaths::fromEnvironment());
    // Any alert raised by a refused import goes to a recorder instead of the presenter that would
    // otherwise be shared.
    AlertPresenter::setShared(std::make_shared<RecordingAlertPresenter>());
    // spec[0] is the bundle path. The trailing slash makes the URL name a folder.
    const auto application = Application::make(
        QUrl::fromLocalFile(spec[0] + "/"),
        Device::initFromListLine("iPhone 15 (0C6F1E2A-1111-4222-8333-444455556666) (Shutdown)",
                                 {Runtime::System::iOS, "17.5"}, nullptr),
        nullptr, Application::SimulatorCheck::byCaller);
    ASSERT_TRUE(application);
    // spec[1] and spec[2] are the parent's data and group folders. The rival therefore contends
    // for the very containers the parent's held task is working on.
    application->setCachedDataContainer(
        std::make_shared<Container>("com.example.demo", "AppData", QUrl::fromLocalFile(spec[1])));
    application->setCachedGroupContainers(std::vector<std::shared_ptr<Container>>{
        std::make_shared<Container>(kGroup, kGroup, QUrl::fromLocalFile(spec[2]))});
    const auto manager = TaskManager::make();
    const auto task = manager->startImport(application, QUrl::fromLocalFile(spec[3]));
    // Returns only when the import has ended, refused or not, so the text read next is its last.
    ASSERT_TRUE(waitUntil([&] { return manager->runningTasks().empty(); }));
    // The parent reads spec[4] and compares it with the text it expects. A failed write fails this
    // child, and the parent sees that through the exit status.
    ASSERT_TRUE(writeFile(spec[4], task->localisedDetailDescription().value_or("").toUtf8()));
    AlertPresenter::setShared(nullptr);
}

// The killed test's own process: exports the tree at `root` and stops for
// good in the middle.
void exportUntilKilled(const QString &root)
{
    // The parent builds the same bundle path under the same root, so this application's identifier
    // comes from the Info.plist the parent wrote.
    const QString bundle = root + "/apps/9D8C7B6A-5F4E-4D3C-8B2A-1F0E9D8C7B6A/Big.app";
    const auto device =
        Device::initFromListLine("iPhone 15 (0C6F1E2A-1111-4222-8333-444455556666) (Shutdown)",
                                 {Runtime::System::iOS, "17.2"}, nullptr);
    auto application = Application::make(QUrl::fromLocalFile(bundle + "/"), device, nullptr,
                                         Application::SimulatorCheck::byCaller);
    ASSERT_TRUE(application);
    // With no group containers, only the data container below is exported.
    application->setCachedGroupContainers(std::vector<std::shared_ptr<Container>>{});
    const auto container = std::make_shared<Container>("com.example.big", "AppData",
                                                       QUrl::fromLocalFile(root + "/data"));
    auto task = std::make_shared<ExportTask>(application);
    // Captures by reference and runs on each update. At the update that reports 50 entries done,
    // it writes the "copying" marker that the parent polls for. pause() then keeps the process
    // stopped until the parent's SIGKILL ends it.
    task->observeDidUpdate(nullptr, [&](const TaskPtr &updated) {
        if (updated->completedCount() == 50) {
            writeFile(root + "/copying", {});
            ::pause();
        }
    });
    // run() should never return here. If it does, the pause was never reached, and the next line
    // records that.
    task->run({container}, QUrl::fromLocalFile(root + "/Big.xcappdata"));
    // Also reached if the task ended early, for example with fewer than 50 entries.
    ADD_FAILURE() << "the export was not stopped";
}

} // namespace

// Checks the archive's layout, its description and the progress texts of a full export. It then
// checks that an application with nothing to copy still gives a complete archive.
TEST_F(ArchiveTasksTest, ExportsLibraryDocumentsAndWholeGroups)
{
    fill();
    const auto task = exportTo(archive());

    // Each snapshot line begins with the path, then a space. section() keeps only the path, so
    // sizes and contents do not enter the comparison.
    QStringList listing;
    for (QString line : QString::fromStdString(snapshot(archive())).split('\n'))
        listing << line.section(' ', 0, 0);
    EXPECT_EQ(listing.join('\n').toStdString(),
              QStringList({"/AppData", "/AppData/Documents", "/AppData/Documents/a.txt",
                           "/AppData/Documents/l", "/AppData/Documents/sub",
                           "/AppData/Documents/sub/b.bin", "/AppData/Library",
                           "/AppData/Library/Caches", "/AppData/Library/Caches/c.bin",
                           "/AppData/Library/Preferences", "/AppData/Library/Preferences/x.plist",
                           "/AppDataInfo.plist", "/" + kGroup, "/" + kGroup + "/Library",
                           "/" + kGroup + "/Library/Caches", "/" + kGroup + "/Library/Preferences",
                           "/" + kGroup + "/Library/Preferences/g.plist", "/" + kGroup + "/Shared",
                           "/" + kGroup + "/Shared/data.db"})
                  .join('\n')
                  .toStdString());
    // The link is archived as a link with its target unchanged, not as the file it leads to.
    EXPECT_EQ(fs::read_symlink(nativeOf(archive() + "/AppData/Documents/l")), "/etc/passwd");
    EXPECT_EQ(readFile(archive() + "/AppData/Library/Preferences/x.plist"), "prefs");

    const auto info = ArchiveTask::readInfo(QUrl::fromLocalFile(archive() + "/AppDataInfo.plist"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->bundleIdentifier, "com.example.demo");
    EXPECT_EQ(info->groupIdentifiers, QStringList{kGroup});

    // The application is quit before anything is copied.
    EXPECT_TRUE(m_callsBeforeCopy.contains("terminate " + m_udid + " com.example.demo"));
    // Holds the detail texts shown since the previous call to texts().
    const QStringList seen = texts();
    ASSERT_GE(seen.size(), 4);
    EXPECT_EQ(seen.first(), "Gathering files for export…");
    EXPECT_EQ(seen[1], "Writing archive info…");
    EXPECT_EQ(seen[2], "Gathering files for export (1)…");
    EXPECT_EQ(seen[17], "Gathering files for export (16)…");
    EXPECT_EQ(
        seen.mid(seen.size() - 3),
        QStringList({"Saving the archive…", "Finishing the export…", "Data export completed."}));
    // 37 texts: the plain gathering text, the archive-info text, sixteen counted gathering texts,
    // sixteen entry texts and the three closing ones.
    EXPECT_EQ(seen.size(), 1 + 16 + 1 + 16 + 3);
    // A folder is copied before what it holds.
    EXPECT_LT(seen.indexOf("Exporting Preferences…"), seen.indexOf("Exporting x.plist…"));
    EXPECT_LT(seen.indexOf("Exporting Library…"), seen.indexOf("Exporting Preferences…"));
    // Sixteen, though the listing has nineteen lines. This is the same count that the last counted
    // gathering text, "(16)", shows.
    EXPECT_EQ(task->totalCount(), 16);
    EXPECT_EQ(task->completedCount(), 16);
    EXPECT_TRUE(task->canInspect());
    EXPECT_TRUE(task->isComplete());
    // Nothing hidden, such as the .export- working folder, is left beside the archive.
    EXPECT_EQ(hiddenEntries(m_tree.root() + "/exports"), QStringList());

    // A data container holding only tmp and SystemData, in an application
    // without groups, gives an archive with only its description, and a task
    // that shows as finished.
    const AppInstall bare =
        m_tree.installApp(m_udid, {.identifier = "com.example.bare", .name = "Bare"});
    // Removing Library and Documents, and adding a file only under SystemData, leaves the
    // container with nothing an export copies.
    ASSERT_TRUE(QDir(bare.dataContainer + "/Library").removeRecursively());
    ASSERT_TRUE(QDir(bare.dataContainer + "/Documents").removeRecursively());
    ASSERT_TRUE(writeFile(bare.dataContainer + "/SystemData/s", "system"));
    // A new application for the bare bundle replaces the fixture's, so the export below reads the
    // bare install's containers.
    m_application =
        Application::make(QUrl::fromLocalFile(bare.bundlePath + "/"), m_device, m_toolset);
    const auto empty = exportTo(m_tree.root() + "/exports/Bare.xcappdata");
    EXPECT_EQ(QDir(m_tree.root() + "/exports/Bare.xcappdata")
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"AppDataInfo.plist"});
    EXPECT_EQ(texts().last(), "Data export completed.");
    // An archive holding only its description still counts as one step, done, rather than as zero
    // of zero.
    EXPECT_EQ(empty->totalCount(), 1);
    EXPECT_EQ(empty->completedCount(), 1);
    EXPECT_FALSE(empty->isActive());
}

TEST_F(ArchiveTasksTest, AReplacedArchiveIsReplacedWholeOrNotAtAll)
{
    fill();
    exportTo(archive());
    // The stray file and the newer data tell the old archive apart from a new one: every stopped
    // export must leave the stray file and the old a.txt in place.
    ASSERT_TRUE(writeFile(archive() + "/stray.txt", "stray"));
    ASSERT_TRUE(writeFile(data("Documents/a.txt"), "newer"));
    const std::string before = snapshot(archive());

    // failAt is the index of the copy that fails, and 0 means none does. completed is the count
    // expected once the task stops.
    struct Case {
        const char *name;
        int failAt;
        std::function<bool(const Task &)> cancel;
        const char *text;
        int completed;
    };
    const Case cases[] = {
        {"copy fails at entry 5", 5, nullptr, "Data export failed. The disk reported an error.", 4},
        {"cancel while gathering", 0, [](const Task &task) { return gathering(task, 3); },
         "Data export cancelled.", 0},
        {"cancel at entry 5", 0, [](const Task &task) { return task.completedCount() == 5; },
         "Data export cancelled.", 5},
        {"cancel after the last entry", 0,
         [](const Task &task) { return task.completedCount() == 16; }, "Data export cancelled.",
         16},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // A fresh task for each case, so no fault setting or observer carries over.
        auto task = std::make_shared<FaultyTask<ExportTask>>(m_application);
        task->failAt = test.failAt;
        if (test.cancel)
            cancelWhen(task, test.cancel);
        exportTo(archive(), task);
        const QStringList seen = texts();
        EXPECT_EQ(seen.last(), test.text);
        // What is left to do once stopped is shown as it is done.
        if (test.completed > 0)
            EXPECT_EQ(seen[seen.size() - 2], "Removing the unfinished archive…");
        // After a failure or a cancel, even one that comes after all sixteen copies, the old
        // archive is exactly as it was, stray file included.
        EXPECT_EQ(snapshot(archive()), before);
        EXPECT_EQ(hiddenEntries(m_tree.root() + "/exports"), QStringList());
        // A stopped export leaves no journal entry for a later start to act on.
        EXPECT_TRUE(TaskJournal::current().entries().empty());
        EXPECT_EQ(task->completedCount(), test.completed);
        // The case that fails has no cancel condition. Each cancelled case must not count as
        // failed.
        EXPECT_EQ(task->hasFailed(), !test.cancel);
    }

    // A complete export replaces the archive as a whole, so the stray file goes and the newer
    // a.txt arrives.
    const auto task = exportTo(archive());
    EXPECT_EQ(texts().last(), "Data export completed.");
    EXPECT_FALSE(QFileInfo::exists(archive() + "/stray.txt"));
    EXPECT_EQ(readFile(archive() + "/AppData/Documents/a.txt"), "newer");
    EXPECT_EQ(hiddenEntries(m_tree.root() + "/exports"), QStringList());
    EXPECT_TRUE(task->canInspect());
}

TEST_F(ArchiveTasksTest, ARoundTripRestoresTheExportedState)
{
    fill();
    // A relative link that leads out of the group, and a name beginning with two dots, must both
    // survive the round trip as they are.
    ASSERT_TRUE(makeLink("../outside", group("Shared/link")));
    ASSERT_TRUE(writeFile(group("..notes"), "names that begin with two dots"));
    const std::string exported = containers();
    exportTo(archive());
    change();
    ASSERT_NE(containers(), exported);
    // Called here only to drop the texts of the export and of change(), so that the list read
    // after the import begins with the import's own texts.
    texts();

    const auto task = importFrom(archive());
    EXPECT_EQ(containers(), exported);
    EXPECT_TRUE(task->isComplete());
    EXPECT_TRUE(task->hasFinished());
    EXPECT_EQ(task->completedCount(), task->totalCount());
    EXPECT_TRUE(task->canInspect());
    // Whatever the import set aside while replacing the containers is gone once it completes.
    expectNoBackups();

    const QStringList seen = texts();
    ASSERT_GE(seen.size(), 6);
    EXPECT_EQ(seen.mid(0, 4),
              QStringList({"Opening archive…", "Validating archive…",
                           "Gathering files for import (1)…", "Gathering files for import (2)…"}));
    EXPECT_TRUE(seen.contains("Resetting data containers…"));
    EXPECT_TRUE(seen.contains("Importing x.plist…"));
    EXPECT_EQ(seen.mid(seen.size() - 3),
              QStringList({"Saving the imported data…", "Finishing the import…",
                           "Data import completed."}));
    // The link comes back as a link with its target unchanged.
    EXPECT_EQ(fs::read_symlink(nativeOf(data("Documents/l"))), "/etc/passwd");
}

// While entries are copied, each update names the entry about to be copied
// and counts those done before it, and the last says that all are done:
// every count is seen, an entry is named before it is on disk, and a task
// shows as complete once the update after its last copy is posted.
TEST_F(ArchiveTasksTest, EachCopyUpdateNamesItsEntryAndCountsThoseDone)
{
    fill();
    struct Seen {
        QString text;
        std::int64_t completed;
        std::int64_t total;
        bool onDisk;
    };
    // Records each update whose text names an entry, or starts with "Saving". Example: "Exporting
    // x.plist…" loses its prefix to give "x.plist…", and chopped(1) drops the one-character
    // ellipsis to give "x.plist". `where` maps that name to a path, and onDisk records whether the
    // path already exists.
    const auto watch = [](const std::shared_ptr<ArchiveTask> &task, const QString &prefix,
                          const std::function<QString(const QString &)> &where,
                          std::vector<Seen> &seen) {
        // `seen` is captured by reference and the rest by copy, since the prefix and `where`
        // belong to the caller's call.
        return task->observeDidUpdate(nullptr, [=, &seen](const TaskPtr &updated) {
            const QString text = updated->localisedDetailDescription().value_or("");
            if (text.startsWith(prefix) || text.startsWith("Saving"))
                seen.push_back({text, updated->completedCount(), updated->totalCount(),
                                text.startsWith(prefix) &&
                                    QFileInfo::exists(where(text.mid(prefix.size()).chopped(1)))});
        });
    };
    struct Row {
        const char *what;
        QString prefix;
        std::function<std::shared_ptr<ArchiveTask>(std::vector<Seen> &)> run;
    };
    const Row rows[] = {
        {"export", "Exporting ",
         [&](std::vector<Seen> &seen) -> std::shared_ptr<ArchiveTask> {
             auto task = std::make_shared<ExportTask>(m_application);
             const auto observer = watch(
                 task, "Exporting ",
                 [&, id = task->taskIDString()](const QString &name) {
                     // Only a name found once in the tree is looked for, in
                     // the archive being made.
                     return name == "x.plist" ? m_tree.root() + "/exports/.export-" + id +
                                                    "/AppData/Library/Preferences/x.plist"
                                              : QString("/nonexistent");
                 },
                 seen);
             exportTo(archive(), task);
             // Stops recording before the task is returned, so `seen` holds only the updates from
             // this run.
             observer->invalidate();
             return task;
         }},
        {"import", "Importing ",
         [&](std::vector<Seen> &seen) -> std::shared_ptr<ArchiveTask> {
             auto task = std::make_shared<ImportTask>(m_application);
             const auto observer = watch(
                 task, "Importing ",
                 [&](const QString &name) {
                     return name == "x.plist" ? data("Library/Preferences/x.plist")
                                              : QString("/nonexistent");
                 },
                 seen);
             importFrom(archive(), task);
             observer->invalidate();
             return task;
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<Seen> seen;
        const auto task = row.run(seen);
        ASSERT_TRUE(task->isComplete());
        const size_t entries = size_t(task->totalCount());
        // One update names each entry, one follows the last copy, and one starts saving. With 16
        // entries, that is 18.
        ASSERT_EQ(seen.size(), entries + 2);
        // One update before each copy, counting the entries copied so far.
        for (size_t i = 0; i < entries; ++i) {
            EXPECT_TRUE(seen[i].text.startsWith(row.prefix)) << seen[i].text.toStdString();
            EXPECT_EQ(seen[i].completed, std::int64_t(i)) << seen[i].text.toStdString();
            // Names other than x.plist map to a path that does not exist, so for them this check
            // always holds. Only x.plist tests that an entry is named before it is written.
            EXPECT_FALSE(seen[i].onDisk) << seen[i].text.toStdString();
        }
        // Makes sure x.plist was named at all. Without this, the check above could pass without
        // ever looking at the disk.
        EXPECT_TRUE(std::any_of(seen.begin(), seen.end(),
                                [](const Seen &one) { return one.text.endsWith("x.plist…"); }));
        // The one after the last copy says that all are done, and so does
        // the next step's.
        EXPECT_EQ(seen[entries].completed, std::int64_t(entries));
        EXPECT_TRUE(seen.back().text.startsWith("Saving"));
        EXPECT_EQ(seen.back().completed, std::int64_t(entries));
    }
}

TEST_F(ArchiveTasksTest, ArchivesThatDoNotFitAreRefusedOrPassedOver)
{
    fill();
    exportTo(archive());
    // Written after the export, so an import that goes through removes it, while a refused one
    // leaves it.
    ASSERT_TRUE(writeFile(data("Documents/sentinel"), "keep"));
    const QString infoPath = archive() + "/AppDataInfo.plist";
    // A decoded description is changed and encoded back, so each variant differs from the real one
    // only in the field changed.
    auto info = ArchiveTask::decodeInfo(readFile(infoPath));

    // Another application's archive changes nothing.
    auto other = info;
    other.bundleIdentifier = "com.example.other";
    ASSERT_TRUE(writeFile(infoPath, ArchiveTask::encodeInfo(other)));
    // Counts the application's quits so far. A refused import must not add to it.
    const int quits = terminations();
    auto task = importFrom(archive());
    EXPECT_EQ(texts().last(), "Archive is not valid.");
    EXPECT_TRUE(task->isCancelled());
    EXPECT_EQ(readFile(data("Documents/sentinel")), "keep");
    // A refused archive leaves the application running.
    EXPECT_EQ(terminations(), quits);

    // A group folder the description does not name, and the application
    // lacks, is passed over.
    ASSERT_TRUE(writeFile(infoPath, ArchiveTask::encodeInfo(info)));
    // group.x is neither named in the description nor a group of the application.
    ASSERT_TRUE(writeFile(archive() + "/group.x/Shared/x.db", "x"));
    task = importFrom(archive());
    EXPECT_EQ(texts().last(), "Data import completed.");
    EXPECT_TRUE(task->isComplete());
    EXPECT_FALSE(task->isActive());
    EXPECT_FALSE(QFileInfo::exists(data("Documents/sentinel")));
    // The unknown group's file reaches no container.
    EXPECT_EQ(snapshot(group()).find("x.db"), std::string::npos);

    // An archive with only its description empties the containers as an
    // erase does.
    for (const QString &entry : QDir(archive()).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        ASSERT_TRUE(QDir(archive() + "/" + entry).removeRecursively());
    task = importFrom(archive());
    EXPECT_EQ(texts().last(), "Data import completed.");
    // As with the bare export, a run with nothing to copy counts one step done.
    EXPECT_EQ(task->completedCount(), 1);
    EXPECT_FALSE(task->isActive());
    QStringList left =
        QDir(data()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    left.sort();
    // What is left is what an erase keeps: the hidden metadata plist, SystemData, tmp with its
    // file untouched, and Library with only .DS_Store and an empty Caches.
    EXPECT_EQ(left, QStringList({".com.apple.mobile_container_manager.metadata.plist", "Library",
                                 "SystemData", "tmp"}));
    EXPECT_EQ(
        QDir(data("Library")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList({".DS_Store", "Caches"}));
    EXPECT_TRUE(QDir(data("Library/Caches")).isEmpty());
    EXPECT_EQ(readFile(data("tmp/t")), "temporary");
    // The group keeps only its Library folder. This listing leaves out hidden entries.
    EXPECT_EQ(QDir(group()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList({"Library"}));
    expectNoBackups();
}

TEST_F(ArchiveTasksTest, AFailedOrCancelledImportPutsTheContainersBack)
{
    fill();
    exportTo(archive());
    // A name with two dots, copied in by the import, must also be removed again when the import is
    // undone.
    ASSERT_TRUE(writeFile(archive() + "/AppData/..extra", "goes with the roll-back"));
    change();
    const std::string before = containers();

    struct Case {
        const char *name;
        int failMoveAt;
        int failCopyAt;
        std::function<bool(const Task &)> cancel;
        const char *text;
        int completed;
    };
    const Case cases[] = {
        {"reset fails halfway", 3, 0, nullptr,
         "Data import failed. %1 could not be set aside: the disk reported an error.", 0},
        {"copy fails at entry 6", 0, 6, nullptr, "Data import failed. The disk reported an error.",
         5},
        {"cancel while gathering", 0, 0, [](const Task &task) { return gathering(task, 2); },
         "Data import cancelled.", 0},
        {"cancel at entry 6", 0, 0, [](const Task &task) { return task.completedCount() == 6; },
         "Data import cancelled.", 6},
        {"cancel after the last entry", 0, 0,
         [](const Task &task) { return task.completedCount() == 17; }, "Data import cancelled.",
         17},
        {"cancel while the copies are saved", 0, 0,
         [](const Task &task) {
             return task.localisedDetailDescription() == "Saving the imported data…";
         },
         "Data import cancelled.", 17},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // FaultyImport can fail the n-th move of the reset through failMoveAt, and the n-th copy
        // through failAt. 0 leaves either one working.
        auto task = std::make_shared<FaultyImport>(m_application);
        task->failMoveAt = test.failMoveAt;
        task->failAt = test.failCopyAt;
        if (test.cancel)
            cancelWhen(task, test.cancel);
        importFrom(archive(), task);
        const QStringList seen = texts();
        // The item whose move failed, whichever the disk listed third, in
        // one of the containers.
        const QStringList parts = QString(test.text).split("%1");
        EXPECT_TRUE(seen.last().startsWith(parts[0]) && seen.last().endsWith(parts.last()))
            << seen.last().toStdString();
        // The text put in place of "%1" must be a full path inside the test tree.
        if (parts.size() > 1)
            EXPECT_TRUE(seen.last().mid(parts[0].size()).startsWith(m_tree.root()))
                << seen.last().toStdString();
        // The roll-back is shown whenever something was moved or copied. A cancel while gathering
        // changes nothing and has nothing to put back.
        if (test.completed > 0 || test.failMoveAt > 0)
            EXPECT_EQ(seen[seen.size() - 2], "Putting back the replaced data…");
        EXPECT_EQ(task->completedCount(), test.completed);
        // No stopped import counts as finished, even one cancelled after all of its copies.
        EXPECT_FALSE(task->hasFinished());
        EXPECT_EQ(containers(), before);
        expectNoBackups();
    }
}

TEST_F(ArchiveTasksTest, AnArchiveInsideTheApplicationsDataIsRefusedBeforeAnythingChanges)
{
    fill();
    auto alerts = std::make_shared<RecordingAlertPresenter>();
    AlertPresenter::setShared(alerts);
    // The archive is made inside the application's own Documents folder, so importing it would
    // mean erasing the archive.
    exportTo(data("Documents/Demo.xcappdata"));
    // A second path to the same archive through a link outside the containers. The check must see
    // through the link.
    ASSERT_TRUE(makeLink(data("Documents"), m_tree.root() + "/documents"));
    for (const QString &path :
         {data("Documents/Demo.xcappdata"), m_tree.root() + "/documents/Demo.xcappdata"}) {
        const std::string before = containers();
        const int quits = terminations();
        const auto task = importFrom(path);
        // The row says why, as the alert does.
        EXPECT_EQ(texts().last(), "The archive lies inside the application's data.");
        EXPECT_TRUE(task->isCancelled());
        EXPECT_EQ(containers(), before);
        // The refusal comes before the application is quit.
        EXPECT_EQ(terminations(), quits);
        expectNoBackups();
    }
    AlertPresenter::setShared(nullptr);
    // One alert for each refused import.
    ASSERT_EQ(alerts->presented.size(), 2u);
    EXPECT_EQ(alerts->presented[1].messageText, "The archive lies inside the application's data");
    // The alert's informative text names the archive in curly quotes.
    EXPECT_TRUE(alerts->presented[1].informativeText.contains("“Demo.xcappdata”"));
}

TEST(ArchiveImportChecks, AnArchiveWhosePlaceCannotBeToldCountsAsInsideAContainer)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    ASSERT_TRUE(QDir().mkpath(root + "/data"));
    // A link that points to itself. Any path through it cannot be resolved.
    ASSERT_TRUE(makeLink(root + "/loop", root + "/loop"));
    const struct {
        const char *name;
        QString archive, container;
        // held is whether containerHolding is expected to find a container for the archive's path.
        bool held;
    } cases[] = {
        {"elsewhere", "/Demo.xcappdata", "/data", false},
        {"holding the container", "/", "/data", true},
        {"the archive behind a loop of links", "/loop/Demo.xcappdata", "/data", true},
        {"the container behind a loop of links", "/Demo.xcappdata", "/loop/data", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto container = std::make_shared<Container>("com.example.demo", "AppData",
                                                           QUrl::fromLocalFile(root + c.container));
        EXPECT_EQ(
            ImportTask::containerHolding(nativePath(root + c.archive), {container}).has_value(),
            c.held);
    }
}

// A task that shares no container with the one running runs beside it.
TEST_F(ArchiveTasksTest, ATaskOnAContainerAnotherTaskHoldsIsTurnedAwayBeforeItTouchesAnything)
{
    // In the child that this test starts as a rival, only the rival's import runs.
    if (qEnvironmentVariableIsSet(kRival))
        return importAsRival(qEnvironmentVariable(kRival).split('\n'));
    fill();
    exportTo(archive());
    const std::string exported = containers();
    // Mate shares Demo's group, so Mate's tasks reach a container that Demo's tasks use.
    const AppInstall mateInstall = m_tree.installApp(
        m_udid, {.identifier = "com.example.mate", .name = "Mate", .groups = {kGroup}});
    const auto mate = application(mateInstall);
    ASSERT_EQ(mateInstall.groupContainers.value(kGroup), group());
    ASSERT_TRUE(writeFile(mateInstall.dataContainer + "/Documents/m.txt", "mate"));
    const std::string mateData = snapshot(mateInstall.dataContainer);
    auto alerts = std::make_shared<RecordingAlertPresenter>();
    AlertPresenter::setShared(alerts);

    // Solo shares no container with Demo.
    const auto solo =
        application(m_tree.installApp(m_udid, {.identifier = "com.example.solo", .name = "Solo"}));
    // The same archive by another name, so that only the containers meet.
    const QString copy = m_tree.root() + "/exports/Copy.xcappdata";
    exportTo(copy);
    const QString first = m_tree.root() + "/exports/First.xcappdata";
    const QString second = m_tree.root() + "/exports/Second.xcappdata";
    // refused below is true for every case whose text is not `done`.
    const QString replaced = "“Demo” is already being replaced.";
    const QString exporting = "“Demo” is already being exported.";
    const QString done = "Data export completed.";
    const struct {
        const char *name;
        bool firstImports;
        bool secondImports;
        ApplicationPtr secondApplication;
        QString secondArchive;
        QString text;
        // Started by another copy of the program.
        bool elsewhere = false;
    } cases[] = {
        {"two imports of one application", true, true, m_application, copy, replaced},
        {"two imports of one application by two programs", true, true, m_application, copy,
         "“Demo” is in use by another running Corvane.", true},
        {"an import beside an export of it", false, true, m_application, copy, exporting},
        {"an export beside an import of it", true, false, m_application, second, replaced},
        {"two applications sharing a group", true, true, mate, copy, replaced},
        {"an import beside an export of one sharing a group", false, true, mate, copy, exporting},
        {"an export into a container being replaced", true, false, solo,
         data("Documents/Solo.xcappdata"), replaced},
        {"an export of one sharing nothing", true, false, solo, second, done},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFile(data("Documents/a.txt"), c.name));
        ASSERT_TRUE(writeFile(group("Shared/case.txt"), c.name));
        const std::string before = containers();
        // Emptied before each case, so the holder's export into it can be checked against this
        // case's a.txt.
        QDir(first).removeRecursively();

        // Made before the first task starts, so its observer is already in place when the first
        // copy is reported.
        Gate gate(m_application);
        const auto holder =
            start(c.firstImports, m_application, c.firstImports ? archive() : first);
        // From here on, the holder is stopped with one entry copied and all its containers
        // claimed.
        ASSERT_TRUE(gate.reached());
        const int quits = terminations();
        const bool refused = c.text != done;
        if (c.elsewhere) {
            const QString result = m_tree.root() + "/rival.txt";
            const QStringList spec{m_install.bundlePath, data(), group(), c.secondArchive, result};
            // Starts this test again with the rival's spec, and with the parent's state and home
            // folders. The rival therefore sees the parent's task as the holder from another
            // running program.
            const pid_t rival =
                spawnThisTest({std::string(kRival) + '=' + nativeOf(spec.join('\n')),
                               "CORVANE_STATE_DIR=" + nativeOf(m_tree.paths().stateDir),
                               "CORVANE_HOME=" + nativeOf(m_tree.paths().home)});
            int status = 0;
            ASSERT_EQ(::waitpid(rival, &status, 0), rival);
            // The rival's asserts fail its process, so a non-zero status means its import or its
            // text write went wrong.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            EXPECT_EQ(readFile(result), c.text.toUtf8());
            // The rival is refused before quitting the application.
            EXPECT_EQ(terminations(), quits);
        } else {
            const auto other = start(c.secondImports, c.secondApplication, c.secondArchive);
            ASSERT_TRUE(ended(other));
            EXPECT_EQ(other->localisedDetailDescription(), c.text);
            EXPECT_EQ(other->isCancelled(), refused);
            EXPECT_FALSE(other->hasFailed());
            // A task that is let through quits the application once, and a refused one never does.
            EXPECT_EQ(terminations(), quits + !refused);
            // Exactly one alert when refused and none otherwise. The wait allows an alert that
            // arrives after the task has ended.
            ASSERT_TRUE(waitUntil([&] { return alerts->presented.size() == size_t(refused); }));
            if (refused)
                EXPECT_EQ(alerts->presented[0].messageText, c.text);
            alerts->presented.clear();
        }

        // The holder's own work went through whole.
        gate.release();
        ASSERT_TRUE(ended(holder));
        // An import by the holder leaves the exported data. An export changes nothing in the
        // containers.
        EXPECT_EQ(containers(), c.firstImports ? exported : before);
        // Mate's data container is never touched, even in cases that involve the shared group.
        EXPECT_EQ(snapshot(mateInstall.dataContainer), mateData);
        if (!c.firstImports)
            EXPECT_EQ(readFile(first + "/AppData/Documents/a.txt"), c.name);
        if (!c.secondImports)
            EXPECT_EQ(QFileInfo::exists(c.secondArchive), !refused);
        expectNoBackups();
    }
    AlertPresenter::setShared(nullptr);
}

TEST_F(ArchiveTasksTest, LinksInContainersAreNeitherFollowedNorKept)
{
    fill();
    exportTo(archive());
    ASSERT_TRUE(writeFile(m_tree.root() + "/outside/o.txt", "outside"));
    const std::string outside = snapshot(m_tree.root() + "/outside");

    // A linked Library/Caches is no folder the erase keeps: it is moved aside
    // and deleted as a link, and the archive's folder takes its place.
    ASSERT_TRUE(QDir(data("Library/Caches")).removeRecursively());
    ASSERT_TRUE(makeLink(m_tree.root() + "/outside", data("Library/Caches")));
    importFrom(archive());
    EXPECT_EQ(texts().last(), "Data import completed.");
    // Caches is a real folder again, filled from the archive.
    EXPECT_EQ(readFile(data("Library/Caches/c.bin")), "cache");
    EXPECT_EQ(snapshot(m_tree.root() + "/outside"), outside);

    // A linked folder that the erase leaves alone stops the copy into it, and
    // the import is undone; the row names it.
    ASSERT_TRUE(writeFile(archive() + "/AppData/tmp/x", "x"));
    ASSERT_TRUE(QDir(data("tmp")).removeRecursively());
    ASSERT_TRUE(makeLink(m_tree.root() + "/outside", data("tmp")));
    change();
    const std::string before = containers();
    importFrom(archive());
    EXPECT_EQ(texts().last(), "Data import failed. tmp could not be copied: a link is in the way.");
    EXPECT_EQ(containers(), before);
    EXPECT_EQ(snapshot(m_tree.root() + "/outside"), outside);
    expectNoBackups();
}

// A link in place of a container, or of a folder on its way from the devices
// folder, would have the reset empty and the copies fill what it leads to.
TEST_F(ArchiveTasksTest, AReplaceNeverReachesThroughALink)
{
    fill();
    const std::string exported = containers();
    exportTo(archive());
    change();
    AlertPresenter::setShared(std::make_shared<RecordingAlertPresenter>());
    const QString away = m_tree.root() + "/away";
    const QString linked = "The application's data is reached through a link.";
    // `link` is the path replaced by a link, and `text` is the task's last detail text.
    const struct {
        QString link, text;
    } cases[] = {
        {data(), linked},
        {QFileInfo(data()).path(), linked},
        {archive() + "/AppData", "Archive is not valid."},
        // Reading through a linked container changes nothing in it.
        {data(), "Data export completed."},
        // A simulators' folder moved to another disk.
        {m_tree.devicesDir(), "Data import completed."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.link + ": " + c.text).toStdString());
        // Moves the path's real folder to away/moved and puts a link to it in its place.
        ASSERT_TRUE(QDir().mkpath(away) && QDir().rename(c.link, away + "/moved") &&
                    makeLink(away + "/moved", c.link));
        const std::string target = snapshot(away), before = containers();
        const int quits = terminations();
        // The case's kind comes from its text: an export, an import that goes through, or a
        // refusal.
        const bool exports = c.text.startsWith("Data export");
        const bool replaced = c.text.startsWith("Data import");
        const TaskPtr task = exports
                                 ? TaskPtr(exportTo(m_tree.root() + "/exports/Linked.xcappdata"))
                                 : importFrom(archive());
        EXPECT_EQ(task->localisedDetailDescription(), c.text);
        EXPECT_EQ(task->isCancelled(), !exports && !replaced);
        EXPECT_EQ(terminations(), quits + (exports || replaced));
        EXPECT_EQ(containers(), replaced ? exported : before);
        // When the import went through, it wrote through the link into `away`, so that folder is
        // compared only in the other cases.
        if (!replaced)
            EXPECT_EQ(snapshot(away), target);
        expectNoBackups();
        // Puts the real folder back, so the next case starts from the normal layout.
        ASSERT_TRUE(QFile::remove(c.link) && QDir().rename(away + "/moved", c.link));
    }
    AlertPresenter::setShared(nullptr);
}

TEST(ArchiveExportKill, KilledExportLeavesTheOldArchive)
{
    if (qEnvironmentVariableIsSet(kChildRoot))
        return exportUntilKilled(qEnvironmentVariable(kChildRoot));
    QTemporaryDir dir;
    const QString root = dir.path();
    const QString bundle = root + "/apps/9D8C7B6A-5F4E-4D3C-8B2A-1F0E9D8C7B6A/Big.app";
    ASSERT_TRUE(QDir().mkpath(bundle));
    ASSERT_TRUE(PropertyList::writeFile(
        bundle + "/Info.plist",
        QVariantMap{{"CFBundleIdentifier", "com.example.big"}, {"CFBundleName", "Big"}}));
    // 200 files of 64 KiB each, each filled with one letter of a to z in turn. This gives the
    // child many entries to copy, so it can be stopped part way.
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(writeFile(root + QString("/data/Documents/f%1").arg(i),
                              QByteArray(64 * 1024, char('a' + i % 26))));
    // An existing archive that the killed export was about to replace.
    ASSERT_TRUE(writeFile(root + "/Big.xcappdata/AppData/Documents/old", "old archive"));
    ASSERT_TRUE(writeFile(root + "/Big.xcappdata/AppDataInfo.plist", "old"));
    const std::string before = snapshot(root + "/Big.xcappdata");

    const pid_t pid = spawnThisTest({std::string(kChildRoot) + "=" + nativeOf(root)});

    int status = 0;
    bool ended = false;
    // Polls until the child either exits or writes its marker. Only the marker means it stopped in
    // the middle of copying.
    waitUntil([&] {
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        return ended || QFileInfo::exists(root + "/copying");
    });
    // If the child exited first, it was never paused, and there is nothing to kill.
    ASSERT_FALSE(ended) << "the export ended by itself";
    ::kill(pid, SIGKILL);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    EXPECT_EQ(snapshot(root + "/Big.xcappdata"), before);
    // The unfinished copy is hidden beside it.
    const QStringList hidden = hiddenEntries(root);
    ASSERT_EQ(hidden.size(), 1);
    EXPECT_TRUE(hidden.first().startsWith(".export-"));
    EXPECT_EQ(
        QDir(root + "/" + hidden.first() + "/AppData/Documents").entryList(QDir::Files).size(), 49);
}

TEST_F(ArchiveTasksTest, ATaskWhoseEntryCannotBeWrittenFailsBeforeTouchingAnything)
{
    fill();
    exportTo(archive());
    change();
    for (const QString kind : {"export", "import", "import of too much to note"}) {
        SCOPED_TRACE(kind.toStdString());
        // Each of these would be noted as made: together they outgrow what
        // the journal reads back.
        const bool tooMuch = kind.endsWith("note");
        // Only for the last kind: 1400 files, each named with 120 copies of é, which is 240 bytes
        // in UTF-8, plus a number. The names alone come to more than 330,000 bytes.
        for (int i = 0; tooMuch && i < 1400; ++i)
            ASSERT_TRUE(writeFile(
                archive() + "/AppData/tmp/" + QString(120, QChar(0xE9)) + QString::number(i), "x"));
        // Both the containers and the archive are compared, since an export writes the one and an
        // import the other.
        const std::string before = containers() + snapshot(archive());
        {
            // A full disk: the journal's writer fails, not a stand-in for it.
            const auto full = tooMuch ? nullptr : std::make_unique<test::SaveFault>();
            if (kind == "export")
                exportTo(archive());
            else
                importFrom(archive());
        }
        // The reason names the journal's folder and which of the two limits stopped it.
        const QString why = " Its progress cannot be noted in " + TaskJournal::current().folder() +
                            (tooMuch ? ": it would be too large." : ": the disk is full.");
        EXPECT_EQ(texts().last(),
                  (kind == "export" ? "Data export failed." : "Data import failed.") + why);
        // A task that cannot note its progress changes nothing, not even the archive beside it.
        EXPECT_EQ(containers() + snapshot(archive()), before);
        EXPECT_EQ(hiddenEntries(m_tree.root() + "/exports"), QStringList());
        expectNoBackups();
    }
}

// The user goes on using the application after each task and each start.
TEST_F(ArchiveTasksTest, AStepThatCannotBeNotedIsNotTaken)
{
    fill();
    exportTo(archive());
    const std::string imported = containers();
    auto alerts = std::make_shared<RecordingAlertPresenter>();
    AlertPresenter::setShared(alerts);
    // Read once, so every step and start below uses the same journal.
    const TaskJournal journal = TaskJournal::current();
    using Phase = TaskJournal::Entry::Phase;
    // Added to the last text when the entry stays and a later start is to undo the import.
    const QString undone = " The next start of Corvane removes what it copied in and puts back "
                           "the data it replaced.";
    // Why: the copy's failure, or the journal's.
    const QString failed = "Data import failed. The disk reported an error.",
                  unnoted = "Data import failed. Its progress cannot be noted in " +
                            journal.folder() + ": the disk is full.";
    const struct {
        const char *name;
        // failCopyAt fails that copy, and 0 fails none. unnoted lists the journal phases whose
        // writes fail during the import.
        int failCopyAt;
        std::vector<Phase> unnoted;
        // Whether the entry cannot be removed either, nor a note made beside
        // the backups that the task ended; the task's last text; whether the
        // containers then hold the archive's data, and whether the next
        // start puts back what was there before the task.
        bool stays, unmarked;
        QString text;
        bool completes, undoneLater = false;
    } cases[] = {
        {"the reset cannot be noted as done", 0, {Phase::copying}, false, false, unnoted, false},
        // No note beside the backups outweighs an entry that says copying.
        {"the roll-back can be noted neither way",
         6,
         {Phase::removing, Phase::restoring},
         true,
         false,
         failed + undone,
         true,
         true},
        {"the roll-back is cut off once the imported data is gone",
         6,
         {Phase::restoring},
         true,
         false,
         failed,
         false},
        {"the roll-back can be noted nowhere",
         6,
         {Phase::removing},
         true,
         true,
         failed + undone,
         true,
         true},
        {"the end can be noted neither way",
         0,
         {Phase::discarding},
         true,
         false,
         unnoted + undone,
         true,
         true},
        {"the end can be noted nowhere",
         0,
         {Phase::discarding},
         true,
         true,
         unnoted + undone,
         true,
         true},
        {"the end cannot be noted, but the entry can go",
         0,
         {Phase::discarding},
         false,
         false,
         "Data import completed.",
         true},
    };
    // How many later<n> files work() has written in the current case.
    int written = 0;
    // The user's work since, which no start may take.
    const auto work = [&] {
        const QString name = QString("later%1").arg(++written);
        EXPECT_TRUE(writeFile(data("Documents/" + name), name.toUtf8()));
        EXPECT_TRUE(writeFile(group("Shared/" + name), name.toUtf8()));
        return containers();
    };
    // A start of the program after this one, with the journal folder
    // writable or not.
    const auto start = [&](bool writable) {
        for (TaskJournal::Entry entry : journal.entries()) {
            entry.processStart = 1;
            journal.write(entry);
        }
        m_manager = TaskManager::make();
        // When not writable, every journal write fails for as long as recover() runs.
        const JournalFailure unwritable([=](const auto &) { return !writable; }, !writable);
        return TaskRecovery::recover(journal, m_manager->claims());
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        alerts->presented.clear();
        written = 0;
        // After a case whose import completed, the containers are changed again, so that the next
        // import has something to replace.
        if (containers() == imported)
            change();
        const std::string before = containers();
        auto task = std::make_shared<FaultyImport>(m_application);
        task->failAt = test.failCopyAt;
        {
            // The journal fails only for the listed phases, and only until the import has ended.
            const JournalFailure failure(
                [&](const auto &entry) {
                    return std::ranges::count(test.unnoted, entry.phase) > 0;
                },
                test.stays, test.unmarked);
            importFrom(archive(), task);
        }
        EXPECT_EQ(texts().last(), test.text);
        if (!test.undoneLater)
            EXPECT_EQ(containers(), test.completes ? imported : before);
        // An entry that cannot be removed stays behind. Otherwise the journal is empty.
        ASSERT_EQ(journal.entries().size(), size_t(test.stays));
        if (test.stays) {
            // The alert names what the next start puts back, when anything.
            ASSERT_TRUE(waitUntil([&] { return alerts->presented.size() == test.undoneLater; }));
            if (test.undoneLater)
                EXPECT_TRUE(alerts->presented[0].informativeText.contains("/.import-" +
                                                                          task->taskIDString()));
            // Nothing else touches the containers until the next start.
            const std::string left = containers();
            // While an entry stays, a new import is turned away before it touches the containers.
            importFrom(archive());
            EXPECT_EQ(texts().last(), "“Demo” waits for the next start of Corvane.");
            EXPECT_EQ(containers(), left);
            // What the next start puts back it puts back only once it can
            // note its steps; what it does not put back stays as it is.
            std::string expected = test.undoneLater ? left : work();
            EXPECT_FALSE(start(false).finished);
            EXPECT_EQ(containers(), expected);
            importFrom(archive());
            EXPECT_EQ(texts().last(), "“Demo” waits for the next start of Corvane.");
            // A writable start puts back the data from before the task. When there is nothing to
            // undo, it again keeps the user's later work.
            expected = test.undoneLater ? before : work();
            EXPECT_TRUE(start(true).finished);
            EXPECT_EQ(containers(), expected);
            m_manager = TaskManager::make();
            // Removes the later<n> files, so that the containers can be compared with the state
            // before the case.
            for (int i = 1; i <= written; ++i)
                for (const QString &file : {data("Documents/later%1"), group("Shared/later%1")})
                    ASSERT_TRUE(QFile::remove(file.arg(i)));
            // With the later files gone, the containers hold the import's data only when it
            // completed and was not undone.
            EXPECT_EQ(containers(), test.completes && !test.undoneLater ? imported : before);
        }
        expectNoBackups();
    }
    AlertPresenter::setShared(nullptr);
}

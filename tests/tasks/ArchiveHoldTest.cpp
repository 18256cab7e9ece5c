#include "ArchiveTasksFixture.h"
#include "core/Uuid.h"
#include "tasks/ContainerClaims.h"

#include <QRegularExpression>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>

using namespace corvane;
using namespace corvane::fixture;
using namespace corvane::test;

namespace {

// Tasks on containers an unfinished entry names, or a link takes the place
// of; and what a failed task's row says of why.
using ArchiveHoldTest = ArchiveTasksFixture;

// Whatever keeps a start from claiming an entry's containers for its undo (no
// lock made, once or on a full disk, or a lock held elsewhere), they stay as
// left for the run, the alert says so, and no task takes them; the next start
// puts them back and keeps what was written meanwhile elsewhere.
TEST_F(ArchiveHoldTest, AnEntryTheStartCannotTakeUpHoldsItsContainersForTheRun)
{
    AlertPresenter::setShared(std::make_shared<RecordingAlertPresenter>());
    const QString waits = "“Demo” waits for the next start of Corvane.";
    const auto other =
        m_tree.installApp(m_udid, {.identifier = "com.example.other", .name = "Other"});
    // `at`: the claim's call that fails (locks folder, lock file; data, then
    // group); `unused`: the containers held nothing the reset keeps aside.
    const struct {
        const char *name;
        int at;
        bool onward = false, elsewhere = false, noStart = false, unused = false;
    } cases[] = {
        {"the locks folder, once", 1},
        {"the locks folder, on a full disk", 1, true},
        {"the first lock file, once", 2},
        {"the first lock file, on a full disk", 2, true},
        {"the locks folder again, once", 3},
        {"the second lock file, on a full disk", 4, true},
        {"another program holds a lock", 0, false, true},
        {"no start", 0, false, false, true},
        {"nothing was replaced", 1, true, false, false, true},
    };
    fill();
    exportTo(archive());
    change();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString &folder :
             {data("Documents"), data("Library"), group("Library"), group("Shared")})
            ASSERT_TRUE(!c.unused || QDir(folder).removeRecursively());
        // The copy and then its whole roll-back fail, as a kill leaves it.
        const std::string before = containers();
        {
            FailingCalls failing(1, true, false);
            importFailingAt6(failing);
        }
        newRun();
        const std::string left = containers();
        ASSERT_NE(left, before);
        const TaskJournal journal = TaskJournal::current();
        if (!c.noStart) {
            ContainerClaims rival(m_tree.paths().stateDir + "/locks");
            const auto held = c.elsewhere
                                  ? std::optional(rival.claim({nativePath(data())}, "rival"))
                                  : std::nullopt;
            ASSERT_TRUE(!held || std::holds_alternative<ContainerClaims::Claim>(*held));
            const auto failing =
                c.at > 0 ? std::make_unique<FailingCalls>(c.at, c.onward) : nullptr;
            const auto outcome = TaskRecovery::recover(journal, m_manager->claims());
            EXPECT_FALSE(outcome.finished);
            EXPECT_EQ(outcome.waiting.filter("/.import-").size(), 2);
            EXPECT_EQ(outcome.waiting.size() + outcome.kept.size(), 2);
            EXPECT_EQ(TaskRecovery::alert(outcome).messageText,
                      "Some application data waits for the next start");
        }
        EXPECT_EQ(containers(), left);
        ASSERT_EQ(journal.entries().size(), 1u);

        const int quits = terminations();
        importFrom(archive());
        EXPECT_EQ(texts().last(), waits);
        exportTo(m_tree.root() + "/exports/Other.xcappdata");
        EXPECT_EQ(texts().last(), waits);
        EXPECT_EQ(terminations(), quits);
        ASSERT_TRUE(writeFile(other.dataContainer + "/Documents/meanwhile", c.name));

        newRun();
        EXPECT_TRUE(TaskRecovery::recover(journal, m_manager->claims()).finished);
        EXPECT_EQ(containers(), before);
        EXPECT_EQ(readFile(other.dataContainer + "/Documents/meanwhile"), c.name);
        expectNoBackups();
    }

    // An export killed while it wrote the new archive beside the old one:
    // the alert names the archive, which no task takes until the next start
    // deletes what was written.
    const QString exports = QFileInfo(archive()).path();
    const std::string archived = snapshot(archive());
    for (const auto &c : cases) {
        if (c.noStart || c.unused || c.at > 2)
            continue;
        SCOPED_TRACE(std::string("an export's entry, ") + c.name);
        TaskJournal::Entry entry{TaskJournal::Entry::Kind::exportArchive, newUuidString()};
        entry.archive = nativePath(archive());
        entry.staging = TaskJournal::stagingFolder(entry.archive, entry.taskID);
        const TaskJournal journal = TaskJournal::current();
        journal.write(entry);
        ASSERT_TRUE(writeFile(displayPath(entry.staging / "AppData/Documents/a.txt"), "half"));
        newRun();
        {
            ContainerClaims rival(m_tree.paths().stateDir + "/locks");
            const auto held =
                c.elsewhere ? std::optional(rival.claim({entry.archive}, "rival")) : std::nullopt;
            ASSERT_TRUE(!held || std::holds_alternative<ContainerClaims::Claim>(*held));
            const auto failing =
                c.at > 0 ? std::make_unique<FailingCalls>(c.at, c.onward) : nullptr;
            const auto outcome = TaskRecovery::recover(journal, m_manager->claims());
            EXPECT_FALSE(outcome.finished);
            // Reported, so the start shows the alert.
            EXPECT_FALSE(outcome.isEmpty());
            const AlertSpec alert = TaskRecovery::alert(outcome);
            EXPECT_EQ(alert.messageText, "Some application data waits for the next start");
            EXPECT_TRUE(alert.informativeText.endsWith("\n\n" + archive()))
                << alert.informativeText.toStdString();
        }
        exportTo(archive());
        EXPECT_EQ(texts().last(), waits);
        importFrom(archive());
        EXPECT_EQ(texts().last(), waits);
        EXPECT_EQ(snapshot(archive()), archived);

        newRun();
        EXPECT_TRUE(TaskRecovery::recover(journal, m_manager->claims()).isEmpty());
        EXPECT_EQ(snapshot(archive()), archived);
        EXPECT_EQ(hiddenEntries(exports), QStringList());
        EXPECT_TRUE(journal.entries().empty());
    }
    AlertPresenter::setShared(nullptr);
}

// A container, or the folder holding it, swapped for a link at each call from
// the gathering to the first copy: the check refuses the link, after it the
// import works on the folder it opened; the link's target is never touched.
TEST_F(ArchiveHoldTest, AContainerSwappedForALinkIsNeverReachedThroughIt)
{
    fill();
    const std::string exported = containers();
    exportTo(archive());
    AlertPresenter::setShared(std::make_shared<RecordingAlertPresenter>());
    const QString linked = "The application's data is reached through a link.";
    const QString canaries = m_tree.root() + "/canary", away = m_tree.root() + "/away";
    ASSERT_TRUE(QDir().mkpath(away));
    for (const QString &swapped : {data(), QFileInfo(data()).path()}) {
        // The link's target is laid out as the real folder, so that a step
        // through the link would change it.
        const QString canary = canaries + "/" + QFileInfo(swapped).fileName();
        const QString moved = away + "/" + QFileInfo(swapped).fileName();
        const QString inside =
            swapped == data() ? canary : canary + "/" + QFileInfo(data()).fileName();
        for (const QString &file : {"/Documents/c", "/Library/Preferences/c.plist", "/tmp/c"})
            ASSERT_TRUE(writeFile(inside + file, "canary"));
        const std::string untouched = snapshot(canaries);
        const auto swap = [&] {
            EXPECT_TRUE(QDir().rename(swapped, moved) && makeLink(canary, swapped));
        };
        // Swapped at no call (the calls are counted), while gathering, then
        // at each call after.
        int checkedAt = 0, copyingFrom = 0;
        for (int at = -1; at <= copyingFrom + 1; ++at) {
            SCOPED_TRACE(QString("%1 swapped at call %2").arg(swapped).arg(at).toStdString());
            if (containers() == exported)
                change();
            const std::string before = containers();
            auto task = std::make_shared<ImportTask>(m_application);
            auto calls = std::make_unique<FailingCalls>(
                [&, at](int call) { return call == at && (swap(), false); }, 0);
            const auto observer = task->observeDidUpdate(nullptr, [&, at](const TaskPtr &updated) {
                const QString text = updated->localisedDetailDescription().value_or("");
                if (at == 0 && text == "Gathering files for import (1)…" &&
                    !QFileInfo(moved).exists())
                    swap();
                if (text.startsWith("Importing") && at < 0 && copyingFrom == 0)
                    copyingFrom = calls->calls();
            });
            importFrom(archive(), task);
            observer->invalidate();
            if (at < 0)
                checkedAt = calls->firstWrite();
            calls.reset();
            const bool wasSwapped = QFileInfo(swapped).isSymLink();
            if (wasSwapped)
                ASSERT_TRUE(QFile::remove(swapped) && QDir().rename(moved, swapped));
            EXPECT_EQ(wasSwapped, at >= 0);
            EXPECT_EQ(snapshot(canaries), untouched);
            const QString text = task->localisedDetailDescription().value_or("");
            EXPECT_EQ(text, at >= 0 && at < checkedAt ? linked : "Data import completed.");
            EXPECT_EQ(containers(), text == linked ? before : exported);
            expectNoBackups();
        }
        ASSERT_GT(checkedAt, 1);
        ASSERT_GT(copyingFrom, checkedAt + 5);
        ASSERT_TRUE(QDir(canaries).removeRecursively());
    }
    AlertPresenter::setShared(nullptr);
}

} // namespace

// A failed task's row names the item and why; an export whose archive cannot
// be begun where it goes fails before it quits the application.
TEST_F(ArchiveHoldTest, ARowSaysWhyAndAnExportThatCannotWriteQuitsNothing)
{
    fill();
    exportTo(archive());
    // Folders root cannot write in either: /proc, one made so where the file
    // system allows, and a full disk, which fails at the first file.
    const QString locked = m_tree.root() + "/locked", full = m_tree.root() + "/full";
    ASSERT_TRUE(QDir().mkpath(locked));
    const bool lockable = setUndeletable(locked, true) ||
                          (::chmod(nativeOf(locked).c_str(), 0555) == 0 && ::geteuid() != 0);
    if (!lockable)
        std::printf("[ SKIPPED  ] no folder can be made that this test cannot write in\n");
    const struct {
        QString folder, reason;
        int failedFiles = 0;
    } cases[] = {
        {"/proc", "/proc cannot be written: no such file or directory."},
        {locked, locked + " cannot be written: it is not allowed."},
        {full, full + " cannot be written: the disk is full.", ENOSPC},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        if (c.folder == locked && !lockable)
            continue;
        const int quits = terminations();
        setFileCallFaultForTesting(
            [&](FileCall call) { return call == FileCall::create ? c.failedFiles : 0; });
        const auto task = exportTo(c.folder + "/Demo.xcappdata");
        setFileCallFaultForTesting(nullptr);
        EXPECT_EQ(task->localisedDetailDescription(), "Data export failed. " + c.reason);
        EXPECT_EQ(terminations(), quits);
        EXPECT_TRUE(TaskJournal::current().entries().empty());
    }
    for (const QString &folder : {locked, full})
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList());
    setUndeletable(locked, false);

    // The reset leaves tmp alone, so the archive's tmp/keep cannot be copied.
    ASSERT_TRUE(writeFile(archive() + "/AppData/tmp/keep", "archived"));
    ASSERT_TRUE(writeFile(data("tmp/keep"), "the container's own"));
    change();
    const std::string before = containers();
    importFrom(archive());
    EXPECT_EQ(texts().last(), "Data import failed. tmp/keep is already there.");
    EXPECT_EQ(containers(), before);
    expectNoBackups();

    // A container the check cannot open, with no link in its place, is named
    // with the reason rather than called a link.
    const QString parent = QFileInfo(data()).path(), moved = m_tree.root() + "/away";
    auto task = std::make_shared<ImportTask>(m_application);
    const auto observer = task->observeDidUpdate(nullptr, [&](const TaskPtr &updated) {
        if (updated->localisedDetailDescription() == "Gathering files for import (1)…" &&
            !QFileInfo::exists(moved))
            EXPECT_TRUE(QDir().rename(parent, moved));
    });
    importFrom(archive(), task);
    observer->invalidate();
    ASSERT_TRUE(QDir().rename(moved, parent));
    EXPECT_EQ(texts().last(),
              "Data import failed. " + data() + " cannot be written: no such file or directory.");
    EXPECT_EQ(containers(), before);
    expectNoBackups();
}

// Each step of a task that fails on the disk or in the journal has the row
// say why, naming what it could not do to which item; the next start leaves
// everything as before the task.
TEST_F(ArchiveHoldTest, EveryFailedStepNamesItsReasonInTheRow)
{
    fill();
    exportTo(archive());
    change();
    const std::string before = containers(), archived = snapshot(archive());
    const QString journal = TaskJournal::current().folder();
    const QString exports = QFileInfo(archive()).path(), parent = QFileInfo(data()).path();
    const QString disk = ": the disk reported an error.";
    const QString laterExport = " The next start of Corvane deletes what it wrote and puts back "
                                "any archive it replaced.";
    using Fails = std::function<int(FileCall call, int nth)>;
    const auto at = [](FileCall kind, int nth, int error = EIO) -> Fails {
        return [=](FileCall call, int count) { return call == kind && count == nth ? error : 0; };
    };
    // Counted from the task's first write of the journal; `journal`: the
    // journal's write that fails. "%any" stands for one path.
    const struct {
        const char *name;
        bool import;
        Fails fails;
        int journalWrite;
        QString text;
    } cases[] = {
        {"an import's entry cannot be written", true, nullptr, 1,
         "Data import failed. Its progress cannot be noted in " + journal + ": the disk is full."},
        {"a hidden folder cannot be made", true, at(FileCall::makeFolder, 1), 0,
         "Data import failed. " + parent + "%any cannot be written" + disk},
        {"an item cannot be set aside", true, at(FileCall::rename, 1), 0,
         "Data import failed. %any could not be set aside" + disk},
        {"a folder of the backup cannot be made", true, at(FileCall::makeFolder, 5), 0,
         "Data import failed. " + data() + "%any could not be set aside" + disk},
        {"a mount point is in the way", true, at(FileCall::rename, 1, EBUSY), 0,
         "Data import failed. %any could not be set aside: it is in use (a mount point, say)."},
        {"another file system is in the way", true, at(FileCall::rename, 1, EXDEV), 0,
         "Data import failed. %any could not be set aside: it lies on another file system."},
        {"the reset cannot be written out", true, at(FileCall::sync, 1), 0,
         "Data import failed. " + data() + " cannot be written" + disk},
        {"the reset cannot be noted as done", true, nullptr, 2,
         "Data import failed. Its progress cannot be noted in " + journal + ": the disk is full."},
        {"the copies cannot be written out", true, at(FileCall::sync, 2), 0,
         "Data import failed. " + data() + " cannot be written" + disk},
        {"an export's entry cannot be written", false, nullptr, 1,
         "Data export failed. Its progress cannot be noted in " + journal + ": the disk is full."},
        {"the new archive cannot be written out", false, at(FileCall::sync, 1), 0,
         "Data export failed. " + exports + " cannot be written" + disk},
        {"the new archive cannot take its place", false, at(FileCall::rename, 1), 0,
         "Data export failed. " + archive() + " cannot be written" + disk},
        {"nor can the unfinished archive be deleted", false,
         [](FileCall call, int count) {
             return (call == FileCall::sync && count == 1) || call == FileCall::unlink ? EIO : 0;
         },
         0, "Data export failed. " + exports + " cannot be written" + disk + laterExport},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> armed{false};
        std::atomic<int> writes{0};
        std::map<FileCall, int> seen;
        std::mutex mutex;
        setFileCallFaultForTesting([&](FileCall call) {
            std::lock_guard lock(mutex);
            return armed && c.fails ? c.fails(call, ++seen[call]) : 0;
        });
        TaskJournal::setFailureHook([&](TaskJournal::Step step, const TaskJournal::Entry *) {
            armed = true;
            return step == TaskJournal::Step::write && ++writes == c.journalWrite;
        });
        if (c.import)
            importFrom(archive());
        else
            exportTo(archive());
        setFileCallFaultForTesting(nullptr);
        TaskJournal::setFailureHook(nullptr);
        const QString text = texts().last();
        const QStringList parts = c.text.split("%any");
        QString pattern;
        for (const QString &part : parts)
            pattern += (pattern.isEmpty() ? "" : "/[^ ]+") + QRegularExpression::escape(part);
        EXPECT_TRUE(
            QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(text).hasMatch())
            << text.toStdString();

        newRun();
        EXPECT_TRUE(TaskRecovery::recover(TaskJournal::current(), m_manager->claims()).finished);
        EXPECT_EQ(containers(), before);
        EXPECT_EQ(snapshot(archive()), archived);
        EXPECT_EQ(hiddenEntries(exports), QStringList());
        expectNoBackups();
    }

    // And any one call that fails, each in turn, from the claim on.
    for (const bool import : {true, false}) {
        for (int at = 1, calls = 0; calls >= at - 1; ++at) {
            SCOPED_TRACE(testing::Message() << (import ? "import" : "export") << ", call " << at);
            {
                const FailingCalls failing(at, false);
                if (import)
                    importFrom(archive());
                else
                    exportTo(archive());
                calls = failing.calls();
            }
            const QString text = texts().last();
            EXPECT_NE(text, "Data import failed.");
            EXPECT_NE(text, "Data export failed.");
            newRun();
            EXPECT_TRUE(
                TaskRecovery::recover(TaskJournal::current(), m_manager->claims()).finished);
            expectNoBackups();
        }
    }
}

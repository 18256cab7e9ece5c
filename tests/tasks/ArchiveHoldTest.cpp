#include "ArchiveTasksFixture.h"
#include "tasks/ContainerClaims.h"

#include <cstdio>

using namespace corvane;
using namespace corvane::fixture;
using namespace corvane::test;

namespace {

// Tasks on containers that an unfinished entry names, or that a link takes
// the place of while an import works on them; and what a failed task's row
// says of why.
using ArchiveHoldTest = ArchiveTasksFixture;

// Whatever keeps a start from holding an entry's folders for its undo (no
// locks folder or lock file can be made, once or as on a full disk, or
// another program holds a lock), they stay as the entry describes them for
// the whole run, the alert says so, and no task takes them; the next start
// puts them back, and keeps what was written meanwhile elsewhere.
TEST_F(ArchiveHoldTest, AnEntryTheStartCannotTakeUpHoldsItsContainersForTheRun)
{
    AlertPresenter::setShared(std::make_shared<RecordingAlertPresenter>());
    const QString waits = "“Demo” waits for the next start of Corvane.";
    const auto other =
        m_tree.installApp(m_udid, {.identifier = "com.example.other", .name = "Other"});
    const struct {
        const char *name;
        // The claim's call that fails: making the locks folder or opening a
        // lock file, for the data container, then for the group's.
        int at;
        bool onward = false;
        bool elsewhere = false;
        // No start at all: only the journal names the containers.
        bool noStart = false;
        // The containers held nothing the reset keeps aside (an application
        // not used yet): the import leaves them holding part of the archive.
        bool unused = false;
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
        // An import whose copy and then every call of its roll-back fail, as
        // a kill while copying leaves it; then a run of the program after it.
        const std::string before = containers();
        {
            FailingCalls failing(1, true, false);
            importFailingAt6(failing);
        }
        newRun();
        const std::string left = containers();
        ASSERT_NE(left, before);
        const TaskJournal journal = TaskJournal::current();
        ASSERT_EQ(journal.entries().size(), 1u);
        TaskRecovery::Outcome outcome;
        if (!c.noStart) {
            ContainerClaims rival(m_tree.paths().stateDir + "/locks");
            const auto held = c.elsewhere
                                  ? std::optional(rival.claim({nativePath(data())}, "rival"))
                                  : std::nullopt;
            ASSERT_TRUE(!held || std::holds_alternative<ContainerClaims::Claim>(*held));
            const auto failing =
                c.at > 0 ? std::make_unique<FailingCalls>(c.at, c.onward) : nullptr;
            outcome = TaskRecovery::recover(journal, m_manager->claims());
        }
        EXPECT_EQ(containers(), left);
        ASSERT_EQ(journal.entries().size(), 1u);
        if (!c.noStart) {
            EXPECT_FALSE(outcome.finished);
            EXPECT_EQ(outcome.kept, QStringList());
            const QString hidden = "/.import-" + journal.entries()[0].taskID + "/";
            EXPECT_EQ(outcome.waiting.size(), 2);
            for (const QString &folder : outcome.waiting)
                EXPECT_TRUE(folder.contains(hidden)) << folder.toStdString();
            const AlertSpec alert = TaskRecovery::alert(outcome);
            EXPECT_EQ(alert.messageText, "Some application data waits for the next start");
            EXPECT_TRUE(
                alert.informativeText.contains("Until the next start of Corvane puts it back"));
        }

        // Neither an import nor an export of it is started in this run.
        const int quits = terminations();
        importFrom(archive());
        EXPECT_EQ(texts().last(), waits);
        exportTo(m_tree.root() + "/exports/Other.xcappdata");
        EXPECT_EQ(texts().last(), waits);
        EXPECT_EQ(terminations(), quits);
        EXPECT_FALSE(QFileInfo::exists(m_tree.root() + "/exports/Other.xcappdata"));
        EXPECT_EQ(containers(), left);
        ASSERT_TRUE(writeFile(other.dataContainer + "/Documents/meanwhile", c.name));

        newRun();
        EXPECT_TRUE(TaskRecovery::recover(journal, m_manager->claims()).finished);
        EXPECT_EQ(containers(), before);
        EXPECT_EQ(readFile(other.dataContainer + "/Documents/meanwhile"), c.name);
        expectNoBackups();
        m_manager = TaskManager::make();
    }
    AlertPresenter::setShared(nullptr);
}

// While it lives, the `at`th call that changes the files or the journal (both
// counted together) first moves `real` to `moved` and puts a link to
// `canary` in its place.
class SwapAt {
public:
    SwapAt(int at, QString real, QString moved, QString canary)
    {
        const auto next = [=, this] {
            if (++m_calls == at) {
                EXPECT_TRUE(QDir().rename(real, moved));
                EXPECT_TRUE(makeLink(canary, real));
            }
        };
        setFileCallFaultForTesting([=](FileCall) { return next(), 0; });
        TaskJournal::setFailureHook([=, this](TaskJournal::Step step, const auto *) {
            next();
            if (step == TaskJournal::Step::write && m_firstWrite == 0)
                m_firstWrite = m_calls.load();
            return false;
        });
    }
    ~SwapAt()
    {
        setFileCallFaultForTesting(nullptr);
        TaskJournal::setFailureHook(nullptr);
    }
    SwapAt(const SwapAt &) = delete;
    SwapAt &operator=(const SwapAt &) = delete;

    int calls() const { return m_calls; }
    // The call that first wrote the journal, once the import checked its
    // containers.
    int firstWrite() const { return m_firstWrite; }

private:
    std::atomic<int> m_calls{0};
    std::atomic<int> m_firstWrite{0};
};

// A container, or the folder that holds it, swapped for a link to a folder
// elsewhere at each call from the gathering to the first copy: the import
// works on the real folder once it has opened it, and refuses a link it
// finds when it opens it; what the link leads to is never touched.
TEST_F(ArchiveHoldTest, AContainerSwappedForALinkIsNeverReachedThroughIt)
{
    fill();
    const std::string exported = containers();
    exportTo(archive());
    AlertPresenter::setShared(std::make_shared<RecordingAlertPresenter>());
    const QString linked = "The application's data is reached through a link.";
    const QString canaries = m_tree.root() + "/canary", away = m_tree.root() + "/away";
    for (const QString &swapped : {data(), QFileInfo(data()).path()}) {
        // What the link leads to: named as the real folder is, and laid out
        // as a container, so that a step through the link would change it.
        const QString canary = canaries + "/" + QFileInfo(swapped).fileName();
        const QString inside =
            swapped == data() ? canary : canary + "/" + QFileInfo(data()).fileName();
        for (const QString &file : {"/Documents/c", "/Library/Preferences/c.plist", "/tmp/c"})
            ASSERT_TRUE(writeFile(inside + file, "canary"));
        const std::string untouched = snapshot(canaries);
        // Swapped while the archive is gathered, then at each call after;
        // the first row swaps nothing, and counts the calls.
        int checkedAt = 0, copyingFrom = 0;
        for (int at = -1; at <= copyingFrom + 1; ++at) {
            SCOPED_TRACE(QString("%1 swapped at call %2").arg(swapped).arg(at).toStdString());
            if (containers() == exported)
                change();
            const std::string before = containers();
            const QString moved = away + "/" + QFileInfo(swapped).fileName();
            ASSERT_TRUE(QDir().mkpath(away));
            auto task = std::make_shared<ImportTask>(m_application);
            std::optional<SwapAt> swap;
            swap.emplace(at, swapped, moved, canary);
            const auto observer = task->observeDidUpdate(nullptr, [&, at](const TaskPtr &updated) {
                const QString text = updated->localisedDetailDescription().value_or("");
                if (at == 0 && text == "Gathering files for import (1)…" &&
                    !QFileInfo(moved).exists()) {
                    EXPECT_TRUE(QDir().rename(swapped, moved) && makeLink(canary, swapped));
                }
                if (text.startsWith("Importing") && at < 0 && copyingFrom == 0)
                    copyingFrom = swap->calls();
            });
            importFrom(archive(), task);
            observer->invalidate();
            if (at < 0)
                checkedAt = swap->firstWrite();
            swap.reset();
            const bool wasSwapped = QFileInfo(swapped).isSymLink();
            if (wasSwapped)
                ASSERT_TRUE(QFile::remove(swapped) && QDir().rename(moved, swapped));
            EXPECT_EQ(snapshot(canaries), untouched);
            const QString text = task->localisedDetailDescription().value_or("");
            if (text == linked) {
                EXPECT_EQ(containers(), before);
            } else {
                EXPECT_EQ(text, "Data import completed.");
                EXPECT_EQ(containers(), exported);
            }
            // Found by the check, the link is refused; after it, never seen.
            EXPECT_EQ(text == linked, at >= 0 && at < checkedAt);
            EXPECT_EQ(wasSwapped, at >= 0);
            expectNoBackups();
        }
        ASSERT_GT(checkedAt, 1);
        ASSERT_GT(copyingFrom, checkedAt + 5);
        ASSERT_TRUE(QDir(canaries).removeRecursively());
    }
    AlertPresenter::setShared(nullptr);
}

} // namespace

// A failed task says which item failed and why; an export whose archive
// cannot be begun where it goes fails before it quits the application.
TEST_F(ArchiveHoldTest, ARowSaysWhyAndAnExportThatCannotWriteQuitsNothing)
{
    fill();
    exportTo(archive());
    // Folders that root cannot write in either: /proc, and one made so where
    // the file system and the test's rights allow.
    const QString locked = m_tree.root() + "/locked";
    ASSERT_TRUE(QDir().mkpath(locked));
    const bool lockable = setUndeletable(locked, true) ||
                          (::chmod(nativeOf(locked).c_str(), 0555) == 0 && ::geteuid() != 0);
    // A full disk still makes a folder, and fails at the first file.
    const QString full = m_tree.root() + "/full";
    const struct {
        QString folder, reason;
        bool possible;
        int failedFiles = 0;
    } cases[] = {
        {"/proc", "/proc cannot be written: no such file or directory.", true},
        {locked, locked + " cannot be written: it is not allowed.", lockable},
        {full, full + " cannot be written: the disk is full.", true, ENOSPC},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        if (!c.possible) {
            // Root without the right to make a folder immutable writes anywhere.
            std::printf("[ SKIPPED  ] %s: no folder can be made that this test cannot write in\n",
                        qPrintable(c.folder));
            continue;
        }
        const int quits = terminations();
        setFileCallFaultForTesting(
            [&](FileCall call) { return call == FileCall::create ? c.failedFiles : 0; });
        const auto task = exportTo(c.folder + "/Demo.xcappdata");
        setFileCallFaultForTesting(nullptr);
        EXPECT_EQ(task->localisedDetailDescription(), "Data export failed. " + c.reason);
        EXPECT_TRUE(task->hasFailed());
        EXPECT_EQ(terminations(), quits);
        EXPECT_TRUE(TaskJournal::current().entries().empty());
    }
    for (const QString &folder : {locked, full})
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList());
    setUndeletable(locked, false);

    // The reset leaves tmp alone, so the archive's tmp/keep cannot be
    // copied over the container's: the import is undone and says so.
    ASSERT_TRUE(writeFile(archive() + "/AppData/tmp/keep", "archived"));
    ASSERT_TRUE(writeFile(data("tmp/keep"), "the container's own"));
    change();
    const std::string before = containers();
    importFrom(archive());
    EXPECT_EQ(texts().last(), "Data import failed. tmp/keep is already there.");
    EXPECT_EQ(containers(), before);
    expectNoBackups();

    // A container the import cannot open when it checks it, for a reason
    // other than a link in its place, is named with that reason rather than
    // called a link; nothing is changed.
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

#include "ArchiveTasksFixture.h"

#include <QDir>
#include <QRegularExpression>

#include <filesystem>
#include <map>

using namespace corvane;
using namespace corvane::test;

namespace {

namespace fs = std::filesystem;

const QString kUndoneLater = " The next start of Corvane removes what it copied in and puts "
                             "back the data it replaced.";

// Imports whose roll-back, or whose end, meets calls that fail.
class ArchiveRollBackTest : public ArchiveTasksFixture {
protected:
    // Imports the archive with a copy that fails at entry 6, the failures
    // armed as it does.
    QString importFailingAt6(FailingCalls &failing)
    {
        auto task = std::make_shared<ArmingImport>(m_application);
        task->failAt = 6;
        task->calls = &failing;
        importFrom(archive(), task);
        return texts().last();
    }
    // After a clean start, what the failed import's row promised holds: the
    // containers are as they were before it; or, where the row says that the
    // data it replaced is kept, putting that back by hand gives them.
    void expectTheRowsWordKept(const QString &text, const std::string &before)
    {
        const TaskJournal journal = TaskJournal::current();
        const bool later = text.endsWith(kUndoneLater);
        if (!later && !text.contains(" is kept in "))
            EXPECT_EQ(containers(), before) << "a mix reported as " << text.toStdString();
        newRun();
        const auto outcome = TaskRecovery::recover(journal, m_manager->claims());
        EXPECT_TRUE(outcome.finished);
        EXPECT_TRUE(journal.entries().empty());
        // What the start could not put back is what the row names.
        QStringList named;
        const QRegularExpression quoted("“([^”]*)”");
        for (auto match = quoted.globalMatch(text); match.hasNext();)
            named << match.next().captured(1);
        for (const QString &kept : outcome.kept)
            EXPECT_TRUE(named.contains(kept)) << kept.toStdString();
        for (const QString &kept : named) {
            const fs::path backup = nativePath(kept);
            if (!fs::exists(backup))
                continue;
            putBackByHand(backup, backup.parent_path().parent_path() / backup.filename());
            ASSERT_TRUE(QDir().rmdir(QFileInfo(kept).path()));
        }
        EXPECT_EQ(containers(), before) << text.toStdString();
        expectNoBackups();
    }
    static void putBackByHand(const fs::path &from, const fs::path &to)
    {
        for (const auto &item : fs::directory_iterator(from)) {
            const fs::path target = to / item.path().filename();
            if (fs::exists(fs::symlink_status(target)))
                putBackByHand(item.path(), target);
            else
                fs::rename(item.path(), target);
        }
        fs::remove(from);
    }
};

} // namespace

// An import whose copy fails, and whose roll-back then fails at one call,
// each in turn, once or from then on as on a full disk: a container left
// changed waits for the next start, which puts it back whole.
TEST_F(ArchiveRollBackTest, ARollBackFailingAtAnyCallLeavesNoMixAfterTheNextStart)
{
    fill();
    exportTo(archive());
    change();
    const std::string before = containers();
    for (const bool onward : {false, true}) {
        for (int at = 1, calls = 0; calls >= at - 1; ++at) {
            SCOPED_TRACE((onward ? "failing from call " : "failing at call ") + std::to_string(at));
            QString text;
            {
                FailingCalls failing(at, onward, false);
                text = importFailingAt6(failing);
                calls = failing.calls();
            }
            // Only a container as it was may be reported as only failed, and
            // one failing call never leaves the replaced data aside for good.
            EXPECT_TRUE(containers() == before || text.endsWith(kUndoneLater));
            EXPECT_FALSE(text.contains(" is kept in ")) << text.toStdString();
            expectTheRowsWordKept(text, before);
        }
    }
}

// The same with three failing calls in the roll-back, at each call in turn
// and the two after it, or a few calls apart: what the row says holds after
// the next start, and is never a mix.
TEST_F(ArchiveRollBackTest, ARollBackMeetingThreeFailuresKeepsItsWord)
{
    fill();
    exportTo(archive());
    change();
    const std::string before = containers();
    for (const int apart : {1, 3, 6}) {
        for (int at = 1, calls = 0; calls >= at - 1; ++at) {
            SCOPED_TRACE("failing at calls " + std::to_string(at) + ", " +
                         std::to_string(at + apart) + " and " + std::to_string(at + 2 * apart));
            QString text;
            {
                FailingCalls failing({at, at + apart, at + 2 * apart}, false);
                text = importFailingAt6(failing);
                calls = failing.calls();
            }
            expectTheRowsWordKept(text, before);
        }
    }
}

// A roll-back that cannot note in the journal that the backups go back
// notes it beside them instead, and goes on only once that note is on disk:
// a note that could not be written out whole is removed, and when it cannot
// be, the row says where the replaced data stays.
TEST_F(ArchiveRollBackTest, ANoteThatCannotBeMadeWholeIsNeverTaken)
{
    fill();
    exportTo(archive());
    change();
    const std::string before = containers();
    const struct {
        const char *name;
        // The calls after the journal's refusal that fail: each the nth of
        // its kind.
        std::vector<std::pair<FileCall, int>> failing;
        QString text;
    } cases[] = {
        {"the note is made", {}, "Data import failed."},
        {"the note cannot be written out, and goes",
         {{FileCall::sync, 1}},
         "Data import failed." + kUndoneLater},
        {"the note cannot be written out, nor removed",
         {{FileCall::sync, 1}, {FileCall::unlink, 1}},
         "Data import failed. The data it replaced is kept in "},
        {"the second note cannot be made",
         {{FileCall::create, 2}},
         "Data import failed." + kUndoneLater},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> refused{false};
        std::map<FileCall, int> seen;
        int failed = 0;
        setFileCallFaultForTesting([&](FileCall call) {
            if (!refused)
                return 0;
            const int nth = ++seen[call];
            const bool fails = std::ranges::count(c.failing, std::pair(call, nth)) > 0;
            failed += fails;
            return fails ? EIO : 0;
        });
        {
            const JournalFailure failure([&](const TaskJournal::Entry &entry) {
                return entry.phase == TaskJournal::Entry::Phase::restoring && (refused = true);
            });
            auto task = std::make_shared<FaultyImport>(m_application);
            task->failAt = 6;
            importFrom(archive(), task);
        }
        setFileCallFaultForTesting(nullptr);
        EXPECT_TRUE(refused);
        EXPECT_EQ(failed, int(c.failing.size()));
        const QString text = texts().last();
        EXPECT_TRUE(text.startsWith(c.text)) << text.toStdString();
        expectTheRowsWordKept(text, before);
    }
}

// The user goes on using the application after each task and each start.
TEST_F(ArchiveRollBackTest, AStepThatCannotBeNotedIsNotTaken)
{
    fill();
    exportTo(archive());
    const std::string imported = containers();
    auto alerts = std::make_shared<RecordingAlertPresenter>();
    AlertPresenter::setShared(alerts);
    const TaskJournal journal = TaskJournal::current();
    using Phase = TaskJournal::Entry::Phase;
    const QString undone = " The next start of Corvane removes what it copied in and puts back "
                           "the data it replaced.";
    const struct {
        const char *name;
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
        {"the reset cannot be noted as done",
         0,
         {Phase::copying},
         false,
         false,
         "Data import failed.",
         false},
        // No note beside the backups outweighs an entry that says copying.
        {"the roll-back can be noted neither way",
         6,
         {Phase::removing, Phase::restoring},
         true,
         false,
         "Data import failed." + undone,
         true,
         true},
        {"the roll-back is cut off once the imported data is gone",
         6,
         {Phase::restoring},
         true,
         false,
         "Data import failed.",
         false},
        {"the roll-back can be noted nowhere",
         6,
         {Phase::removing},
         true,
         true,
         "Data import failed." + undone,
         true,
         true},
        {"the end can be noted neither way",
         0,
         {Phase::discarding},
         true,
         false,
         "Data import failed." + undone,
         true,
         true},
        {"the end can be noted nowhere",
         0,
         {Phase::discarding},
         true,
         true,
         "Data import failed." + undone,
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
        const JournalFailure unwritable([=](const auto &) { return !writable; }, !writable);
        return TaskRecovery::recover(journal, m_manager->claims());
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        alerts->presented.clear();
        written = 0;
        if (containers() == imported)
            change();
        const std::string before = containers();
        auto task = std::make_shared<FaultyImport>(m_application);
        task->failAt = test.failCopyAt;
        {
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
        ASSERT_EQ(journal.entries().size(), size_t(test.stays));
        if (test.stays) {
            // The alert names what the next start puts back, when anything.
            ASSERT_TRUE(waitUntil([&] { return alerts->presented.size() == test.undoneLater; }));
            if (test.undoneLater)
                EXPECT_TRUE(alerts->presented[0].informativeText.contains("/.import-" +
                                                                          task->taskIDString()));
            // Nothing else touches the containers until the next start.
            const std::string left = containers();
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
            expected = test.undoneLater ? before : work();
            EXPECT_TRUE(start(true).finished);
            EXPECT_EQ(containers(), expected);
            m_manager = TaskManager::make();
            for (int i = 1; i <= written; ++i)
                for (const QString &file : {data("Documents/later%1"), group("Shared/later%1")})
                    ASSERT_TRUE(QFile::remove(file.arg(i)));
            EXPECT_EQ(containers(), test.completes && !test.undoneLater ? imported : before);
        }
        expectNoBackups();
    }
    AlertPresenter::setShared(nullptr);
}

// A failed import, still listed in the task window, holds nothing of the
// containers open: the disk that holds them can be let go of.
TEST_F(ArchiveRollBackTest, AFailedImportKeepsNoFolderOfItsContainersOpen)
{
    const fs::path devices = fs::canonical(TaskJournal::current().devicesRoot());
    const auto openBelowDevices = [&] {
        QStringList open;
        for (const auto &fd : fs::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            const fs::path target = fs::read_symlink(fd.path(), error);
            if (!error && isWithin(target, devices))
                open << QString::fromStdString(target.native());
        }
        return open;
    };
    fill();
    exportTo(archive());
    change();
    auto task = std::make_shared<FaultyImport>(m_application);
    task->failAt = 6;
    importFrom(archive(), task);
    EXPECT_EQ(task->localisedDetailDescription(), "Data import failed.");
    ASSERT_EQ(m_manager->tasks().size(), 2u);
    EXPECT_EQ(openBelowDevices().join('\n').toStdString(), "");
}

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
    // After a clean start, what the failed import's row promised holds: the
    // containers are as they were before it; or, where the row says that the
    // data it replaced is kept, putting that back by hand gives them.
    void expectTheRowsWordKept(const QString &text, const std::string &before)
    {
        // The failed import, still listed in the task window, holds nothing
        // of the containers open: the disk that holds them can be let go of.
        const fs::path devices = fs::canonical(TaskJournal::current().devicesRoot());
        for (const auto &fd : fs::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            const fs::path target = fs::read_symlink(fd.path(), error);
            EXPECT_TRUE(error || !isWithin(target, devices)) << target.native();
        }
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
// each in turn, once or from then on as on a full disk, or at three calls,
// each call in turn and the two after it, or a few calls apart: what the row
// says holds after the next start, and is never a mix.
TEST_F(ArchiveRollBackTest, ARollBackFailingAtAnyCallsKeepsItsWord)
{
    fill();
    exportTo(archive());
    change();
    const std::string before = containers();
    // Failing at `at` once, from `at` on (0), or at `at` and two more calls
    // that many apart.
    for (const int apart : {-1, 0, 1, 3, 6}) {
        for (int at = 1, calls = 0; calls >= at - 1; ++at) {
            SCOPED_TRACE("failing from call " + std::to_string(at) + " as in pattern " +
                         std::to_string(apart));
            QString text;
            {
                std::optional<FailingCalls> failing;
                if (apart > 0)
                    failing.emplace(std::vector{at, at + apart, at + 2 * apart}, false);
                else
                    failing.emplace(at, apart == 0, false);
                text = importFailingAt6(*failing);
                calls = failing->calls();
            }
            // Only a container as it was may be reported as only failed, and
            // one failing call never leaves the replaced data aside for good.
            if (apart <= 0) {
                EXPECT_TRUE(containers() == before || text.endsWith(kUndoneLater));
                EXPECT_FALSE(text.contains(" is kept in ")) << text.toStdString();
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

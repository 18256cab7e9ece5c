#include "ArchiveTasksFixture.h"

#include <QDir>
#include <QRegularExpression>

#include <filesystem>
#include <map>

using namespace corvane;
using namespace corvane::test;

namespace {

namespace fs = std::filesystem;

// Imports whose roll-back, or whose end, meets calls that fail.
using ArchiveRollBackTest = ArchiveTasksFixture;

// Moves what `from` holds into `to`, into the folders already there.
void putBackByHand(const fs::path &from, const fs::path &to)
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

// Whether the backup holds anything but folders that the container holds too.
bool holdsData(const fs::path &backup, const fs::path &container)
{
    for (const auto &item : fs::recursive_directory_iterator(backup))
        if (!fs::is_directory(fs::symlink_status(item.path())) ||
            !fs::is_directory(
                fs::symlink_status(container / item.path().lexically_relative(backup))))
            return true;
    return false;
}

} // namespace

// An import whose copy fails, and whose roll-back then fails at one call, each
// in turn, once or onward as on a full disk, or at three calls; or cannot note
// in the journal that the backups go back and notes it beside them, where
// what fails is named. What the row says holds after the next start.
TEST_F(ArchiveRollBackTest, ARollBackFailingAtAnyCallsKeepsItsWord)
{
    fill();
    exportTo(archive());
    change();
    const std::string before = containers();
    const QString undoneLater = " The next start of Corvane removes what it copied in and puts "
                                "back the data it replaced.",
                  keptIn = " The data it replaced is kept in ";
    // The containers are as before: at once unless the row says otherwise,
    // after a clean start, or once what the row says is kept is put back.
    const auto expectTheRowsWordKept = [&](const QString &text) {
        // The failed import holds nothing of the containers open.
        const fs::path devices = fs::canonical(TaskJournal::current().devicesRoot());
        for (const auto &fd : fs::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            const fs::path target = fs::read_symlink(fd.path(), error);
            EXPECT_TRUE(error || !isWithin(target, devices)) << target.native();
        }
        if (!text.endsWith(undoneLater) && !text.contains(keptIn))
            EXPECT_EQ(containers(), before) << "a mix reported as " << text.toStdString();
        const TaskJournal journal = TaskJournal::current();
        newRun();
        const auto outcome = TaskRecovery::recover(journal, m_manager->claims());
        EXPECT_TRUE(outcome.finished);
        EXPECT_TRUE(journal.entries().empty());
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
            // A backup is named as holding the data only while it does.
            const fs::path container = backup.parent_path().parent_path() / backup.filename();
            EXPECT_TRUE(holdsData(backup, container)) << kept.toStdString();
            putBackByHand(backup, container);
            ASSERT_TRUE(QDir().rmdir(QFileInfo(kept).path()));
        }
        EXPECT_EQ(containers(), before) << text.toStdString();
        expectNoBackups();
    };

    // Failing at `at` once, from `at` on (0), or at `at` and two more calls
    // that many apart.
    for (const int apart : {-1, 0, 1, 3, 6}) {
        for (int at = 1, calls = 0; calls >= at - 1; ++at) {
            SCOPED_TRACE(testing::Message() << "failing at call " << at << ", pattern " << apart);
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
            // One failing call never leaves the replaced data aside for good.
            EXPECT_TRUE(apart > 0 || !text.contains(keptIn)) << text.toStdString();
            expectTheRowsWordKept(text);
        }
    }

    // The note beside the backups is taken only once it is on disk whole: the
    // calls after the journal's refusal that fail, each the nth of its kind;
    // how many calls failed.
    const auto importRefusingToRestore = [&](const std::vector<std::pair<FileCall, int>> &failing) {
        std::atomic<bool> refused{false};
        std::map<FileCall, int> seen;
        int failed = 0;
        setFileCallFaultForTesting([&](FileCall call) {
            const bool fails =
                refused && std::ranges::count(failing, std::pair(call, ++seen[call])) > 0;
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
        return failed;
    };
    const struct {
        const char *name;
        std::vector<std::pair<FileCall, int>> failing;
        QString why;
    } cases[] = {
        {"the note is made", {}, ""},
        {"the note is not on disk, and goes", {{FileCall::sync, 1}}, undoneLater},
        {"the note is not on disk, nor goes",
         {{FileCall::sync, 1}, {FileCall::unlink, 1}},
         undoneLater},
        {"the second note is not made", {{FileCall::create, 2}}, undoneLater},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(importRefusingToRestore(c.failing), int(c.failing.size()));
        const QString text = texts().last();
        EXPECT_TRUE(text.startsWith("Data import failed. The disk reported an error." + c.why))
            << text.toStdString();
        expectTheRowsWordKept(text);
    }

    // Then one call fails, each in turn: a put-back, a removal of a folder
    // the put-back emptied, or any other. The next start finishes the
    // put-back, and a folder that stayed empty is no data to name.
    for (const FileCall call : {FileCall::rename, FileCall::removeFolder, FileCall::unlink,
                                FileCall::sync, FileCall::create, FileCall::makeFolder}) {
        for (int at = 1, failed = 1; failed > 0; ++at) {
            SCOPED_TRACE(testing::Message()
                         << "call " << int(call) << ", the " << at << "th of its kind, fails");
            failed = importRefusingToRestore({{call, at}});
            const QString text = texts().last();
            EXPECT_FALSE(text.contains(keptIn)) << text.toStdString();
            if (call == FileCall::rename || call == FileCall::removeFolder)
                EXPECT_EQ(text.endsWith(undoneLater), failed > 0 && call == FileCall::rename)
                    << text.toStdString();
            expectTheRowsWordKept(text);
        }
    }
}

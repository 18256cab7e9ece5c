/*
 * Tests for the debug-log export, driven through `DebugLogExport::begin` against a fake log store,
 * recording alert and save-panel presenters, a fixed clock and an injected environment. Each test
 * checks the bytes written, which alert or panel was shown, and where the file ended up. `SetUp`
 * installs the shared fakes and `TearDown` clears them again. `exportLogs` waits until something
 * is presented and the background work is done. It then sets the leftover temporary file aside, so
 * each export's file can be told from the one before. The last test checks that the main-menu
 * titles follow the location simulator and the sidebar.
 */
#include "app/ShellTestSupport.h"
#include "app/shell/DebugLogExport.h"
#include "app/shell/MainMenuUpdator.h"
#include "common/TestSupport.h"
#include "location/LocationSimulator.h"
#include "model/ScreenshotDateFormatter.h"
#include "platform/desktop/AlertPresenter.h"
#include "platform/desktop/SavePanel.h"
#include "platform/files/PendingSaves.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sys/stat.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Every time falls on one fixed day and only the clock time varies, so entry times, boot time and
// the formatter's clock can all be compared with each other.
QDateTime local(int hour, int minute, int second)
{
    return QDateTime(QDate(2024, 5, 1), QTime(hour, minute, second));
}

// The fixed pid 4242, process name, thread 77 and category "device" produce the expected line
// prefix "corvane[4242:77] [device]". The subsystem defaults to the program's own, so a case only
// names it to test that another one is left out.
LogStore::Entry entry(const QDateTime &time, LogLevel level, const QString &message,
                      const QString &subsystem = Log::subsystem)
{
    LogEntry logged;
    logged.time = time;
    logged.level = level;
    logged.category = "device";
    logged.message = message;
    logged.pid = 4242;
    logged.processName = "corvane";
    logged.threadId = 77;
    return {logged, subsystem};
}

// The fake remembers the since-time and subsystem of the last query and returns the canned answer;
// the mutex guards both because the export queries from background work.
class FakeLogStore : public LogStore {
public:
    Query entries(const QDateTime &since, const QString &subsystem) override
    {
        std::lock_guard lock(mutex);
        asked = {since, subsystem};
        return answer;
    }
    std::mutex mutex;
    Query answer;
    std::pair<QDateTime, QString> asked;
};

class DebugLogExportTest : public ShellTest {
protected:
    // The clock is fixed at 12:30:05, which yields the proposed name "Corvane Debug 2024-05-01
    // 12.30.05.txt".
    void SetUp() override
    {
        ShellTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(path("tmp")));
        ScreenshotDateFormatter::setClock([] { return local(12, 30, 5); });
        AlertPresenter::setShared(alerts);
        SavePanel::setShared(panel);
        environment.openStore = [this] { return store; };
        environment.toolsetDescription = [] { return QString("Current toolset: 15.2\nKnown:"); };
        // The release "6.1.0-18-amd64" becomes "OS: 6.1.0" in `header`, and the toolset text
        // follows it there.
        environment.kernelRelease = [] { return QString("6.1.0-18-amd64"); };
        // A boot at 09:00:00 is the since-time the store must be asked for, and entries before it
        // are dropped.
        environment.bootTime = [] { return local(9, 0, 0); };
        environment.temporaryDir = path("tmp");
    }
    // Clearing the shared presenters and the clock keeps this fixture's fakes from reaching later
    // tests.
    void TearDown() override
    {
        SavePanel::setShared(nullptr);
        AlertPresenter::setShared(nullptr);
        ScreenshotDateFormatter::setClock({});
        ShellTest::TearDown();
    }

    // Runs an export to its end: the alert or the panel, and the move. Keeps
    // the file it left in the temporary folder, if any.
    void exportLogs(std::optional<QString> answer = std::nullopt)
    {
        // The count is taken first, so a presentation left over from an earlier export in the same
        // test is not taken for this one's.
        const size_t before = alerts->presented.size() + panel->presented.size();
        // No answer means the panel is cancelled, so the written file stays in the temporary
        // folder.
        panel->enqueue(std::move(answer));
        DebugLogExport::begin(environment);
        ASSERT_TRUE(
            waitUntil([&] { return alerts->presented.size() + panel->presented.size() > before; }));
        ASSERT_TRUE(waitForBackgroundWork());
        // Set aside, so that the next export's file is told from it.
        temporaryFile = temporaryFiles().value(0);
        // When nothing was written, `value(0)` is empty and the rename fails, so `temporaryFile`
        // stays empty; tests use this to check that no file was left.
        if (QFile::rename(temporaryFile, temporaryFile + ".seen"))
            temporaryFile += ".seen";
    }

    QStringList temporaryFiles() const
    {
        QStringList files;
        // Files renamed with ".seen" no longer match the pattern, so only files from exports still
        // under way or just finished are listed.
        for (const QString &name : QDir(path("tmp")).entryList({"Corvane Debug *-*.txt"}))
            files << path("tmp/" + name);
        return files;
    }

    QString temporaryFile;

    // This is the expected start of every export: the OS line, the toolset description, blank
    // lines, then "Logs--". The entry lines follow it directly.
    const QByteArray header = "OS: 6.1.0\nCurrent toolset: 15.2\nKnown:\n\n\nLogs--";
    std::shared_ptr<FakeLogStore> store = std::make_shared<FakeLogStore>();
    std::shared_ptr<RecordingAlertPresenter> alerts = std::make_shared<RecordingAlertPresenter>();
    std::shared_ptr<RecordingSavePanel> panel = std::make_shared<RecordingSavePanel>();
    DebugLogExport::Environment environment;
};

} // namespace

TEST(DebugLogExport, TheHeaderNamesTheSystemByThreeNumbers)
{
    const std::pair<QString, QString> releases[] = {
        {"6.18.44-fc-v1300", "OS: 6.18.44"}, {"5.10", "OS: 5.10.0"}, {"6", "OS: 6.0.0"},
        {"4.19.0+", "OS: 4.19.0"},           {"", "OS: 0.0.0"},      {"7.2.1.9", "OS: 7.2.1"}};
    for (const auto &[release, line] : releases)
        EXPECT_EQ(DebugLogExport::systemLine(release), line) << release.toStdString();
    EXPECT_TRUE(DebugLogExport::latestBoot().isValid());
    EXPECT_LT(DebugLogExport::latestBoot(), QDateTime::currentDateTimeUtc());
}

TEST_F(DebugLogExportTest, TheFileHoldsTheProgramsEntriesSinceBootOrTheAlertSaysWhy)
{
    // Only two of the five entries are expected: 08:59:59 is before boot, the debug entry is
    // dropped, and the other subsystem is left out. The message "two\nlines" is written with its
    // newline as is.
    const QByteArray lines = "2024-05-01 09.00.00 corvane[4242:77] [device] at boot\n"
                             "2024-05-01 11.15.30 corvane[4242:77] [device] two\nlines\n";
    // A case with an empty `message` expects the save panel; one with a message expects a critical
    // alert. In "query fails" the store returns an entry together with an error, and only the
    // header is written.
    const struct {
        const char *name;
        LogStore::Query answer;
        QByteArray file;
        QString message, informative;
    } cases[] = {
        {"entries",
         {{entry(local(8, 59, 59), LogLevel::Fault, "before boot"),
           entry(local(9, 0, 0), LogLevel::Info, "at boot"),
           entry(local(10, 0, 0), LogLevel::Debug, "debug"),
           entry(local(10, 30, 0), LogLevel::Error, "other", "com.example.other"),
           entry(local(11, 15, 30), LogLevel::Fault, "two\nlines")}},
         header + lines},
        {"none", {}, header},
        {"query fails",
         {{entry(local(10, 0, 0), LogLevel::Info, "unread")}, QString("The store is locked.")},
         header,
         "Unable to query the logs",
         "The store is locked."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        store->answer = c.answer;
        alerts->presented.clear();
        panel->presented.clear();
        exportLogs();
        EXPECT_EQ(readFile(temporaryFile), c.file);
        // Whatever the answer, the store is asked for entries since boot and for the program's
        // subsystem only.
        EXPECT_EQ(store->asked, std::pair(local(9, 0, 0), QString(Log::subsystem)));
        if (c.message.isEmpty()) {
            EXPECT_TRUE(alerts->presented.empty());
            ASSERT_EQ(panel->presented.size(), 1u);
            EXPECT_EQ(panel->presented[0].title, "Save Logs");
            EXPECT_EQ(panel->presented[0].prompt, "Save");
            EXPECT_EQ(panel->presented[0].identifier, "SaveLogs");
            EXPECT_EQ(panel->presented[0].proposedName, "Corvane Debug 2024-05-01 12.30.05.txt");
            EXPECT_TRUE(panel->presented[0].canHideExtension);
        } else {
            EXPECT_TRUE(panel->presented.empty());
            ASSERT_EQ(alerts->presented.size(), 1u);
            EXPECT_EQ(alerts->presented[0].style, AlertSpec::Style::Critical);
            EXPECT_EQ(alerts->presented[0].messageText, c.message);
            EXPECT_EQ(alerts->presented[0].informativeText, c.informative);
            // Failure alerts carry no buttons, so they show only their text.
            EXPECT_TRUE(alerts->presented[0].buttons.empty());
        }
    }

    // No store, or no file to write: an alert, nothing written.
    environment.openStore = [] { return std::shared_ptr<LogStore>(); };
    // With no store the export stops with "Unable to gain access to the logs."; a missing
    // temporary folder gives "Unable to save log file." instead.
    exportLogs();
    environment.openStore = [this] { return store; };
    environment.temporaryDir = path("missing");
    exportLogs();
    // Three alerts, because the alert from the "query fails" case above was not cleared; indexes 1
    // and 2 are the two exports here.
    ASSERT_EQ(alerts->presented.size(), 3u);
    EXPECT_EQ(alerts->presented[1].informativeText, "Unable to gain access to the logs.");
    EXPECT_EQ(alerts->presented[2].informativeText, "Unable to save log file.");
    EXPECT_TRUE(temporaryFile.isEmpty());
    EXPECT_TRUE(panel->presented.empty());
}

TEST_F(DebugLogExportTest, TheChosenPlaceGetsTheFileOverWhatWasThere)
{
    // A single entry is used, so `expected` is the header plus one line.
    store->answer = {{entry(local(10, 0, 0), LogLevel::Notice, "saved")}};
    const QByteArray expected = header + "2024-05-01 10.00.00 corvane[4242:77] [device] saved\n";
    Log::Capture log;

    // Cancelled: the file stays where it was written.
    exportLogs();
    // After a cancel the file is still in the temporary folder, renamed with ".seen" by
    // `exportLogs`.
    EXPECT_EQ(readFile(temporaryFile), expected);

    // The user agreed to replace the file there.
    writeFile(path("Logs.txt"), "an older export, longer than the new one. " + expected);
    // The old content is longer than the new, so a leftover tail would show up in the comparison
    // if the file were overwritten in place.
    exportLogs(path("Logs.txt"));
    EXPECT_EQ(readFile(path("Logs.txt")), expected);
    // An empty `temporaryFile` shows the file was moved, not copied.
    EXPECT_TRUE(temporaryFile.isEmpty());

    // Across file systems, where a rename cannot go.
    QTemporaryDir elsewhere("/dev/shm/corvane-test-XXXXXX");
    struct stat here {
    }, there{};
    // This part runs only where /dev/shm is on another device than the temporary folder (compared
    // by `st_dev`); otherwise it is skipped without a failure.
    if (elsewhere.isValid() && ::stat(QFile::encodeName(path("tmp")), &here) == 0 &&
        ::stat(QFile::encodeName(elsewhere.path()), &there) == 0 && here.st_dev != there.st_dev) {
        writeFile(elsewhere.filePath("Logs.txt"), "older");
        // The copy counts as a save under way, which quitting waits for.
        auto pending = std::make_shared<std::atomic<int>>(-1);
        {
            // The hold runs at the create step of the copy and records `PendingSaves::count()`
            // then. The count starts at -1, so a hold that never ran fails the check below.
            const SaveFault hold({.step = AtomicFile::Step::create,
                                  .hold = [pending] { *pending = PendingSaves::count(); }});
            exportLogs(elsewhere.filePath("Logs.txt"));
        }
        EXPECT_GE(*pending, 1);
        EXPECT_EQ(readFile(elsewhere.filePath("Logs.txt")), expected);
        EXPECT_TRUE(temporaryFile.isEmpty());
        // Only Logs.txt remains in the folder, so the copy left no staging file behind.
        EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::Files), QStringList{"Logs.txt"});
    }
}

// A save that fails names the place and why, and keeps the log where it was
// written for another place or none: a folder that is not there, one of the
// kernel's, and a full disk on another file system (where the move is a copy).
TEST_F(DebugLogExportTest, ASaveThatFailsSaysWhereAndWhyAndKeepsTheLog)
{
    store->answer = {{entry(local(10, 0, 0), LogLevel::Notice, "saved")}};
    const QByteArray expected = header + "2024-05-01 10.00.00 corvane[4242:77] [device] saved\n";
    QTemporaryDir elsewhere("/dev/shm/corvane-test-XXXXXX");
    const struct {
        QString chosen;
        QString reason;
        std::optional<AtomicFile::Fault> fault;
    } cases[] = {
        {path("missing/Logs.txt"), "No such file or directory.", std::nullopt},
        {"/sys/Logs.txt", "", std::nullopt},
        {elsewhere.filePath("Logs.txt"), "No space left on device.",
         AtomicFile::Fault{.step = AtomicFile::Step::write}},
    };
    // The paths cover a missing folder, a kernel folder under /sys and a full disk. The /sys
    // reason is empty because only the prefix of the alert text is compared.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.chosen.toStdString());
        // The write fault only applies when the move becomes a copy, so that case is skipped
        // unless /dev/shm is valid and on other storage than the temporary folder.
        if (c.fault &&
            (!elsewhere.isValid() || QStorageInfo(elsewhere.path()) == QStorageInfo(path("tmp"))))
            continue;
        // Each place is tried twice: answering button 0 and saving to Saved.txt, or answering
        // button 1 and leaving the log in the temporary folder.
        for (const bool elsewhereAfter : {true, false}) {
            Log::Capture log;
            alerts->presented.clear();
            panel->presented.clear();
            // The alert's first button: another place, where the save goes.
            panel->enqueue(c.chosen);
            if (elsewhereAfter)
                panel->enqueue(path("Saved.txt"));
            alerts->enqueue({.buttonIndex = elsewhereAfter ? 0 : 1});
            {
                // The fault lives only in this block, so it is removed once the background work
                // has finished and before the checks.
                std::optional<SaveFault> full;
                if (c.fault)
                    full.emplace(*c.fault);
                DebugLogExport::begin(environment);
                ASSERT_TRUE(waitUntil([&] { return !alerts->presented.empty(); }));
                ASSERT_TRUE(waitForBackgroundWork());
            }
            ASSERT_EQ(alerts->presented.size(), 1u);
            const AlertSpec &alert = alerts->presented[0];
            EXPECT_EQ(alert.messageText, "Unable to save log file.");
            const QString text = alert.informativeText;
            EXPECT_TRUE(text.startsWith("“" + c.chosen + "” could not be written: " + c.reason))
                << text.toStdString();
            EXPECT_TRUE(text.contains("The log is kept in “" + path("tmp/"))) << text.toStdString();
            ASSERT_EQ(alert.buttons.size(), 2u);
            EXPECT_EQ(alert.buttons[0].title, "Choose Another Place…");
            // Each failed save logs "Error moving logs" exactly once, even when a second place
            // follows.
            EXPECT_EQ(log.count("Error moving logs"), 1);
            EXPECT_FALSE(QFileInfo::exists(c.chosen));
            if (elsewhereAfter) {
                ASSERT_EQ(panel->presented.size(), 2u);
                // The second panel proposes the same name as the first.
                EXPECT_EQ(panel->presented[1].proposedName, panel->presented[0].proposedName);
                EXPECT_EQ(readFile(path("Saved.txt")), expected);
                EXPECT_TRUE(temporaryFiles().isEmpty());
                QFile::remove(path("Saved.txt"));
            } else {
                EXPECT_EQ(panel->presented.size(), 1u);
                EXPECT_EQ(readFile(temporaryFiles().value(0)), expected);
                QFile::remove(temporaryFiles().value(0));
            }
        }
    }
}

// Both in the same second, so under the same name: each still saves its whole file.
TEST_F(DebugLogExportTest, TwoExportsStartedTogetherSaveTwoWholeFiles)
{
    // With 20000 entries, writing takes long enough for the two exports to overlap. Both start
    // within the clock's same second, so they share one temporary name.
    for (int i = 0; i < 20000; ++i)
        store->answer.entries.push_back(
            entry(local(10, 0, 0), LogLevel::Info, QString("entry %1").arg(i)));
    panel->enqueue(path("first.txt"));
    panel->enqueue(path("second.txt"));
    DebugLogExport::begin(environment);
    DebugLogExport::begin(environment);
    ASSERT_TRUE(waitUntil([&] { return panel->presented.size() == 2; }));
    ASSERT_TRUE(waitForBackgroundWork());
    const QByteArray first = readFile(path("first.txt"));
    EXPECT_TRUE(first.startsWith(header));
    EXPECT_TRUE(first.endsWith("] [device] entry 19999\n"));
    // The line count is the header's newlines plus one per entry, so a truncated or interleaved
    // file fails.
    EXPECT_EQ(first.count('\n'), header.count('\n') + 20000);
    // Both saves must hold identical whole files, and `temporaryFiles` must be empty afterwards.
    EXPECT_EQ(readFile(path("second.txt")), first);
    EXPECT_TRUE(temporaryFiles().isEmpty());
}

// This test uses the real store over a log file under the test folder, with an invalid boot time.
// The info line must appear and the debug line must not.
TEST_F(DebugLogExportTest, TheRealStoreGivesWhatTheProgramLogged)
{
    const QString previous = Log::filePath();
    Log::setFile(path("log/Corvane.log"));
    Log::general().info("exported %{public}@", QString("line"));
    Log::general().debug("left out");
    environment.openStore = LogStore::local;
    environment.bootTime = [] { return QDateTime(); };
    exportLogs();
    // The previous log file is restored before the checks, so a failing check cannot leave the log
    // redirected.
    Log::setFile(previous);
    const QByteArray file = readFile(temporaryFile);
    EXPECT_TRUE(file.contains("] [general] exported line\n")) << file.toStdString();
    EXPECT_FALSE(file.contains("left out"));
}

TEST_F(DebugLogExportTest, TheMainMenuFollowsPlaybackAndTheSidebar)
{
    MainMenuUpdator updator;
    EXPECT_EQ(updator.optionsMenuItemTitle(), "Hide Options");
    EXPECT_EQ(updator.playbackMenuItemTitle(), "Play");
    EXPECT_FALSE(updator.playbackMenuItemEnabled());
    int notified = 0;
    // `notified` counts all three change signals together.
    for (auto changed : {&MainMenuUpdator::playbackMenuItemTitleChanged,
                         &MainMenuUpdator::optionsMenuItemTitleChanged})
        QObject::connect(&updator, changed, [&] { ++notified; });
    QObject::connect(&updator, &MainMenuUpdator::playbackMenuItemEnabledChanged,
                     [&] { ++notified; });
    auto settle = [] { pumpFor(std::chrono::milliseconds(20)); };

    const auto engine = LocationSimulator::shared();
    // A single location leaves playback disabled and sends no signal; three locations enable it
    // and bring `notified` to 1.
    engine->useWithLocations({Location(1, 1)});
    settle();
    EXPECT_FALSE(updator.playbackMenuItemEnabled());
    EXPECT_EQ(notified, 0);
    engine->useWithLocations({Location(1, 1), Location(2, 2), Location(3, 3)});
    settle();
    EXPECT_TRUE(updator.playbackMenuItemEnabled());
    EXPECT_EQ(notified, 1);

    // Toggling gives "Pause" and stopping gives "Play" again, one title signal each, so `notified`
    // reaches 3.
    engine->toggle();
    settle();
    EXPECT_EQ(updator.playbackMenuItemTitle(), "Pause");
    engine->setPlaybackState(LocationSimulator::PlaybackStatus::stopped);
    settle();
    EXPECT_EQ(updator.playbackMenuItemTitle(), "Play");
    EXPECT_EQ(notified, 3);

    updator.setSidebarIsHidden(true);
    // The second call leaves the title unchanged and sends no signal, so `notified` rises only to
    // 4.
    updator.updateOptionsMenuItemTitle();
    updator.updateOptionsMenuItemTitle();
    EXPECT_EQ(updator.optionsMenuItemTitle(), "Show Options");
    EXPECT_EQ(notified, 4);
    // The title is also readable as a Qt property.
    EXPECT_EQ(updator.property("optionsMenuItemTitle").toString(), "Show Options");
}

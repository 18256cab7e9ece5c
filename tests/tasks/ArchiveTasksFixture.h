/*
 * A gtest fixture boots a simulated phone, installs an application with a data container and one
 * group container, and starts export and import tasks through a task manager. SetUp registers an
 * observer of task updates that collects each changed description into a list under a mutex, and
 * texts() drains that list. FaultyTask and FaultyImport make chosen copies or backup moves fail,
 * and may arm a FailingCalls once the copy is about to fail, so later file calls fail too. Tests
 * call fill(), export, change() and import in that order, then compare containers() snapshots.
 */
#pragma once

// What the tests of the archive tasks through the task manager share: an
// application with a data container and one group, and tasks that fail.

#include "common/BootedPhone.h"
#include "TaskTestSupport.h"
#include "core/Observer.h"
#include "core/Toolset.h"
#include "fixtures/FixtureTree.h"
#include "model/Application.h"
#include "model/Container.h"
#include "model/Device.h"
#include "platform/formats/PropertyList.h"
#include "platform/files/SystemPaths.h"
#include "tasks/ExportTask.h"
#include "tasks/ImportTask.h"
#include "tasks/TaskManager.h"
#include "tasks/TaskRecovery.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

// Texts as they read, in failure messages.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

// Joins the items with " | " so a whole list reads on one line in a failing expectation.
inline void PrintTo(const QStringList &list, std::ostream *os)
{
    *os << '[' << list.join(" | ").toStdString() << ']';
}

namespace corvane::test {

namespace fs = std::filesystem;

// The group identifier given to the installed application; group() looks up its container by this
// key.
inline const QString kGroup = "group.com.example.shared";

// Fails the copy of entry `failAt` (counted from 1).
template <class Base> class FaultyTask : public Base {
public:
    using Base::Base;
    // Zero never fails, since copies is at least 1 when compared.
    int failAt = 0;
    // Counts every copyEntry call on this task, the failing one included; it is never reset.
    int copies = 0;

    void copyEntry(const GatheredItems &items, GatheredItems::Index entry,
                   const ItemLocation &destination) override
    {
        // Incrementing first makes failAt count from 1: with failAt 6 the sixth call throws
        // io_error before the base copies anything.
        if (++copies == failAt)
            throw fs::filesystem_error("injected", std::make_error_code(std::errc::io_error));
        Base::copyEntry(items, entry, destination);
    }
};

// Also fails the move of item `failMoveAt` of the reset into the backup, and
// arms `calls` as the copy fails.
class FaultyImport : public FaultyTask<ImportTask> {
public:
    using FaultyTask<ImportTask>::FaultyTask;
    // Read only by importFrom, which turns it into a rename fault; zero leaves renames alone.
    int failMoveAt = 0;
    // Not owned; it must outlive the import. When null, nothing is armed.
    FailingCalls *calls = nullptr;

    void copyEntry(const GatheredItems &items, GatheredItems::Index entry,
                   const ItemLocation &destination) override
    {
        // copies + 1 is the number this call is about to get in the base, so arming happens just
        // before the base throws, and only the calls made after the injected failure can fail.
        if (copies + 1 == failAt && calls)
            calls->arm();
        FaultyTask<ImportTask>::copyEntry(items, entry, destination);
    }
};

// An application of the simulated Xcode with a data container and one group.
class ArchiveTasksFixture : public ::testing::Test {
protected:
    // Each step needs the one before: the phone and toolset give the device, the install gives the
    // bundle path, and both give the application.
    void SetUp() override
    {
        std::tie(m_udid, m_toolset, m_device) = addBootedPhone(m_tree);
        ASSERT_TRUE(m_device);
        m_install = m_tree.installApp(
            m_udid, {.identifier = "com.example.demo", .name = "Demo", .groups = {kGroup}});
        m_application =
            Application::make(QUrl::fromLocalFile(m_install.bundlePath + "/"), m_device, m_toolset);
        ASSERT_TRUE(m_application);
        m_manager = TaskManager::make();
        m_updates = observeNotification(
            Task::didUpdate, nullptr, [this](const Notification &, const ObjectPtr &object) {
                const auto task = std::dynamic_pointer_cast<Task>(object);
                const auto text = task ? task->localisedDetailDescription() : std::nullopt;
                std::lock_guard lock(m_mutex);
                // A repeated description is skipped, so an update that changes nothing else adds
                // no entry.
                if (text && (m_texts.isEmpty() || m_texts.last() != *text)) {
                    m_texts << *text;
                    // The simulator tool's calls as the first copy starts.
                    if (text->startsWith("Exporting") && m_callsBeforeCopy.isEmpty())
                        for (const fixture::Invocation &call : m_tree.invocations())
                            m_callsBeforeCopy << call.arguments.join(' ');
                }
            });
    }
    // Waits for tasks first, so none is still running when the observer is dropped and the system
    // paths are reset.
    void TearDown() override
    {
        EXPECT_TRUE(waitForBackgroundWork());
        m_updates.reset();
        SystemPaths::resetToEnvironment();
    }

    QString data(const QString &relative = {}) const
    {
        // An empty relative path gives the container itself, with no trailing slash.
        return m_install.dataContainer + (relative.isEmpty() ? "" : "/" + relative);
    }
    QString group(const QString &relative = {}) const
    {
        return m_install.groupContainers.value(kGroup) + (relative.isEmpty() ? "" : "/" + relative);
    }
    QString archive() const { return m_tree.root() + "/exports/Demo.xcappdata"; }
    std::string containers() const
    {
        // Both containers in one string, so one EXPECT_EQ compares all their contents.
        return "data:\n" + snapshot(data()) + "\ngroup:\n" + snapshot(group());
    }
    QStringList texts()
    {
        std::lock_guard lock(m_mutex);
        // Swapping in an empty list means each call returns only the texts since the last call;
        // callers take last() as the newest.
        return std::exchange(m_texts, {});
    }

    // Files of every kind the export must treat apart.
    void fill()
    {
        for (const auto &[path, content] : std::initializer_list<std::pair<QString, QByteArray>>{
                 {data("Library/Preferences/x.plist"), "prefs"},
                 {data("Library/Caches/c.bin"), "cache"},
                 {data("Library/.DS_Store"), "finder"},
                 {data("Documents/a.txt"), "hello"},
                 {data("Documents/sub/b.bin"), QByteArray(100 * 1024, 'b')},
                 {data("tmp/t"), "temporary"},
                 {data("SystemData/s"), "system"},
                 {group("Library/Preferences/g.plist"), "group prefs"},
                 {group("Shared/data.db"), "rows"}})
            ASSERT_TRUE(writeFile(path, content));
        // A mode and a time that differ from the defaults, and a link that points outside the
        // container, so each must be kept on its own.
        ASSERT_EQ(::chmod(nativeOf(data("Documents/a.txt")).c_str(), 0640), 0);
        setTime(data("Documents/a.txt"), 1600000000);
        ASSERT_TRUE(makeLink("/etc/passwd", data("Documents/l")));
    }

    std::shared_ptr<ExportTask> exportTo(const QString &path,
                                         std::shared_ptr<ExportTask> task = nullptr)
    {
        const QUrl url = QUrl::fromLocalFile(path);
        // A task passed in is started as it is; otherwise the manager makes one, and that is
        // returned.
        if (task)
            m_manager->startExport(task, url);
        else
            task = m_manager->startExport(m_application, url);
        EXPECT_TRUE(waitForBackgroundWork());
        return task;
    }
    std::shared_ptr<ImportTask> importFrom(const QString &path,
                                           std::shared_ptr<ImportTask> task = nullptr)
    {
        const QUrl url = QUrl::fromLocalFile(path);
        const auto faulty = std::dynamic_pointer_cast<FaultyImport>(task);
        const int moveAt = faulty ? faulty->failMoveAt : 0;
        // The counter is shared by all copies of the hook, so with failMoveAt 2 the first rename
        // passes, the second fails with EIO, and later ones pass.
        if (moveAt > 0)
            setFileCallFaultForTesting(
                [=, moves = std::make_shared<std::atomic<int>>()](FileCall call) {
                    return call == FileCall::rename && ++*moves == moveAt ? EIO : 0;
                });
        if (task)
            m_manager->startImport(task, url);
        else
            task = m_manager->startImport(m_application, url);
        EXPECT_TRUE(waitForBackgroundWork());
        // Cleared only after the background work ends, so every rename of the import was counted.
        if (moveAt > 0)
            setFileCallFaultForTesting(nullptr);
        return task;
    }
    // Imports the archive, arming `failing` as the copy of entry 6 fails.
    QString importFailingAt6(FailingCalls &failing)
    {
        auto task = std::make_shared<FaultyImport>(m_application);
        task->failAt = 6;
        task->calls = &failing;
        importFrom(archive(), task);
        // The newest text is the import's final word, taken after the import has ended.
        return texts().last();
    }
    // Changes the containers so that they differ from the archive.
    void change()
    {
        ASSERT_TRUE(writeFile(data("Documents/a.txt"), "changed"));
        ASSERT_TRUE(writeFile(data("Documents/new.txt"), "new"));
        // A file the archive has but the container now lacks, so an import must bring it back.
        ASSERT_TRUE(QFile::remove(data("Library/Preferences/x.plist")));
        ASSERT_TRUE(writeFile(data("Library/Caches/c.bin"), "kept cache"));
        ASSERT_TRUE(writeFile(group("Shared/other.db"), "other"));
    }
    // Calls of the simulator tool that quit an application.
    auto terminations() const
    {
        // value(0) gives an empty string for a call with no arguments, so such calls are not
        // counted.
        return std::ranges::count_if(m_tree.invocations(), [](const fixture::Invocation &call) {
            return call.arguments.value(0) == "terminate";
        });
    }
    ApplicationPtr application(const fixture::AppInstall &app) const
    {
        return Application::make(QUrl::fromLocalFile(app.bundlePath + "/"), m_device, m_toolset);
    }
    TaskPtr start(bool importing, const ApplicationPtr &application, const QString &path)
    {
        if (importing)
            return m_manager->startImport(application, QUrl::fromLocalFile(path));
        return m_manager->startExport(application, QUrl::fromLocalFile(path));
    }
    bool ended(const TaskPtr &task)
    {
        // Polls until the manager no longer lists the task as running.
        return waitUntil([&] { return std::ranges::count(m_manager->runningTasks(), task) == 0; });
    }
    // A later run, to which the journal's entries are a dead program's.
    void newRun()
    {
        const TaskJournal journal = TaskJournal::current();
        for (TaskJournal::Entry entry : journal.entries()) {
            // A process start of 1 makes each entry look written by another program, so recovery
            // treats it as left behind.
            entry.processStart = 1;
            journal.write(entry);
        }
        // A fresh manager, as a new run would have.
        m_manager = TaskManager::make();
    }
    void expectNoBackups() const
    {
        // Backups are kept as hidden entries beside the containers, so none may remain in either
        // parent folder, nor any journal entry.
        EXPECT_EQ(hiddenEntries(QFileInfo(data()).path()), QStringList());
        EXPECT_EQ(hiddenEntries(QFileInfo(group()).path()), QStringList());
        EXPECT_TRUE(TaskJournal::current().entries().empty());
    }

    fixture::FixtureTree m_tree;
    QString m_udid;
    std::shared_ptr<Toolset> m_toolset;
    DevicePtr m_device;
    fixture::AppInstall m_install;
    ApplicationPtr m_application;
    std::shared_ptr<TaskManager> m_manager;
    std::shared_ptr<NotificationObserver> m_updates;
    std::mutex m_mutex;
    QStringList m_texts;
    QStringList m_callsBeforeCopy;
};

} // namespace corvane::test

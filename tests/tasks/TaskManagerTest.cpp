/*
 * Checks how a task manager and its tasks announce what happens to them. A ManagerRecorder
 * observes four of the manager's notifications and keeps each post, with the task and the two task
 * lists read from its user info, so that tests can compare the order and content of posts. Other
 * tests cover task identity, when a task counts as active or complete, how long update observers
 * live, adds and removes from several threads, installing the shared task service, the manager's
 * queue, and detail texts built from a name when they are read.
 */
#include "common/TestSupport.h"
#include "core/TaskService.h"
#include "platform/Log.h"
#include "tasks/TaskManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;

namespace {

// One recorded post: its full notification name, the task its user info carries, and the "tasks"
// and "activeTasks" lists as TaskManager's readers return them from that user info.
struct Posted {
    QString name;
    TaskPtr task;
    TaskManager::TaskList tasks;
    TaskManager::TaskList activeTasks;
};

// Everything a manager posts, in order, on the posting thread.
class ManagerRecorder {
public:
    // The observers are held in m_observers, so they stay registered for as long as the recorder
    // lives.
    explicit ManagerRecorder(const std::shared_ptr<TaskManager> &manager)
    {
        for (const char *name : {TaskManager::tasksDidChange, TaskManager::didAddTask,
                                 TaskManager::didCompleteTask, TaskManager::didRemoveTask})
            m_observers.append(observeNotification<TaskManager>(
                name, manager, nullptr,
                [this](const Notification &notification, const std::shared_ptr<TaskManager> &) {
                    // The lock guards m_posted against a post arriving while a test reads or
                    // clears it.
                    std::lock_guard lock(m_mutex);
                    m_posted.push_back({notification.name, TaskManager::task(notification.userInfo),
                                        TaskManager::tasks(notification.userInfo, "tasks"),
                                        TaskManager::tasks(notification.userInfo, "activeTasks")});
                }));
    }

    // Returns a copy taken under the lock, so callers can index it while further posts arrive.
    std::vector<Posted> posted() const
    {
        std::lock_guard lock(m_mutex);
        return m_posted;
    }
    // Keeps only the text after the last dot of each name, so that a name ending in ".didaddtask"
    // compares as "didaddtask"; a name without a dot is kept whole.
    QStringList names() const
    {
        QStringList names;
        for (const auto &posted : posted())
            names << posted.name.section('.', -1);
        return names;
    }
    // Takes a fresh snapshot on every call, so it counts posts made up to that moment.
    int count(const QString &name) const { return int(names().count(name)); }
    // Lets a test check only the posts that follow.
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_posted.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Posted> m_posted;
    ObserverCollection m_observers;
};

// A new, unlisted task with the given counts; a total of 0 leaves its progress unknown, which the
// completion test relies on.
TaskPtr countedTask(std::int64_t total, std::int64_t completed)
{
    auto task = std::make_shared<Task>();
    task->setTotalCount(total);
    task->setCompletedCount(completed);
    return task;
}

} // namespace

TEST(TaskManager, AddsAndRemovesPostSnapshotsInOrder)
{
    auto manager = TaskManager::make();
    ManagerRecorder recorder(manager);
    auto older = countedTask(0, 0);
    auto newer = countedTask(2, 2);
    // Each add posts tasksDidChange, with the list already holding the new task, and then
    // didAddTask.
    manager->add(older);
    manager->add(newer);

    EXPECT_EQ(recorder.names(),
              QStringList({"tasksdidchange", "didaddtask", "tasksdidchange", "didaddtask"}));
    const auto posted = recorder.posted();
    EXPECT_EQ(posted[1].task, older);
    // The second tasksDidChange was posted after both adds, so its list holds both tasks in the
    // order they were added.
    EXPECT_EQ(posted[2].tasks, TaskManager::TaskList({older, newer}));
    // The finished task is no longer active.
    EXPECT_EQ(posted[2].activeTasks, TaskManager::TaskList({older}));
    EXPECT_EQ(posted[3].task, newer);

    // Only the listed task itself is removed, never one that looks the same.
    recorder.clear();
    // A new task with the same counts is a different object, so removing it posts nothing and
    // leaves both tasks listed.
    manager->remove(countedTask(0, 0));
    EXPECT_TRUE(recorder.posted().empty());
    EXPECT_EQ(manager->tasks().size(), 2u);

    // Removal posts the shortened list first, then didRemoveTask naming the removed task.
    manager->remove(older);
    EXPECT_EQ(recorder.names(), QStringList({"tasksdidchange", "didremovetask"}));
    EXPECT_EQ(recorder.posted()[0].tasks, TaskManager::TaskList({newer}));
    EXPECT_EQ(recorder.posted()[1].task, older);
    EXPECT_EQ(manager->tasks(), TaskManager::TaskList({newer}));
}

TEST(TaskManager, ATaskEqualsOnlyItself)
{
    // The two tasks are given equal counts and texts, so only their identity tells them apart.
    auto a = countedTask(3, 1);
    auto b = countedTask(3, 1);
    for (const auto &task : {a, b}) {
        task->setLocalizedDescription("Foo v1.2 (34)");
        task->setLocalisedDetailDescription("Waiting");
    }
    EXPECT_TRUE(*a == *a);
    EXPECT_FALSE(*a == *b);
    EXPECT_NE(a->taskID(), b->taskID());
    // The ID string is already uppercase and 36 characters long.
    EXPECT_EQ(a->taskIDString(), a->taskIDString().toUpper());
    EXPECT_EQ(a->taskIDString().size(), 36);
}

TEST(TaskManager, CompletionFollowsCountsAndCancellation)
{
    auto manager = TaskManager::make();
    ManagerRecorder recorder(manager);

    // With a total of 0, even 5 completed leaves the task active and not complete, so its update
    // announces no completion.
    auto unknown = countedTask(0, 0);
    unknown->setCompletedCount(5);
    EXPECT_TRUE(unknown->isActive());
    EXPECT_FALSE(unknown->isComplete());
    unknown->postDidUpdate();
    EXPECT_EQ(recorder.count("didcompletetask"), 0);

    // Completed above the total is neither active nor complete, so no completion is posted either.
    auto over = countedTask(3, 4);
    EXPECT_FALSE(over->isActive());
    EXPECT_FALSE(over->isComplete());
    over->postDidUpdate();
    EXPECT_EQ(recorder.count("didcompletetask"), 0);

    // Every further update of a finished task announces it again.
    auto done = countedTask(3, 3);
    EXPECT_FALSE(done->isActive());
    EXPECT_TRUE(done->isComplete());
    done->postDidUpdate();
    done->setLocalisedDetailDescription("Data export completed.");
    done->postDidUpdate();
    // Neither of the earlier tasks posted anything, so the recorder holds just these two posts,
    // and the second one names done.
    ASSERT_EQ(recorder.count("didcompletetask"), 2);
    EXPECT_EQ(recorder.posted()[1].task, done);

    // A cancelled task is complete, and no longer active.
    recorder.clear();
    auto cancelled = countedTask(3, 1);
    manager->add(cancelled);
    // Cancelling leads to a didCompleteTask post for the task, after the add's two posts and
    // before the explicit tasksDidChange, whose activeTasks list is then empty.
    cancelled->cancel();
    EXPECT_TRUE(cancelled->isCancelled());
    EXPECT_TRUE(cancelled->isComplete());
    manager->postTasksDidChange();
    EXPECT_EQ(recorder.names(),
              QStringList({"tasksdidchange", "didaddtask", "didcompletetask", "tasksdidchange"}));
    EXPECT_EQ(recorder.posted()[2].task, cancelled);
    EXPECT_EQ(recorder.posted()[3].activeTasks, TaskManager::TaskList());
}

TEST(TaskManager, UpdateObserversLastAsLongAsTheirTask)
{
    // The count is taken first, so the checks hold whatever other observers already exist.
    const int before = NotificationCenter::defaultCenter().observerCount(Task::didUpdate);
    std::vector<TaskPtr> heard;
    std::weak_ptr<Task> weak;
    {
        auto task = countedTask(0, 0);
        weak = task;
        // The observer hears only this task: an update posted by another task just before is not
        // delivered.
        auto token = task->observeDidUpdate(nullptr, [&](const TaskPtr &t) { heard.push_back(t); });
        ASSERT_TRUE(token->isValid());
        countedTask(0, 0)->postDidUpdate();
        task->postDidUpdate();
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0], task);
        heard.clear();
        // The token adds exactly one observer.
        EXPECT_EQ(NotificationCenter::defaultCenter().observerCount(Task::didUpdate), before + 1);
    }
    // Once the scope ends, the task is freed and the observer count is back where it was.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(NotificationCenter::defaultCenter().observerCount(Task::didUpdate), before);

    // Delivery on a queue hands over the task as it is then.
    auto task = countedTask(4, 1);
    std::atomic<std::int64_t> seen{-1};
    // The returned token is dropped here, and the observer still hears later updates of task.
    // Delivery goes through the main queue, so the test waits for seen to become 2, the count when
    // the update was posted.
    task->observeDidUpdate(DispatchQueue::main(),
                           [&](const TaskPtr &t) { seen = t->completedCount(); });
    task->setCompletedCount(2);
    task->postDidUpdate();
    EXPECT_TRUE(waitUntil([&] { return seen.load() == 2; }));
}

TEST(TaskManager, ConcurrentAddsAndRemovesKeepOneConsistentList)
{
    auto manager = TaskManager::make();
    std::atomic<int> removedPosts{0};
    auto removals = observeNotification<TaskManager>(
        TaskManager::didRemoveTask, manager, nullptr,
        [&](const Notification &, const std::shared_ptr<TaskManager> &) { ++removedPosts; });

    // 8 threads adding 50 tasks each make 400 tasks in all, the total checked at the end.
    constexpr int kThreads = 8;
    constexpr int kPerThread = 50;
    auto queue = DispatchQueue::makeConcurrent("tests.taskmanager.adds");
    std::atomic<int> finished{0};
    for (int thread = 0; thread < kThreads; ++thread)
        queue->async([&] {
            for (int i = 0; i < kPerThread; ++i) {
                // Every other task is complete at once (1 of 1), so completion posts mix with
                // those of active tasks.
                auto task = countedTask(1, i % 2);
                manager->add(task);
                task->postDidUpdate();
            }
            ++finished;
        });

    // Held, so that no address is reused by a later task.
    std::set<TaskPtr> removed;
    const auto deadline = Clock::now() + 60s;
    // The main thread keeps removing the front task while the adds run; the deadline ends the loop
    // if a thread never finishes.
    while (finished.load() < kThreads && Clock::now() < deadline) {
        const auto tasks = manager->tasks();
        if (!tasks.empty()) {
            removed.insert(tasks.front());
            manager->remove(tasks.front());
        }
    }
    ASSERT_EQ(finished.load(), kThreads);

    const auto remaining = manager->tasks();
    const std::set<TaskPtr> unique(remaining.begin(), remaining.end());
    // No task appears twice, no removed task comes back, every task added is either removed or
    // still listed, and each removal posted didRemoveTask once.
    EXPECT_EQ(unique.size(), remaining.size());
    for (const auto &task : unique)
        EXPECT_FALSE(removed.count(task));
    EXPECT_EQ(removed.size() + remaining.size(), size_t(kThreads * kPerThread));
    EXPECT_EQ(removedPosts.load(), int(removed.size()));
    // The callback refers to removedPosts, so the observer is ended before that counter goes out
    // of scope.
    removals->invalidate();
}

TEST(TaskManager, TheSharedManagerIsTheTaskServiceOnceInstalled)
{
    // Once installed, the shared TaskService is the shared TaskManager itself.
    TaskManager::installAsTaskService();
    EXPECT_EQ(TaskService::shared(), std::static_pointer_cast<TaskService>(TaskManager::shared()));
    TaskService::setShared(nullptr);
    // Asked before it is installed, the service runs nothing and logs a fault.
    Log::Capture log;
    // With the service cleared, shared() still returns an object, and asking it to start a task
    // only logs a fault that names the query.
    TaskService::shared()->startUnsplashTask("cats", nullptr);
    const auto entries = log.entries();
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const LogEntry &entry) {
        return entry.level == LogLevel::Fault &&
               entry.message == "No task manager to fetch images for cats";
    }));
    // Cleared again, so that later tests start without a shared service.
    TaskService::setShared(nullptr);
}

TEST(TaskManager, BodiesRunOnTheNamedConcurrentQueue)
{
    // Each call returns the same queue.
    auto queue = TaskManager::queue();
    EXPECT_EQ(queue, TaskManager::queue());
    EXPECT_EQ(queue->label(), "com.quendrith.corvane.taskmanager");
    EXPECT_EQ(queue->kind(), DispatchQueue::Kind::Concurrent);
    // Two bodies run at once: each waits for the other.
    DispatchSemaphore first, second, done;
    // Each body signals its own semaphore and waits for the other's; on a serial queue the first
    // body would wait out its 30 s and fail.
    queue->async([&] {
        first.signal();
        EXPECT_TRUE(second.wait(30s));
        done.signal();
    });
    queue->async([&] {
        second.signal();
        EXPECT_TRUE(first.wait(30s));
        done.signal();
    });
    // Waited on twice, once for each body.
    EXPECT_TRUE(done.wait(60s));
    EXPECT_TRUE(done.wait(60s));
}

// A text made from a name when it is read reads as the one set at once, and
// whichever was set last is the one shown.
TEST(TaskManager, ADetailTextMadeWhenReadShowsTheLastOneSet)
{
    // Each row names a case, how the detail is set after the starting text, and what reading it
    // should return, with nullopt for no text.
    struct Row {
        const char *what;
        std::function<void(Task &)> set;
        std::optional<QString> shown;
    };
    // %@ marks where the name goes, as the expected texts show.
    const QString exporting = "Exporting %@…";
    const std::vector<Row> rows = {
        {"a plain name",
         [&](Task &task) { task.setLocalisedDetailDescription(exporting, "x.plist"); },
         "Exporting x.plist…"},
        {"a name that is no UTF-8",
         [&](Task &task) { task.setLocalisedDetailDescription(exporting, "a\xff.bin"); },
         QString("Exporting a") + QChar(0xFFFD) + ".bin…"},
        {"a name holding the placeholder",
         [&](Task &task) { task.setLocalisedDetailDescription(exporting, "%@"); }, "Exporting %@…"},
        {"a name whose storage changes after it is set",
         [&](Task &task) {
             // The name is changed after it is set, yet the shown text uses the first one, so the
             // task holds its own copy.
             std::string name = "first.txt";
             task.setLocalisedDetailDescription(exporting, name);
             name = "second.txt";
         },
         "Exporting first.txt…"},
        {"a text set at once after a name",
         [&](Task &task) {
             task.setLocalisedDetailDescription(exporting, "x.plist");
             task.setLocalisedDetailDescription(QString("Saving the archive…"));
         },
         "Saving the archive…"},
        {"a name after a text set at once, read in between",
         [&](Task &task) {
             // Reading in between shows the plain text; the name set after it still wins.
             task.setLocalisedDetailDescription(QString("Writing archive info…"));
             EXPECT_EQ(task.localisedDetailDescription(), "Writing archive info…");
             task.setLocalisedDetailDescription(exporting, "b.bin");
         },
         "Exporting b.bin…"},
        {"two names, the first never read",
         [&](Task &task) {
             // The first name is never read, and only the last one set is shown.
             task.setLocalisedDetailDescription(exporting, "a-rather-long-first-name.bin");
             task.setLocalisedDetailDescription(exporting, "b");
         },
         "Exporting b…"},
        {"no text", [&](Task &task) { task.setLocalisedDetailDescription(std::nullopt); },
         std::nullopt},
    };
    for (const Row &row : rows) {
        Task task;
        // Every row starts from a plain text, which each setting must replace.
        task.setLocalisedDetailDescription(QString("Waiting to Start…"));
        row.set(task);
        EXPECT_EQ(task.localisedDetailDescription(), row.shown) << row.what;
        // Read again, it stays the same.
        EXPECT_EQ(task.localisedDetailDescription(), row.shown) << row.what;
    }
}

/*
 * Keeps the program's task list under one mutex, posts a notification when the list changes, when
 * a task is added or removed, and when an updated task is complete, and runs each task's body on
 * one shared concurrent queue. start() puts a task in both the list and the running set before
 * queuing its body; once the body returns, the task leaves the running set and the list is posted
 * again, but it stays listed until remove(). Export and import go through startArchiveTask(),
 * which lists the application's containers on the queue and claims them together with the archive.
 * It refuses the task when another holds those folders or an unfinished journal entry names them.
 */
#include "tasks/TaskManager.h"

#include "core/File.h"
#include "model/Application.h"
#include "model/Container.h"
#include "model/Device.h"
#include "platform/Loc.h"
#include "platform/Log.h"
#include "tasks/ContainerClaims.h"
#include "tasks/ExportTask.h"
#include "tasks/ImportTask.h"
#include "tasks/TaskRecovery.h"
#include "tasks/UnsplashTask.h"

#include <QVariant>

#include <algorithm>

namespace corvane {

std::shared_ptr<TaskManager> TaskManager::shared()
{
    // Built once, on the first call, through make(), so that the observer is installed only after
    // a shared pointer owns the manager, which weakAs and shared_from_this need.
    static const std::shared_ptr<TaskManager> manager = make();
    return manager;
}

void TaskManager::installAsTaskService()
{
    TaskService::setShared(shared());
}

TaskManager::TaskManager() : m_claims(std::make_shared<ContainerClaims>())
{
}

std::shared_ptr<TaskManager> TaskManager::make()
{
    std::shared_ptr<TaskManager> manager(new TaskManager);
    manager->observeTaskUpdates();
    return manager;
}

void TaskManager::observeTaskUpdates()
{
    // Every task's updates, on the thread that posts them.
    m_observers.append(observeNotification(
        Task::didUpdate, nullptr,
        [weak = weakAs<TaskManager>()](const Notification &, const ObjectPtr &object) {
            auto manager = weak.lock();
            auto task = std::dynamic_pointer_cast<Task>(object);
            if (manager && task)
                manager->taskDidUpdate(task);
        }));
}

void TaskManager::taskDidUpdate(const TaskPtr &task)
{
    // Runs on the thread that posted the update, so didCompleteTask is posted there too.
    if (task->isComplete())
        postWithTask(didCompleteTask, task);
}

TaskManager::TaskList TaskManager::tasks() const
{
    std::lock_guard lock(m_mutex);
    return m_tasks;
}

void TaskManager::add(const TaskPtr &task)
{
    if (!task)
        return;
    // The snapshot is taken under the lock and the notifications are posted after it is released,
    // so observers may call tasks() again without waiting on the same mutex.
    TaskList snapshot;
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(task);
        snapshot = m_tasks;
    }
    postTasksDidChange(snapshot);
    postWithTask(didAddTask, task);
}

void TaskManager::remove(const TaskPtr &task)
{
    TaskPtr removed;
    TaskList snapshot;
    {
        std::lock_guard lock(m_mutex);
        // Matched by pointer identity: a task that is not listed changes nothing and posts
        // nothing.
        const auto it = std::find(m_tasks.begin(), m_tasks.end(), task);
        if (it == m_tasks.end())
            return;
        removed = *it;
        m_tasks.erase(it);
        snapshot = m_tasks;
    }
    postTasksDidChange(snapshot);
    postWithTask(didRemoveTask, removed);
}

void TaskManager::postTasksDidChange()
{
    postTasksDidChange(tasks());
}

void TaskManager::postTasksDidChange(const TaskList &snapshot)
{
    // Filtered from the snapshot outside the lock, so "activeTasks" is always a subset of the
    // "tasks" posted with it.
    TaskList active;
    std::copy_if(snapshot.begin(), snapshot.end(), std::back_inserter(active),
                 [](const TaskPtr &task) { return task->isActive(); });
    postNotification(
        tasksDidChange, shared_from_this(),
        {{"tasks", QVariant::fromValue(snapshot)}, {"activeTasks", QVariant::fromValue(active)}});
}

void TaskManager::postWithTask(const char *name, const TaskPtr &task)
{
    postNotification(name, shared_from_this(), {{"task", QVariant::fromValue(task)}});
}

DispatchQueuePtr TaskManager::queue()
{
    // One queue for every task: bodies of different tasks may run at the same time.
    static const DispatchQueuePtr queue = DispatchQueue::makeConcurrent(queueLabel);
    return queue;
}

TaskPtr TaskManager::task(const QVariantMap &userInfo)
{
    // A missing key, or a value of another type, gives a null task.
    return userInfo.value("task").value<TaskPtr>();
}

TaskManager::TaskList TaskManager::tasks(const QVariantMap &userInfo, const QString &key)
{
    return userInfo.value(key).value<TaskList>();
}

void TaskManager::start(const TaskPtr &task, std::function<void()> body)
{
    // The task is listed, with its notifications, before it counts as running; m_running holds it
    // only while its body runs.
    add(task);
    {
        std::lock_guard lock(m_mutex);
        m_running.push_back(task);
    }
    // The body runs even if the manager is gone by then; the task is captured strongly, so it
    // lives until its body has returned.
    queue()->async([weak = weakAs<TaskManager>(), task, body = std::move(body)] {
        body();
        if (auto manager = weak.lock()) {
            {
                std::lock_guard lock(manager->m_mutex);
                std::erase(manager->m_running, task);
            }
            // Posted again because the set of active tasks may have changed while the body ran.
            manager->postTasksDidChange();
        }
    });
}

TaskManager::TaskList TaskManager::runningTasks() const
{
    std::lock_guard lock(m_mutex);
    return m_running;
}

void TaskManager::exportData(const std::shared_ptr<Application> &application, const QUrl &url)
{
    startExport(application, url);
}

std::shared_ptr<ExportTask>
TaskManager::startExport(const std::shared_ptr<Application> &application, const QUrl &url)
{
    // Without an application no task is made, and nullptr is returned.
    if (!application)
        return nullptr;
    auto task = std::make_shared<ExportTask>(application);
    startExport(task, url);
    return task;
}

void TaskManager::startExport(const std::shared_ptr<ExportTask> &task, const QUrl &url)
{
    // The activity text is what another task turned away from these folders shows as its title.
    startArchiveTask(task, url,
                     loc("“%1” is already being exported.", "").arg(task->application()->title()),
                     [task, url](const auto &containers) { task->run(containers, url); });
}

void TaskManager::importData(const std::shared_ptr<Application> &application, const QUrl &url)
{
    startImport(application, url);
}

std::shared_ptr<ImportTask>
TaskManager::startImport(const std::shared_ptr<Application> &application, const QUrl &url)
{
    if (!application)
        return nullptr;
    auto task = std::make_shared<ImportTask>(application);
    startImport(task, url);
    return task;
}

void TaskManager::startImport(const std::shared_ptr<ImportTask> &task, const QUrl &url)
{
    startArchiveTask(task, url,
                     loc("“%1” is already being replaced.", "").arg(task->application()->title()),
                     [task, url](const auto &containers) { task->run(containers, url); });
}

namespace {

// The title and the explanation of a refusal, for the task turned away.
std::pair<QString, QString> refusalTexts(const ContainerClaims::Refusal &refusal,
                                         const QString &title)
{
    using Reason = ContainerClaims::Refusal::Reason;
    // For a running claim, the title is the activity of the task that holds the folders, not that
    // of the task refused.
    switch (refusal.reason) {
    case Reason::running:
        return {refusal.activity,
                loc("Only one export or replace at a time can use an application's data, or "
                    "data it shares with other applications. Try again when that task has "
                    "finished.",
                    "")};
    case Reason::waiting:
        return {loc("“%1” waits for the next start of Corvane.", "").arg(title),
                loc("An earlier export or replace of this data could not be undone yet. "
                    "The next start of Corvane finishes it; until then its data is left as it "
                    "is. Quit Corvane and open it again, then try again.",
                    "")};
    case Reason::elsewhere:
        return {loc("“%1” is in use by another running Corvane.", "").arg(title),
                loc("Another copy of Corvane is exporting or replacing this data, or keeps it "
                    "for its next start. Try again when it has finished, or quit it.",
                    "")};
    // Unlockable leaves the switch so that the fallback texts below also cover it, while the
    // switch still names every reason.
    case Reason::unlockable: break;
    }
    return {loc("“%1” cannot be reserved for this task.", "").arg(title),
            loc("Corvane keeps a lock file for each application's data in its state folder, so "
                "that no two copies of it change the data at once, and cannot make one there. "
                "Nothing was changed.",
                "")};
}

} // namespace

void TaskManager::startArchiveTask(const std::shared_ptr<ArchiveTask> &task, const QUrl &archive,
                                   const QString &activity, ArchiveBody body)
{
    // The claims are captured by pointer, so a claim retained after the body outlives this call.
    start(task, [claims = m_claims, task, archive, activity, body = std::move(body)] {
        // Listing the containers runs the simulator tool, so it is done here.
        const auto containers = ArchiveTask::containersOf(*task->application());
        // The archive too: an export into a container that an import empties
        // would lose both.
        std::vector<std::filesystem::path> folders{nativePath(archive)};
        // The archive comes first, then each container's folder; all are claimed in one call, so
        // either all of them are held or none.
        for (const auto &container : containers)
            folders.push_back(nativePath(container->url()));
        // Held until the body has returned, whatever way it ends.
        auto claim = claims->claim(folders, activity);
        // Held now, the folders are still not the task's while an entry the
        // start has yet to undo names them, whatever kept it from that.
        if (std::holds_alternative<ContainerClaims::Claim>(claim) &&
            TaskRecovery::waitsFor(task->journal(), folders))
            claim = ContainerClaims::Refusal{ContainerClaims::Refusal::Reason::waiting, {}};
        // On a refusal the body never runs and nothing on disk is touched; the claim, if any, is
        // dropped on return.
        if (const auto *refusal = std::get_if<ContainerClaims::Refusal>(&claim)) {
            const auto [title, advice] = refusalTexts(*refusal, task->application()->title());
            return task->refuseWhileBusy(title, advice);
        }
        // The claim stays held while the body runs and is released when this lambda returns,
        // unless it is retained below.
        body(containers);
        // What the entry left describes stays as it is until the next start.
        if (task->leftEntryUnfinished())
            claims->retain(std::move(std::get<ContainerClaims::Claim>(claim)));
    });
}

void TaskManager::startUnsplashTask(const QString &searchString,
                                    const std::shared_ptr<Device> &device)
{
    if (!device)
        return;
    // The pointer is copied under the lock, so a concurrent setUnsplashService cannot free the
    // service while it is read.
    std::shared_ptr<const UnsplashService> service;
    {
        std::lock_guard lock(m_mutex);
        service = m_unsplashService;
    }
    // With no service set, the environment supplies it each time a task starts.
    auto task = UnsplashTask::make(searchString, device,
                                   service ? *service : UnsplashService::fromEnvironment());
    start(task, [task] { task->requestImages(); });
}

void TaskManager::setUnsplashService(const UnsplashService &service)
{
    std::lock_guard lock(m_mutex);
    // Replaced by a new shared object rather than changed in place, so a reader holding the old
    // pointer keeps a whole service.
    m_unsplashService = std::make_shared<const UnsplashService>(service);
}

} // namespace corvane

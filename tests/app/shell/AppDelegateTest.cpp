/*
 * Tests AppDelegate's launch, status menu builds, status icon animation, quitting, redo hot key,
 * capture-failure messages, window presentation and shortcut recorder. Each test builds a delegate
 * from an AppDelegate::Environment, usually through the fixture's makeDelegate, which fills it
 * with fakes: a counting status item, recording devices the test controls, a command manager and a
 * root menu factory the test can gate. Tests then call the delegate's lifecycle methods or post
 * notifications, and check the fakes after draining the main queue or polling with waitUntil.
 * Shared state such as TaskManager, LocationSimulator, SystemPaths, AlertPresenter and
 * ToolsetManager is set inside a test, and cleanup structs or explicit calls undo it so later
 * tests start fresh.
 */
#include "app/ShellTestSupport.h"
#include "app/menus/CommandManager.h"
#include "app/menus/root/RecordingDevices.h"
#include "app/menus/root/RootMenu.h"
#include "app/menus/root/RootPlaceholderMenu.h"
#include "app/shell/Animator.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/MainMenuUpdator.h"
#include "common/TestSupport.h"
#include "model/Device.h"
#include "core/Toolset.h"
#include "core/ToolsetManager.h"
#include "fixtures/DemoTree.h"
#include "fixtures/FixtureTree.h"
#include "location/LastLocationsStore.h"
#include "model/DeviceWatcher.h"
#include "platform/menus/ActionTarget.h"
#include "platform/desktop/AlertPresenter.h"
#include "platform/processes/ChildProcess.h"
#include "platform/queues/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/files/PendingSaves.h"
#include "platform/desktop/SettingsOpener.h"
#include "platform/desktop/WindowController.h"
#include "preferences/BuildConfig.h"
#include "preferences/CrashReporter.h"
#include "settings/SettingsWindowController.h"
#include "settings/WidgetPane.h"
#include "shortcuts/ShortcutValidator.h"
#include "shortcuts/ShortcutViewModel.h"
#include "tasks/ArchiveTask.h"
#include "tasks/ExportTask.h"
#include "tasks/ImportTask.h"
#include "tasks/TaskJournal.h"
#include "tasks/TaskManager.h"
#include "tasks/TaskTestSupport.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;

namespace {

// Name under which postRecording announces a device's recording change. The user info carries an
// isRecording flag, but FakeRecordingDevices answers isRecording from the device itself.
const QString kRecordingDidChange = "com.quendrith.corvane.device.recordingdidchange";

// Builds a bare task with the given counts. Across these tests, completed below total, or 0 of 0,
// stands for unfinished work that animates the icon; completed equal to total stands for finished
// work that does not.
TaskPtr countedTask(std::int64_t total, std::int64_t completed)
{
    auto task = std::make_shared<Task>();
    task->setTotalCount(total);
    task->setCompletedCount(completed);
    return task;
}

// A build that waits for its gate, so that tests decide when it finishes.
class GatedFactory {
public:
    // Each call to the returned factory takes the next index from m_calls and blocks on that
    // index's gate until release(index) signals it. The index goes into the title, so "Corvane 2"
    // names the third build. m_gates has four semaphores, so one GatedFactory serves at most four
    // builds.
    RootMenuFactory factory()
    {
        return [this](const QString &title) {
            // fetch_add returns the value before the increment, so the first build gets index 0
            // and gate 0.
            const int call = m_calls.fetch_add(1);
            m_gates[call].wait();
            auto menu = std::make_shared<Menu>(title + " " + QString::number(call));
            // Counted only after the gate opens, so a test can wait for a stale build to return
            // before checking that it changed nothing.
            ++finished;
            return menu;
        };
    }
    void release(int call) { m_gates[call].signal(); }
    // Opens every gate so that builds still blocked when the test ends can return. Without this,
    // their threads would wait forever.
    ~GatedFactory()
    {
        for (auto &gate : m_gates)
            gate.signal();
    }
    int calls() const { return m_calls.load(); }
    std::atomic<int> finished{0};

private:
    std::atomic<int> m_calls{0};
    DispatchSemaphore m_gates[4];
};

// A device the test drives directly. It records through the recording flag or through a live child
// process, and interrupts counts interruptRecording calls on it.
class FakeDevice : public Object {
public:
    std::atomic<bool> recording{false};
    std::shared_ptr<ChildProcess> process;
    std::atomic<int> interrupts{0};
};

// Recording devices backed only by FakeDevice objects. Any other object is not a device and never
// records, and listedDevices returns whatever the test put in listed.
class FakeRecordingDevices : public RecordingDevices {
public:
    bool isDevice(const ObjectPtr &object) const override
    {
        return std::dynamic_pointer_cast<FakeDevice>(object) != nullptr;
    }
    bool isRecording(const ObjectPtr &object) const override
    {
        auto device = std::dynamic_pointer_cast<FakeDevice>(object);
        // Either source counts, so a device whose only sign of recording is a running process is
        // still recording, as in the quit test.
        return device && (device->recording || (device->process && device->process->isRunning()));
    }
    std::vector<ObjectPtr> listedDevices() const override { return listed; }
    // Counts the request and interrupts the device's process if it has one. The quit test expects
    // each such process to end by SIGINT.
    void interruptRecording(const ObjectPtr &object) override
    {
        auto device = std::dynamic_pointer_cast<FakeDevice>(object);
        ++device->interrupts;
        if (device->process)
            device->process->interrupt();
    }
    std::vector<ObjectPtr> listed;
};

// Registers a "repeat:" action that counts its runs and notes whether the last run was on the main
// thread. This lets the redo tests check both how often and where a command ran.
class RepeatTarget : public ActionTarget {
public:
    RepeatTarget()
    {
        addAction("repeat:", [this](const ObjectPtr &) {
            onMain = DispatchQueue::isMainThread();
            ++performed;
        });
    }
    std::atomic<int> performed{0};
    std::atomic<bool> onMain{false};
};

// A settings window that shows nothing. The base class gets a single General pane. Each override
// only records: the pane shown ("none" when no pane is given), the stays-on-top flag, and the
// number of raises and focuses.
class FakeSettingsWindow : public SettingsWindowController {
public:
    FakeSettingsWindow()
        : SettingsWindowController(
              QList<SettingsPane *>{new WidgetPane({"general"}, "General", QIcon(), new QWidget)})
    {
    }
    // Receives the pane identifier the caller passed, or no pane at all, which is recorded as
    // "none".
    void showPane(const std::optional<Settings::PaneIdentifier> &pane) override
    {
        panes.push_back(pane ? pane->rawValue : "none");
    }
    bool hasWindow() const override { return true; }
    void setStaysOnTop(bool value) override { staysOnTop = value; }
    void raise() override { ++raises; }
    void focusContent() override { ++focuses; }
    QStringList panes;
    bool staysOnTop = false;
    int raises = 0;
    int focuses = 0;
};

// Fixture holding the fakes that makeDelegate wires in. The optional members below let a test
// change the environment before it makes the delegate.
class AppDelegateTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        statusItem = std::make_shared<CountingStatusItem>();
        devices = std::make_shared<FakeRecordingDevices>();
        commands = CommandManager::make();
    }

    // recoverTasks and the two quit limits are copied into the environment here. A test must
    // therefore set them before calling makeDelegate; later changes have no effect. Without a
    // factory, each build returns a plain menu with the requested title.
    std::shared_ptr<AppDelegate> makeDelegate(RootMenuFactory factory = {})
    {
        AppDelegate::Environment environment;
        environment.statusItem = statusItem;
        environment.recordingDevices = devices;
        environment.commandManager = commands;
        environment.rootMenuFactory =
            factory ? factory : [](const QString &title) { return std::make_shared<Menu>(title); };
        // Returns the fixture's TaskWindow each time, so its shown count covers every request the
        // delegate makes.
        environment.taskWindow = [this] { return taskWindow; };
        environment.recoverTasks = recoverTasks;
        environment.taskQuitLimit = taskQuitLimit;
        environment.saveQuitLimit = saveQuitLimit;
        // Called when the delegate makes the window it shows while quitting waits for tasks. The
        // lambda records which steps were running at that moment, which the archive test checks.
        environment.makeFinishingWindow = [this] {
            // What the window lists as it comes up: each running task's step.
            for (const auto &task : TaskManager::shared()->runningTasks())
                finishingSteps << task->localisedDetailDescription().value_or("");
            return std::make_shared<AbsentWindowController>();
        };
        return AppDelegate::make(environment);
    }

    // Posting and then draining the main queue makes sure the delegate's main-thread reaction has
    // run before the caller checks recordingDevice or the icon.
    void postRecording(const std::shared_ptr<Object> &object, bool recording)
    {
        NotificationCenter::defaultCenter().post(kRecordingDidChange, object,
                                                 {{"isRecording", recording}});
        DispatchQueue::drainMain();
    }

    std::shared_ptr<CountingStatusItem> statusItem;
    std::shared_ptr<FakeRecordingDevices> devices;
    std::shared_ptr<CommandManager> commands;
    // Counts showWindow calls, so tests can tell whether adding a task brought up the task window.
    struct TaskWindow : AbsentWindowController {
        void showWindow() override { ++shown; }
        int shown = 0;
    };
    std::shared_ptr<TaskWindow> taskWindow = std::make_shared<TaskWindow>();
    QStringList finishingSteps;
    // Does nothing by default. The launch recovery test replaces it before making the delegate.
    std::function<void()> recoverTasks = [] {};
    // Generous by default. Tests that measure waiting lower these to a value they can time.
    std::chrono::milliseconds taskQuitLimit = 10s;
    std::chrono::milliseconds saveQuitLimit = 10s;
};

// An alert that stays open, in its own event loop as a modal dialog does,
// until it is closed (or, should nothing close it, for a minute).
class ModalAlertPresenter : public AlertPresenter {
public:
    AlertResponse run(const AlertSpec &) override
    {
        QEventLoop loop;
        // Publishes the running loop so that closeOpenAlerts can quit it; opened counts how many
        // alerts ran.
        open = &loop;
        ++opened;
        QTimer::singleShot(60s, &loop, &QEventLoop::quit);
        loop.exec();
        open = nullptr;
        return {};
    }
    void closeOpenAlerts() override
    {
        if (open)
            open->quit();
    }
    QEventLoop *open = nullptr;
    int opened = 0;
};

} // namespace

// Launch has three stages. applicationWillFinishLaunching posts one distributed notification.
// applicationDidFinishLaunching shows a placeholder and binds the hot keys while build 0 is held.
// Once the build is released, the built menu replaces the placeholder.
TEST_F(AppDelegateTest, LaunchShowsThePlaceholderAtOnceAndInstallsTheBuiltMenu)
{
    GatedFactory builds;
    auto delegate = makeDelegate(builds.factory());
    delegate->applicationWillFinishLaunching();
    // Exactly one distributed post, made before any menu exists.
    ASSERT_EQ(distributed->posted().size(), 1u);
    EXPECT_EQ(distributed->posted()[0].name, "com.quendrith.corvane.shouldKillLauncher");
    EXPECT_EQ(distributed->posted()[0].object, "com.quendrith.corvane");

    delegate->applicationDidFinishLaunching();
    auto placeholder = std::dynamic_pointer_cast<RootPlaceholderMenu>(statusItem->menu());
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->title(), "Corvane");
    // statusMenu stays null until a build lands. Until then, only the status item holds the
    // placeholder.
    EXPECT_EQ(delegate->statusMenu(), nullptr);
    EXPECT_TRUE(statusItem->isVisible());
    EXPECT_EQ(statusItem->icon(), ImageRef::resource("statusIcon"));
    // Shown with its icon, so that the tray has something to show.
    EXPECT_EQ(statusItem->iconWhenShown, ImageRef::resource("statusIcon"));
    // binder comes from ShellTest. Launch binds both global hot keys, in this order.
    EXPECT_EQ(binder->log, (QStringList{"bind DeleteDerivedData", "bind GlobalRedo"}));

    auto events = std::make_shared<MenuEvents>();
    // The observer is attached before the release, so the single cancel it counts is the one made
    // when the built menu takes the placeholder's place.
    placeholder->setObserver(events);
    builds.release(0);
    ASSERT_TRUE(waitUntil([&] { return delegate->statusMenu() != nullptr; }));
    EXPECT_EQ(delegate->statusMenu()->title(), "Corvane 0");
    EXPECT_EQ(statusItem->menu(), delegate->statusMenu());
    EXPECT_EQ(events->cancels, 1);
}

// Trace: build 0 runs, and a change posted meanwhile starts nothing. When build 0 lands it is
// built again as build 1, and menu 0 is never installed. A later change starts build 2 at once,
// which lands first as "Corvane 2". Build 1 then finishes late and must not replace it.
TEST_F(AppDelegateTest, OnlyTheNewestOfOverlappingBuildsIsInstalled)
{
    GatedFactory builds;
    auto delegate = makeDelegate(builds.factory());
    delegate->applicationDidFinishLaunching();
    // The change below must arrive while build 0 is known to be running, not before it starts.
    ASSERT_TRUE(waitUntil([&] { return builds.calls() == 1; }));
    // A change announced while the first build runs is judged when it lands:
    // a menu that cannot tell what it was built for is built again.
    NotificationCenter::defaultCenter().post(ToolsetManager::currentDidChange);
    // Gives any wrongly started build time to show up in the call count.
    pumpFor(50ms);
    EXPECT_EQ(builds.calls(), 1);
    builds.release(0);
    // Build 0's menu is dropped and build 1 starts, so statusMenu is still null.
    ASSERT_TRUE(waitUntil([&] { return builds.calls() == 2; }));
    EXPECT_EQ(delegate->statusMenu(), nullptr);

    // Later changes start a build at once, while the previous one still runs.
    NotificationCenter::defaultCenter().post(ToolsetManager::currentDidChange);
    ASSERT_TRUE(waitUntil([&] { return builds.calls() == 3; }));
    builds.release(2);
    ASSERT_TRUE(waitUntil([&] { return delegate->statusMenu() != nullptr; }));
    EXPECT_EQ(delegate->statusMenu()->title(), "Corvane 2");
    // The stale build 1 finishes only after build 2 is installed. The checks below show the
    // delegate kept "Corvane 2".
    builds.release(1);
    ASSERT_TRUE(waitUntil([&] { return builds.finished == 3; }));
    ASSERT_TRUE(waitForBackgroundWork());
    EXPECT_EQ(delegate->statusMenu()->title(), "Corvane 2");
    EXPECT_EQ(statusItem->menu(), delegate->statusMenu());
}

// The first build makes the toolset manager, whose first choice is announced
// while that build runs: the menu it lands is already the current one.
TEST_F(AppDelegateTest, LaunchOnTheDemoListsTheDevicesOnce)
{
    QTemporaryDir dir;
    const QString root = dir.filePath("demo");
    QString error;
    ASSERT_TRUE(fixture::layOutDemo(root, &error)) << error.toStdString();
    fixture::FixtureTree tree(root);
    // Runs on every exit from the test, including an early return from a failed ASSERT, so the
    // shared manager and the watcher factory do not leak into later tests.
    struct Cleanup {
        ~Cleanup()
        {
            ToolsetManager::resetShared();
            ToolsetManager::setDeviceWatcherFactory(nullptr);
        }
    } cleanup;
    SystemPaths paths = tree.paths();
    // Paths come from the demo tree, except for the config directory, which stays as it was.
    paths.configDir = SystemPaths::current().configDir;
    SystemPaths::setCurrent(paths);
    // The toolset manager made during the first build then uses the real device watcher against
    // the demo tree.
    DeviceWatcher::installAsToolsetWatcherFactory();
    Log::Capture capture;

    AppDelegate::Environment environment;
    environment.statusItem = statusItem;
    auto delegate = AppDelegate::make(environment);
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(waitUntil([&] { return delegate->statusMenu() != nullptr; }, 60s));
    const MenuPtr installed = delegate->statusMenu();
    ASSERT_TRUE(waitForBackgroundWork());
    // Exactly one listing, so the toolset announced during the first build did not cause a second
    // build or a second listing.
    EXPECT_EQ(capture.count("11 devices listed"), 1);
    EXPECT_EQ(delegate->statusMenu(), installed);
    // An announcement that changes nothing keeps the menu.
    NotificationCenter::defaultCenter().post(ToolsetManager::currentDidChange);
    ASSERT_TRUE(waitForBackgroundWork());
    EXPECT_EQ(delegate->statusMenu(), installed);

    // A real change still rebuilds.
    const QStringList xcodes = tree.xcodes().filter("Xcode-beta.app");
    ASSERT_EQ(xcodes.size(), 1);
    tree.selectXcode(xcodes[0]);
    ASSERT_TRUE(waitUntil(
        [&] { return delegate->statusMenu() && delegate->statusMenu() != installed; }, 60s));
    ASSERT_TRUE(waitForBackgroundWork());
}

// A toolset that cannot be found in time leaves "Loading…" for the menu
// without one, with a line naming the tool, and is looked for again at the
// next change.
TEST_F(AppDelegateTest, AnXcodeSelectThatNeverAnswersLeavesLoadingWithinTheDeadline)
{
    fixture::FixtureTree tree;
    const QString elsewhere = tree.root() + "/Elsewhere";
    // The selected Xcode lives outside the default place. xcode-select is then set to hang, so the
    // toolset cannot be found.
    tree.selectXcode(tree.addXcode({.location = elsewhere}));
    tree.setFault("xcode-select", {.hang = true});
    struct Cleanup {
        ~Cleanup()
        {
            ToolsetManager::resetShared();
            // Restores the tool timeout the other tests expect, even if an assertion ended the
            // test early.
            setToolProcessTimeout(10s);
        }
    } cleanup;
    SystemPaths paths = tree.paths();
    paths.configDir = SystemPaths::current().configDir;
    SystemPaths::setCurrent(paths);
    // Two seconds is the timeout the delegate's tool run must give up at; the log line checked
    // below names it.
    setToolProcessTimeout(2s);
    Log::Capture capture;

    AppDelegate::Environment environment;
    environment.statusItem = statusItem;
    auto delegate = AppDelegate::make(environment);
    const auto started = std::chrono::steady_clock::now();
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(waitUntil([&] { return delegate->statusMenu() != nullptr; }, 60s));
    // The menu must land within the two-second timeout plus a wide margin for a loaded machine,
    // not when the hung process ends.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s + 20s);
    const auto menu = std::dynamic_pointer_cast<RootMenu>(delegate->statusMenu());
    ASSERT_TRUE(menu);
    EXPECT_FALSE(menu->toolset());
    // Updating first sets each item's hidden state for a menu without a toolset, so the titles
    // below are the ones a user would see.
    menu->update();
    QStringList shown;
    for (const auto &item : menu->items())
        if (!item->isHidden())
            shown << item->title();
    EXPECT_TRUE(shown.contains("Select an Xcode…"));
    EXPECT_TRUE(shown.contains("Not Seeing Any Devices?"));
    EXPECT_TRUE(capture.contains("xcode-select did not answer within 2 seconds"));

    tree.clearFaults();
    // With the fault gone, a fresh selection is a change. The next build must find a toolset, so
    // the menu is looked for again rather than kept.
    tree.selectXcode(tree.addXcode({.name = "Xcode-beta.app", .location = elsewhere}));
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto root = std::dynamic_pointer_cast<RootMenu>(delegate->statusMenu());
            return root && root->toolset();
        },
        60s));
    ASSERT_TRUE(waitForBackgroundWork());
}

// The delegate reports the most recently announced device that still records. When that device
// stops, it falls back to another that isRecording still confirms.
TEST_F(AppDelegateTest, RecordingShowsADeviceThatStillRecords)
{
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    auto a = std::make_shared<FakeDevice>();
    auto b = std::make_shared<FakeDevice>();
    devices->listed = {a, b};

    a->recording = true;
    postRecording(a, true);
    EXPECT_EQ(delegate->recordingDevice(), a);
    b->recording = true;
    postRecording(b, true);
    EXPECT_EQ(delegate->recordingDevice(), b);
    b->recording = false;
    postRecording(b, false);
    // b stopped, and a is still recording by its flag, so a is shown again.
    EXPECT_EQ(delegate->recordingDevice(), a);
    ASSERT_TRUE(delegate->statusItemAnimator());
    // While a device records, the animator's frames start with the recording frames.
    EXPECT_EQ(delegate->statusItemAnimator()->frames().front(),
              ImageRef::resource("recordingIcon-1"));

    const size_t icons = statusItem->icons.size();
    // This object is not a FakeDevice. The notification is ignored: the device stays the same, and
    // no icon is set.
    postRecording(std::make_shared<Object>(), false);
    EXPECT_EQ(delegate->recordingDevice(), a);
    EXPECT_EQ(statusItem->icons.size(), icons);

    a->recording = false;
    postRecording(a, false);
    // With no device recording, the animator is gone and the plain icon is back.
    EXPECT_EQ(delegate->recordingDevice(), nullptr);
    EXPECT_EQ(delegate->statusItemAnimator(), nullptr);
    EXPECT_EQ(statusItem->icon(), ImageRef::resource("statusIcon"));
}

TEST_F(AppDelegateTest, QuittingInterruptsEveryRecordingOnceAndStopsPlayback)
{
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    std::vector<std::shared_ptr<FakeDevice>> recording;
    // Each device records only through a real thirty-second sleep process. It is launched off the
    // main thread, and the test later expects it to end by SIGINT.
    for (int i = 0; i < 2; ++i) {
        auto device = std::make_shared<FakeDevice>();
        device->process = std::make_shared<ChildProcess>();
        device->process->setExecutablePath("/bin/sleep");
        device->process->setArguments({"30"});
        offMain([&] { device->process->launch(); });
        recording.push_back(device);
    }
    auto idle = std::make_shared<FakeDevice>();
    devices->listed = {idle, recording[0], recording[1]};
    // Only the first device is announced. The second still gets interrupted because isRecording
    // reads its running process, and the idle one is never interrupted.
    postRecording(recording[0], true);
    playRoute();
    ASSERT_EQ(LocationSimulator::shared()->playbackState(),
              LocationSimulator::PlaybackStatus::playing);

    // Counts status changes during termination only. Stopping playback must post exactly one.
    std::atomic<int> statusChanges{0};
    auto token = NotificationCenter::defaultCenter().addObserver(
        LocationSimulator::statusChanged, nullptr, nullptr,
        [&](const Notification &) { ++statusChanges; });
    delegate->applicationWillTerminate();
    NotificationCenter::defaultCenter().removeObserver(token);

    EXPECT_EQ(statusChanges, 1);
    EXPECT_EQ(LocationSimulator::shared()->playbackState(),
              LocationSimulator::PlaybackStatus::stopped);
    EXPECT_EQ(idle->interrupts, 0);
    for (const auto &device : recording) {
        EXPECT_EQ(device->interrupts, 1);
        // Waits for the interrupt to take effect before reading how the process ended.
        ASSERT_TRUE(device->process->waitUntilExit(5s));
        const auto termination = device->process->termination();
        ASSERT_TRUE(termination);
        EXPECT_EQ(termination->reason, ChildProcess::TerminationReason::UncaughtSignal);
        EXPECT_EQ(termination->status, SIGINT);
    }
}

TEST_F(AppDelegateTest, LaunchUndoesKilledTasksOnceBeforeAnyRootMenuIsBuilt)
{
    std::atomic<int> recoveries{0};
    // The 50 ms sleep means any build that did not wait for recovery would record 0 in
    // seenByBuilds.
    recoverTasks = [&] {
        std::this_thread::sleep_for(50ms);
        ++recoveries;
    };
    std::mutex mutex;
    std::vector<int> seenByBuilds;
    auto delegate = makeDelegate([&](const QString &title) {
        std::lock_guard lock(mutex);
        seenByBuilds.push_back(recoveries);
        return std::make_shared<Menu>(title);
    });
    delegate->applicationDidFinishLaunching();
    // A second build, requested right after launch, must also wait for the single recovery.
    delegate->rebuildStatusMenu();
    ASSERT_TRUE(waitUntil([&] { return delegate->statusMenu() != nullptr; }));
    ASSERT_TRUE(waitForBackgroundWork());
    EXPECT_EQ(recoveries, 1);
    // Both builds, the launch build and the rebuild, saw recovery finished, and recovery ran only
    // once.
    EXPECT_EQ(seenByBuilds, std::vector<int>({1, 1}));
}

TEST_F(AppDelegateTest, QuittingCancelsRunningTasksAndWaitsForThemAtMostTheLimit)
{
    // Room for a loaded machine between the quick clean-up and the limit.
    taskQuitLimit = 1500ms;
    auto delegate = makeDelegate();
    // One task cleans up within the limit, the other is left to the next start.
    for (const std::chrono::milliseconds cleanUp : {100ms, 10000ms}) {
        const auto task = std::make_shared<Task>();
        std::atomic<bool> ended{false};
        // ended is captured by reference but lives in the loop body. This is fine only because
        // waitUntil below sees the task stop before the iteration ends.
        TaskManager::shared()->start(task, [&, task, cleanUp] {
            while (!task->isCancelled())
                std::this_thread::sleep_for(1ms);
            const auto until = std::chrono::steady_clock::now() + cleanUp;
            while (std::chrono::steady_clock::now() < until && !ended)
                std::this_thread::sleep_for(1ms);
            ended = true;
        });
        const auto started = std::chrono::steady_clock::now();
        delegate->applicationWillTerminate();
        const auto waited = std::chrono::steady_clock::now() - started;
        EXPECT_TRUE(task->isCancelled());
        // exchange both reads the result and sets ended, which ends the long clean-up early so the
        // test does not wait the full ten seconds.
        EXPECT_EQ(ended.exchange(true), cleanUp < taskQuitLimit);
        EXPECT_EQ(waited >= taskQuitLimit, cleanUp > taskQuitLimit);
        ASSERT_TRUE(waitUntil([] { return TaskManager::shared()->runningTasks().empty(); }));
        TaskManager::shared()->remove(task);
    }
    // While the tasks ran, the icon passed through frame 2, the first task frame.
    EXPECT_NE(std::find(statusItem->icons.begin(), statusItem->icons.end(),
                        ImageRef::resource("statusIcon-2")),
              statusItem->icons.end());
}

// A cancelled task's alert (a refused archive, kept backups) comes up while
// quitting waits: it may stay until the limit, which it cannot stretch.
TEST_F(AppDelegateTest, AnAlertOpenWhileQuittingWaitsIsClosedAtTheLimit)
{
    taskQuitLimit = 1000ms;
    auto alerts = std::make_shared<ModalAlertPresenter>();
    AlertPresenter::setShared(alerts);
    auto delegate = makeDelegate();
    const auto task = std::make_shared<Task>();
    // After the cancel, the task opens an alert on the main queue. The alert runs its own event
    // loop while terminate waits, and only closeOpenAlerts can end it before its minute.
    TaskManager::shared()->start(task, [task] {
        while (!task->isCancelled())
            std::this_thread::sleep_for(1ms);
        DispatchQueue::main()->async([] { AlertPresenter::shared()->run({}); });
    });
    const auto started = std::chrono::steady_clock::now();
    delegate->applicationWillTerminate();
    const auto waited = std::chrono::steady_clock::now() - started;
    // Cleared at once, so later tests do not get the modal presenter.
    AlertPresenter::setShared(nullptr);

    // Well before the alert's own minute: it was closed.
    EXPECT_EQ(alerts->opened, 1);
    // The wait is at least the limit but far below the alert's own minute, so the delegate closed
    // the alert at the limit.
    EXPECT_GE(waited, taskQuitLimit);
    EXPECT_LT(waited, 30s);
    ASSERT_TRUE(waitUntil([] { return TaskManager::shared()->runningTasks().empty(); }));
    TaskManager::shared()->remove(task);
}

// The route is saved off the main thread; quitting at once still leaves it
// in the file, not the one before.
TEST_F(AppDelegateTest, QuittingRightAfterLoadingALargeRouteLeavesItInTheFile)
{
    // Large enough that only a hung save would fail the test.
    saveQuitLimit = 120s;
    const auto store = std::make_shared<LastLocationsStore>(path("support/LastLocations.json"));
    // An earlier two-point route is already in the file, so reading it back after the quit shows
    // whether the new route replaced it.
    ASSERT_TRUE(store->save({Location(1, 1), Location(2, 2)}));
    LocationSimulator::Environment environment;
    environment.store = store;
    LocationSimulator::setShared(LocationSimulator::make(environment));
    auto delegate = makeDelegate();
    std::vector<Location> large;
    // 400000 points make the save take noticeable time, so an unfinished save at quit would show
    // up.
    for (int i = 0; i < 400000; ++i)
        large.push_back(Location::coordinateOnly(i * 1e-6, -i * 1e-6, 1600000000 + i));
    LocationSimulator::shared()->useWithLocations(large);

    delegate->applicationWillTerminate();
    // Quitting waited for the route's save, so no save is left pending.
    EXPECT_EQ(PendingSaves::count(), 0);
    EXPECT_EQ(store->load(), large);
}

TEST_F(AppDelegateTest, QuittingWaitsForPendingSavesAtMostTheLimit)
{
    saveQuitLimit = 300ms;
    auto delegate = makeDelegate();
    // pending stays alive for the whole test, so this save never ends. terminate must wait the
    // full 300 ms and then log how many saves were left.
    auto pending = PendingSaves::begin();
    Log::Capture log;
    const auto started = std::chrono::steady_clock::now();
    delegate->applicationWillTerminate();
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, saveQuitLimit);
    EXPECT_LT(waited, 30s);
    EXPECT_TRUE(log.contains("Quitting with 1 save(s) still being written"));
}

TEST_F(AppDelegateTest, QuittingDuringAnArchiveTaskLeavesNothingBesideTheArchiveOrTheContainers)
{
    fixture::FixtureTree tree;
    SystemPaths::setCurrent(tree.paths());
    QDir().mkpath(tree.paths().temporaryDir);
    tree.addRuntime("iOS", "17.5");
    // A booted iPhone with one app installed, set up in the fixture tree, gives the export and
    // import tasks real containers to copy.
    const QString udid =
        tree.addDevice({.name = "iPhone 15", .runtime = "iOS 17.5", .booted = true});
    const auto toolset = Toolset::make(QUrl::fromLocalFile(tree.addXcode()));
    ASSERT_TRUE(toolset);
    const auto device = Device::initFromListLine("iPhone 15 (" + udid + ") (Booted)",
                                                 {Runtime::System::iOS, "17.5"}, toolset);
    const fixture::AppInstall install =
        tree.installApp(udid, {.identifier = "com.example.demo", .name = "Demo"});
    const auto application =
        Application::make(QUrl::fromLocalFile(install.bundlePath + "/"), device, toolset);
    ASSERT_TRUE(application);
    // Forty 1000-byte files, so completedCount 20 is halfway through the copies.
    for (int file = 0; file < 40; ++file)
        ASSERT_TRUE(writeFile(install.dataContainer + "/Documents/" + QString::number(file),
                              QByteArray(1000, char('a' + file % 26))));
    const QString archive = tree.root() + "/exports/Demo.xcappdata";
    // A finished export first produces the archive that the import cases read.
    const auto exported =
        TaskManager::shared()->startExport(application, QUrl::fromLocalFile(archive));
    ASSERT_TRUE(waitUntil([&] { return TaskManager::shared()->runningTasks().empty(); }));
    ASSERT_EQ(exported->localisedDetailDescription(), "Data export completed.");
    const std::string dataExported = snapshot(install.dataContainer);
    // Changing one file makes the current data differ from the archive. An import that finished
    // would show as a return to dataExported.
    ASSERT_TRUE(writeFile(install.dataContainer + "/Documents/0", "changed"));
    const std::string archiveBefore = snapshot(archive);
    const std::string dataBefore = snapshot(install.dataContainer);

    // Long enough for the held import, which sleeps a second after the cancel, to finish inside
    // the limit.
    taskQuitLimit = 30s;
    auto delegate = makeDelegate();
    // Halfway through its copies a task is undone; once an import is noted
    // as done, it finishes, and quitting shows that it waits for it.
    const struct {
        const char *name;
        bool importing;
        const char *heldAt;
    } cases[] = {{"export", false, nullptr},
                 {"import", true, nullptr},
                 {"import finishing", true, "Finishing the import…"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QUrl url = QUrl::fromLocalFile(archive);
        TaskPtr task;
        std::function<void()> body;
        if (c.importing) {
            auto importTask = std::make_shared<ImportTask>(application);
            body = [importTask, url] {
                importTask->run(ArchiveTask::containersOf(*importTask->application()), url);
            };
            task = importTask;
        } else {
            auto exportTask = std::make_shared<ExportTask>(application);
            body = [exportTask, url] {
                exportTask->run(ArchiveTask::containersOf(*exportTask->application()), url);
            };
            task = exportTask;
        }
        // The task stops halfway until the quit cancels it, or where it is
        // held for a while after the quit.
        std::atomic<bool> halfway{false};
        // Called on every update. It blocks only the first time the trigger matches: count 20 for
        // the copy cases, the held step's description for the finishing case. halfway.exchange
        // makes later matches return at once.
        task->observeDidUpdate(nullptr, [&halfway, &c](const TaskPtr &updated) {
            if ((c.heldAt ? updated->localisedDetailDescription() != c.heldAt
                          : updated->completedCount() != 20) ||
                halfway.exchange(true))
                return;
            while (!updated->isCancelled())
                std::this_thread::sleep_for(1ms);
            // Holding a second after the cancel means quitting has to wait for the import to
            // finish, and it shows the finishing window while it waits.
            if (c.heldAt)
                std::this_thread::sleep_for(1s);
        });
        finishingSteps.clear();
        TaskManager::shared()->start(task, body);
        // The task is blocked at its trigger before terminate cancels it.
        ASSERT_TRUE(waitUntil([&] { return halfway.load(); }));
        delegate->applicationWillTerminate();

        EXPECT_TRUE(TaskManager::shared()->runningTasks().empty());
        EXPECT_TRUE(task->isCancelled());
        // The archive is left as it was in every case.
        EXPECT_EQ(snapshot(archive), archiveBefore);
        // Shown once, with the step.
        if (c.heldAt)
            EXPECT_EQ(finishingSteps, QStringList{c.heldAt});
        // Only the import held at its finishing step runs to the end. The other cases are undone.
        EXPECT_EQ(task->hasFinished(), c.heldAt != nullptr);
        // A copy stops at the next entry.
        if (!c.heldAt)
            EXPECT_EQ(task->completedCount(), 20);
        // The finished import restored the archive's data; the undone tasks leave the data as it
        // was before.
        EXPECT_EQ(snapshot(install.dataContainer), c.heldAt ? dataExported : dataBefore);
        // No hidden entries are left beside the archive or beside the app's containers.
        EXPECT_EQ(hiddenEntries(tree.root() + "/exports"), QStringList());
        EXPECT_EQ(hiddenEntries(QFileInfo(install.dataContainer).path()), QStringList());
        EXPECT_TRUE(TaskJournal::current().entries().empty());
        TaskManager::shared()->remove(task);
    }
    // Removes the preparatory export and restores the paths that setCurrent replaced at the start.
    TaskManager::shared()->remove(exported);
    SystemPaths::resetToEnvironment();
}

TEST_F(AppDelegateTest, TaskFramesLoopFromTheSecondAndTheLastReasonRestoresTheIcon)
{
    auto delegate = makeDelegate();
    // Five of five counts as finished, so no animator runs.
    auto task = countedTask(5, 5);
    TaskManager::shared()->add(task);
    delegate->updateStatusIcon();
    EXPECT_EQ(delegate->statusItemAnimator(), nullptr);
    EXPECT_EQ(statusItem->icon(), ImageRef::resource("statusIcon"));

    // Trace: at four of five the animator starts at 15 frames per second on frame 2. Ticks step
    // through frames 3 to 24, then wrap to frame 1 and then frame 2.
    task->setCompletedCount(4);
    delegate->updateStatusIcon();
    Animator *animator = delegate->statusItemAnimator();
    ASSERT_TRUE(animator);
    EXPECT_TRUE(animator->isRunning());
    EXPECT_DOUBLE_EQ(animator->interval(), 1.0 / 15.0);
    EXPECT_EQ(statusItem->icon(), ImageRef::resource("statusIcon-2"));
    for (int frame = 3; frame <= 24; ++frame) {
        animator->tick();
        EXPECT_EQ(statusItem->icon(), ImageRef::resource("statusIcon-" + QString::number(frame)));
    }
    animator->tick();
    EXPECT_EQ(statusItem->icon(), ImageRef::resource("statusIcon-1"));
    animator->tick();
    EXPECT_EQ(statusItem->icon(), ImageRef::resource("statusIcon-2"));

    task->setCompletedCount(5);
    delegate->updateStatusIcon();
    EXPECT_EQ(delegate->statusItemAnimator(), nullptr);
    EXPECT_EQ(statusItem->icon(), ImageRef::resource("statusIcon"));

    // A task with nothing to count is unfinished.
    TaskManager::shared()->add(countedTask(0, 0));
    delegate->updateStatusIcon();
    EXPECT_TRUE(delegate->statusItemAnimator());
}

TEST_F(AppDelegateTest, PlaybackFramesGoOnWhenARecordingStartsLater)
{
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    // Playback alone animates with the GPS frames, showing frame 2 once the main queue has run.
    playRoute();
    DispatchQueue::drainMain();
    ASSERT_TRUE(delegate->statusItemAnimator());
    EXPECT_EQ(statusItem->icon(), ImageRef::resource("statusIcon-GPS-2"));

    auto device = std::make_shared<FakeDevice>();
    device->recording = true;
    postRecording(device, true);
    ASSERT_TRUE(delegate->statusItemAnimator());
    // When a recording starts during playback, the GPS frames carry on, beginning with frame 1.
    EXPECT_EQ(delegate->statusItemAnimator()->frames().front(),
              ImageRef::resource("statusIcon-GPS-1"));

    // Playback stops, but the recording still keeps the animator alive. It ends only when the
    // recording stops too.
    LocationSimulator::shared()->toggle();
    DispatchQueue::drainMain();
    EXPECT_TRUE(delegate->statusItemAnimator());
    device->recording = false;
    postRecording(device, false);
    EXPECT_EQ(delegate->statusItemAnimator(), nullptr);
    EXPECT_EQ(statusItem->icon(), ImageRef::resource("statusIcon"));
}

TEST_F(AppDelegateTest, ARouteRestoredAtLaunchEnablesThePlayItemBeforeAnyGPSWindow)
{
    LocationSimulator::Environment environment;
    environment.store = std::make_shared<LastLocationsStore>(path("LastLocations.json"));
    ASSERT_TRUE(environment.store->save({Location(1, 1), Location(2, 2)}));
    LocationSimulator::setShared(LocationSimulator::make(environment));
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    // The restored route enables playback only after main-queue work, so each poll drains the main
    // queue first.
    ASSERT_TRUE(waitUntil([] {
        DispatchQueue::drainMain();
        return LocationSimulator::shared()->playbackEnabled();
    }));
    // The menu updator already reflects the route at launch, before any GPS window exists.
    EXPECT_TRUE(delegate->menuUpdator()->playbackMenuItemEnabled());
}

TEST_F(AppDelegateTest, TaskNotificationsOfOtherObjectsAreIgnored)
{
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    // A didAddTask posted by an object other than the shared manager must not activate the
    // workspace or show the task window.
    NotificationCenter::defaultCenter().post(TaskManager::didAddTask, std::make_shared<Object>());
    DispatchQueue::drainMain();
    EXPECT_TRUE(workspace->requests.empty());
    EXPECT_EQ(taskWindow->shown, 0);

    // A real add requests one workspace activation, shows the task window once and starts the icon
    // animation.
    TaskManager::shared()->add(countedTask(2, 0));
    DispatchQueue::drainMain();
    EXPECT_EQ(workspace->requests.size(), 1u);
    EXPECT_EQ(taskWindow->shown, 1);
    EXPECT_TRUE(delegate->statusItemAnimator());
}

TEST_F(AppDelegateTest, TheIconFollowsRealTaskCountsThroughCompletionAndRemoval)
{
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    auto manager = TaskManager::shared();
    auto running = countedTask(2, 1);
    manager->add(running);
    DispatchQueue::drainMain();
    EXPECT_TRUE(delegate->statusItemAnimator());

    running->setCompletedCount(2);
    // The delegate learns of the new count only through postDidUpdate. Once the count reaches its
    // total, the animation stops.
    running->postDidUpdate();
    DispatchQueue::drainMain();
    EXPECT_EQ(delegate->statusItemAnimator(), nullptr);

    // A task that stopped with work left is finished: the icon stops at once,
    // not when the task is removed.
    const struct {
        const char *name;
        std::int64_t total, completed;
        bool failed;
    } stopped[] = {
        {"a search that failed and gave up", 0, 0, true},
        {"an export that failed halfway", 4, 2, true},
        {"an import cancelled halfway", 4, 2, false},
        {"an import turned away", 0, 0, false},
    };
    for (const auto &c : stopped) {
        SCOPED_TRACE(c.name);
        auto given = countedTask(c.total, c.completed);
        manager->add(given);
        DispatchQueue::drainMain();
        EXPECT_TRUE(delegate->statusItemAnimator());
        // A failed task announces its failure through an update. An unfailed task, or one with
        // nothing to count, is also cancelled. Either way the icon must stop before the task is
        // removed.
        if (c.failed) {
            given->setFailed(true);
            given->postDidUpdate();
        }
        if (!c.failed || c.total == 0)
            given->cancel();
        DispatchQueue::drainMain();
        EXPECT_EQ(delegate->statusItemAnimator(), nullptr);
        EXPECT_EQ(statusItem->icon(), ImageRef::resource("statusIcon"));
        manager->remove(given);
    }
}

TEST_F(AppDelegateTest, RedoHotKeyRepeatsTheNewestLiveCommandOffMain)
{
    auto delegate = makeDelegate();
    auto live = std::make_shared<RepeatTarget>();
    // "Boot" is recorded after "Erase", but its target dies at the end of the scope. Redo
    // therefore skips it and repeats "Erase".
    commands->recordCommand("Erase", live, "repeat:");
    {
        auto gone = std::make_shared<RepeatTarget>();
        commands->recordCommand("Boot", gone, "repeat:");
    }
    delegate->redoHotKey();
    delegate->redoHotKey();
    // Both presses ran the command, and off the main thread.
    ASSERT_TRUE(waitUntil([&] { return live->performed == 2; }));
    EXPECT_FALSE(live->onMain);
    // One highlight across the two presses, which clears later on its own.
    EXPECT_EQ(statusItem->highlights, 1);
    EXPECT_TRUE(statusItem->isHighlighted());
    EXPECT_TRUE(waitUntil([&] { return !statusItem->isHighlighted(); }));

    auto mainOnly = std::make_shared<RepeatTarget>();
    // A command recorded with its final flag set, named mainOnly here, must run on the main
    // thread.
    CommandManager::Command toggle{"Play", mainOnly, "repeat:", std::nullopt, {}, true};
    commands->recordCommand(toggle);
    delegate->redoHotKey();
    ASSERT_TRUE(waitUntil([&] { return mainOnly->performed == 1; }));
    EXPECT_TRUE(mainOnly->onMain);
}

TEST_F(AppDelegateTest, RedoHotKeyWithoutALiveTargetLeavesTheIcon)
{
    auto delegate = makeDelegate();
    {
        auto gone = std::make_shared<RepeatTarget>();
        commands->recordCommand("Boot", gone, "repeat:");
    }
    // Only a dead target was recorded, so redo performs nothing and leaves the icon unhighlighted.
    delegate->redoHotKey();
    EXPECT_EQ(statusItem->highlights, 0);
}

// A capture the save folder could not take is told beside the status item.
TEST_F(AppDelegateTest, ACaptureThatWasNotSavedIsToldBesideTheStatusItem)
{
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    const struct {
        QString capture;
        QString title;
    } cases[] = {
        {"screenshot", "The screenshot could not be saved"},
        {"recording", "The recording could not be saved"},
        {"copy", "The screenshot could not be copied"},
    };
    for (const auto &c : cases) {
        // Posted from another thread, so the delegate has to bring the message to the status item
        // by itself.
        std::thread([&] {
            postNotification(Device::captureDidFail, {},
                             {{"capture", c.capture}, {"folder", "/mnt"}, {"reason", "Why."}});
        }).join();
        ASSERT_TRUE(waitUntil([&] { return !statusItem->messages.empty(); }));
        // The title depends on the capture kind; the reason passes through as is.
        EXPECT_EQ(statusItem->messages.front(), std::pair(c.title, QString("Why.")));
        statusItem->messages.clear();
    }
}

// A notification that came while the status menu was open went with the
// menu. It waits for the menu to close and then shows, once.
TEST_F(AppDelegateTest, ANotificationWhileTheStatusMenuIsOpenShowsOnceItCloses)
{
    GatedFactory builds;
    auto delegate = makeDelegate(builds.factory());
    delegate->applicationDidFinishLaunching();
    // No build is released, so this is the placeholder. The gates open only when builds is
    // destroyed.
    const MenuPtr menu = statusItem->menu();
    ASSERT_TRUE(menu);
    const auto tell = [](const QString &reason) {
        std::thread([&] {
            postNotification(Device::captureDidFail, {},
                             {{"capture", "screenshot"}, {"reason", reason}});
        }).join();
        DispatchQueue::drainMain();
    };
    const auto shown = [](const QString &reason) {
        return std::pair(QString("The screenshot could not be saved"), reason);
    };
    // While the menu is open, messages are held back. A reason told twice is shown once, at its
    // latest place, so the order becomes Second, First.
    menu->willOpen();
    tell("First.");
    tell("Second.");
    tell("First.");
    pumpFor(50ms);
    EXPECT_TRUE(statusItem->messages.empty());
    menu->didClose();
    ASSERT_TRUE(waitUntil([&] { return !statusItem->messages.empty(); }));
    // Leaves time for any duplicate or late message to appear before the exact list is checked.
    pumpFor(50ms);
    EXPECT_EQ(statusItem->messages, (std::vector{shown("Second."), shown("First.")}));

    statusItem->messages.clear();
    menu->willOpen();
    // Once the menu has closed, a new message shows at once, without waiting.
    menu->didClose();
    tell("Third.");
    EXPECT_EQ(statusItem->messages, std::vector{shown("Third.")});
}

TEST_F(AppDelegateTest, WindowsArePresentedInFrontAndMadeOnce)
{
    AppDelegate::Environment environment;
    environment.statusItem = statusItem;
    int settingsMade = 0;
    int aboutMade = 0;
    auto settings = std::make_shared<FakeSettingsWindow>();
    environment.makeSettingsWindow = [&] {
        ++settingsMade;
        return settings;
    };
    environment.makeAboutWindow = [&]() -> std::shared_ptr<WindowController> {
        ++aboutMade;
        return nullptr;
    };
    auto delegate = AppDelegate::make(environment);

    // Three ways of opening settings: by pane, by action selector, and through SettingsOpener. The
    // window is made once, and each opening shows its pane, raises the window and focuses its
    // content.
    delegate->showPreferencesPane(Settings::PaneIdentifier{"statusBar"});
    delegate->perform("showPreferencesWithSender:", nullptr);
    // How the location menus below the shell open their pane.
    SettingsOpener::showPane("locations");
    EXPECT_EQ(settingsMade, 1);
    EXPECT_EQ(settings->panes, (QStringList{"statusBar", "none", "locations"}));
    EXPECT_TRUE(settings->staysOnTop);
    EXPECT_EQ(settings->raises, 3);
    EXPECT_EQ(settings->focuses, 3);

    // The about factory returns null, yet it is called only once across two shows.
    delegate->showAboutWindow();
    delegate->showAboutWindow();
    EXPECT_EQ(aboutMade, 1);
    // Five workspace requests for the five presentations above, three settings and two about.
    EXPECT_EQ(workspace->requests.size(), 5u);
}

TEST_F(AppDelegateTest, TheAboutBoxAndTheCrashReporterAreMadeOnceAndNoCheckStarts)
{
    auto delegate = makeDelegate();
    // The action selector and the direct call together leave exactly one visible About window,
    // kept on top.
    delegate->perform("showAbout:", nullptr);
    delegate->showAboutWindow();
    int shown = 0;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->objectName() == "About" && widget->isVisible()) {
            ++shown;
            EXPECT_TRUE(widget->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        }
    EXPECT_EQ(shown, 1);

    // The crash reporter is made once and returned again. Its URL comes from the build
    // configuration, and no report window exists yet.
    auto reporter = delegate->crashReporter();
    ASSERT_NE(reporter, nullptr);
    EXPECT_EQ(delegate->crashReporter(), reporter);
    EXPECT_EQ(reporter->crashReporterURL(), QUrl(QString::fromUtf8(build::crashReportUrl)));
    EXPECT_EQ(reporter->defaultsKeys().lastSeenCrashLogMD5Key, "CRR_lastSeenCrashLogMD5");
    EXPECT_EQ(reporter->crashReportWindowController(), nullptr);
}

// After launch the recorder refuses what the desktop, the program's menus or
// the other hot key already use, saying which; Control is Meta, not Ctrl.
TEST_F(AppDelegateTest, TheRecorderRefusesCombinationsInUseAndSaysWhoHasThem)
{
    makeDelegate()->applicationDidFinishLaunching();
    // Following the comment above: Shortcut::Command stands for Ctrl, Option for Alt, and Control
    // for Meta.
    const uint64_t ctrl = Shortcut::Command, alt = Shortcut::Option, meta = Shortcut::Control;
    // GlobalRedo is set to Ctrl+Alt+J, so the DeleteDerivedData recorder must refuse that
    // combination and name the other hot key as its owner.
    UserDefaults::standard()->set("GlobalRedo", Shortcut(38, ctrl | alt).archived());
    const QString system = "already used by a system-wide keyboard shortcut";
    const struct {
        Shortcut typed;
        QString recordedKey;
        QString reason; // empty: accepted
    } cases[] = {
        {Shortcut(8, ctrl), "GlobalRedo", system},                                 // Ctrl+C
        {Shortcut(9, ctrl), "DeleteDerivedData", system},                          // Ctrl+V
        {Shortcut(38, ctrl | alt), "DeleteDerivedData", "used by ‘Quick Repeat’"}, // Ctrl+Alt+J
        {Shortcut(38, ctrl | alt), "GlobalRedo", {}},
        {Shortcut(43, ctrl), "GlobalRedo", "the menu item ‘Settings…’"},        // Ctrl+,
        {Shortcut(29, ctrl), "GlobalRedo", "the menu item ‘Show Whole Route’"}, // Ctrl+0
        {Shortcut(8, meta), "GlobalRedo", {}},                                  // Meta+C
        {Shortcut(40, ctrl | alt), "DeleteDerivedData", {}},                    // Ctrl+Alt+K
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.typed.description() + " for " + c.recordedKey).toStdString());
        ShortcutViewModel recorder;
        recorder.validator = ShortcutValidator::sharedValidator();
        recorder.recording = true;
        recorder.defaultsKey = c.recordedKey;
        const auto verdict = recorder.verdictOnKey(c.typed);
        using Action = ShortcutViewModel::KeyVerdict::Action;
        // An empty reason means accept. contains on an empty string always succeeds, so the
        // explanation check matters only for refusals.
        EXPECT_EQ(verdict.action, c.reason.isEmpty() ? Action::Accept : Action::ShowTaken);
        EXPECT_TRUE(verdict.explanation.contains(c.reason)) << verdict.explanation.toStdString();
    }
}

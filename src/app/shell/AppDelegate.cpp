/*
 * Runs the status-item shell from launch to quit. At launch it puts up a placeholder menu, builds
 * the root menu on a background queue, and installs only the newest build on the main thread,
 * rebuilding when the current toolset's device watcher changes. Device, location and task
 * notifications all lead to updateStatusIcon, which switches between the still icon and a frame
 * animator. The two global hot keys are bound while the status menu is closed, and messages that
 * arrive while it is open are held until it closes. Quitting stops activities, then waits for
 * cancelled tasks in a nested event loop, then blocks on pending saves.
 */
#include "app/shell/AppDelegate.h"

#include "app/menus/CommandManager.h"
#include "app/menus/root/DeviceRecordings.h"
#include "app/menus/root/RecordingDevices.h"
#include "app/menus/root/RootMenu.h"
#include "app/menus/root/RootPlaceholderMenu.h"
#include "app/menus/root/StatusMenuItems.h"
#include "app/qt/ImageCache.h"
#include "app/shell/Animator.h"
#include "app/shell/DebugLogExport.h"
#include "app/shell/DerivedData.h"
#include "app/shell/MainMenuUpdator.h"
#include "core/CorvaneSettings.h"
#include "core/DeviceWatching.h"
#include "core/Toolset.h"
#include "core/ToolsetManager.h"
#include "location/GPSWindowController.h"
#include "location/LocationSimulator.h"
#include "model/Device.h"
#include "platform/desktop/AlertPresenter.h"
#include "platform/queues/DispatchQueue.h"
#include "platform/notifications/DistributedNotificationCenter.h"
#include "platform/Loc.h"
#include "platform/Log.h"
#include "platform/files/PendingSaves.h"
#include "platform/desktop/SettingsOpener.h"
#include "platform/desktop/Updater.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/desktop/Workspace.h"
#include "preferences/AboutWindowController.h"
#include "preferences/BuildConfig.h"
#include "preferences/CrashReporter.h"
#include "preferences/PreferencesWindow.h"
#include "settings/SettingsWindowController.h"
#include "shortcuts/ShortcutBinder.h"
#include "shortcuts/ShortcutValidator.h"
#include "tasks/FinishingWindow.h"
#include "tasks/TaskManager.h"
#include "tasks/TaskRecovery.h"
#include "tasks/TaskWindowController.h"

#include <QEventLoop>
#include <QTimer>

#include <mutex>

namespace corvane {

namespace {

// Defaults keys under which the binder stores each hot key. The validator names the hot keys by
// the same keys, so binding and validation refer to the same shortcuts.
const QString kDeleteDerivedDataKey = "DeleteDerivedData";
const QString kGlobalRedoKey = "GlobalRedo";
// Frames per animation: names run from prefix-1 to prefix-24.
constexpr int kFrameCount = 24;
// How long quitting waits for tasks before it shows what it waits for.
constexpr auto kFinishingWindowDelay = std::chrono::milliseconds(250);

// Shared by the placeholder, each built root menu and the validator's copy of the status menu.
QString applicationTitle()
{
    return loc("Corvane", "APPLICATION_TITLE");
}

// Loaded when an animator is made, so that a tick only hands over an image.
std::vector<ImageRef> frames(const QString &prefix)
{
    // Every frame is resolved in the shared image cache before the vector is returned, so the
    // animator gets images that are already loaded.
    std::vector<ImageRef> result;
    result.reserve(kFrameCount);
    for (int i = 1; i <= kFrameCount; ++i) {
        result.push_back(ImageRef::resource(prefix + "-" + QString::number(i)));
        ImageCache::shared().resolve(result.back());
    }
    return result;
}

// The program's menus as the shortcut recorder checks a new hot key against
// them: the status menu's fixed key equivalents and the GPS window's menu
// bar. The status menu's mirrors of the hot keys are left out: another hot
// key's combination is refused under that hot key's own name.
MenuPtr programMenus()
{
    // A copy of the status menu that holds only key-bearing items; it is never shown.
    auto status = std::make_shared<Menu>(applicationTitle());
    std::vector<MenuItemPtr> keyed;
    // An item without a key equivalent cannot clash with a recorded shortcut, so it is dropped.
    // Each item is a copy taken from the initializer list, so moving it into keyed is allowed.
    for (auto item : {StatusMenuItems::gpsItem(), StatusMenuItems::activityItem(),
                      StatusMenuItems::trashPreviewsItem(), StatusMenuItems::aboutItem(),
                      StatusMenuItems::preferencesItem(), StatusMenuItems::helpItem(),
                      StatusMenuItems::diagnosticsItem(), StatusMenuItems::quitItem()})
        if (!item->keyEquivalent().isEmpty())
            keyed.push_back(std::move(item));
    status->setItems(std::move(keyed));
    // The status copy becomes the first of two top-level entries, followed by the GPS window's
    // menu bar model.
    auto statusItem = MenuItem::make(status->title());
    statusItem->setSubmenu(status);
    auto gpsItem = MenuItem::make(loc("GPS Simulator…", "GPS_ITEM_TITLE"));
    gpsItem->setSubmenu(GPSWindowController::menuBarModel());
    auto menus = std::make_shared<Menu>();
    menus->setItems({statusItem, gpsItem});
    return menus;
}

} // namespace

// The constructor is private, which is why plain new is used instead of make_shared. The new
// delegate replaces any earlier one as the menus' host.
std::shared_ptr<AppDelegate> AppDelegate::make(Environment environment)
{
    std::shared_ptr<AppDelegate> delegate(new AppDelegate(std::move(environment)));
    MenuHost::setCurrent(delegate);
    return delegate;
}

std::shared_ptr<AppDelegate> AppDelegate::current()
{
    // Null when no host is set or the current host is not an AppDelegate.
    return std::dynamic_pointer_cast<AppDelegate>(MenuHost::current());
}

AppDelegate::AppDelegate(Environment environment)
    : m_environment(std::move(environment)), m_updaterController(Updater::standard())
{
    // env is the member itself, so the defaults filled in below stay in place for every later use
    // of the environment.
    auto &env = m_environment;
    // The chosen status item is kept only in m_statusItem; env.statusItem is left as given.
    m_statusItem = env.statusItem ? env.statusItem : std::make_shared<RecordingStatusItem>();
    if (!env.rootMenuFactory)
        env.rootMenuFactory = makeRootMenu;
    if (!env.recordingDevices)
        env.recordingDevices = std::make_shared<DeviceRecordings>();
    if (!env.commandManager)
        env.commandManager = CommandManager::shared();
    if (!env.modifiers)
        env.modifiers = ModifierSource::system();
    // Captures the updater pointer by value; m_updaterController is already set from the
    // initializer list at this point.
    if (!env.makeSettingsWindow)
        env.makeSettingsWindow = [updater = m_updaterController] {
            return makePreferencesWindowController(updater);
        };
    if (!env.makeAboutWindow)
        env.makeAboutWindow = AboutWindowController::make;
    if (!env.taskWindow)
        env.taskWindow = [] { return TaskWindowController::shared(); };
    if (!env.makeFinishingWindow)
        env.makeFinishingWindow = [] {
            return std::make_shared<FinishingWindowController>(TaskManager::shared());
        };
    if (!env.recoverTasks)
        env.recoverTasks = [] {
            // What it leaves unfinished stays held from the tasks of this run.
            TaskRecovery::report(
                TaskRecovery::recover(TaskJournal::current(), TaskManager::shared()->claims()));
        };

    // Both actions ignore the sender. The preferences action passes no pane, leaving the choice of
    // pane to the settings window.
    addAction("showPreferencesWithSender:",
              [this](const ObjectPtr &) { showPreferencesPane(std::nullopt); });
    addAction("showAbout:", [this](const ObjectPtr &) { showAboutWindow(); });
    // Windows below the shell (the GPS window's menus) open the settings here.
    SettingsOpener::setHandler([](const QString &pane) {
        // The delegate is looked up on every call rather than captured, so the opener does nothing
        // when no AppDelegate is current.
        if (auto delegate = AppDelegate::current())
            delegate->showPreferencesPane(Settings::PaneIdentifier{pane});
    });
    // The hooks are static on GPSWindowController, and each one reaches the shell through
    // current() instead of holding the delegate.
    installGPSWindowHooks(env.commandManager);

    // Runs inside construction, so the common settings exist before any launch method is called.
    CorvaneSettings::shared()->registerCommonSettings();
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::installGPSWindowHooks(const std::shared_ptr<CommandManager> &commands)
{
    GPSWindowController::ShellHooks hooks;
    hooks.menuUpdator = []() -> QObject * {
        const auto delegate = AppDelegate::current();
        return delegate ? delegate->menuUpdator() : nullptr;
    };
    // Without a current delegate a sidebar change is dropped; otherwise the menu updator records
    // it and retitles its options item.
    hooks.sidebarDidChange = [](bool hidden) {
        if (const auto delegate = AppDelegate::current()) {
            delegate->menuUpdator()->setSidebarIsHidden(hidden);
            delegate->menuUpdator()->updateOptionsMenuItemTitle();
        }
    };
    // The command manager is held weakly: once it is gone, toggles are no longer recorded.
    hooks.recordToggle =
        [weakCommands = std::weak_ptr(commands)](const QString &title,
                                                 const std::shared_ptr<LocationSimulator> &engine) {
            const auto history = weakCommands.lock();
            if (!history)
                return;
            CommandManager::Command command;
            command.title = title;
            command.target = engine;
            command.selector = QStringLiteral("toggle");
            // The target is cast back on each repeat; when it is null or no longer a
            // LocationSimulator, repeating does nothing.
            command.invoker = [](const ObjectPtr &target, const auto &) {
                if (const auto live = std::dynamic_pointer_cast<LocationSimulator>(target))
                    live->toggle();
            };
            // Per the redo hot key's contract, commands without this flag are repeated on the
            // user-initiated queue, but toggling the simulator has to run on main.
            command.mainThreadOnly = true;
            history->recordCommand(std::move(command));
        };
    GPSWindowController::setShellHooks(std::move(hooks));
}

void AppDelegate::applicationWillFinishLaunching()
{
    // Runs before the event loop starts, so the launcher is told to quit before any menu exists.
    postShouldKillLauncher();
}

void AppDelegate::applicationDidFinishLaunching()
{
    // Must be set before the first rebuild: a toolset change announced while that build runs is
    // then deferred rather than starting a second build.
    m_firstBuildPending = true;
    rebuildStatusMenu();
    m_statusItem->setIcon(ImageRef::resource("statusIcon"));
    m_statusItem->setVisible(true);
    registerObservers();
    prepareShortcutValidator();
    bindHotKeys();
    // The current-Xcode observer comes last, after the first build started.
    m_observers.append(observeNotification(
        ToolsetManager::currentDidChange, DispatchQueue::main(),
        [weak = weakAs<AppDelegate>()](const Notification &, const ObjectPtr &) {
            if (auto delegate = weak.lock())
                delegate->currentToolsetDidChange();
        }));
}

void AppDelegate::currentToolsetDidChange()
{
    // The first build is what makes the toolset manager, whose first choice is
    // announced while that build runs: the change is judged when it lands.
    if (m_firstBuildPending) {
        // installStatusMenu reads this flag when the first build lands and rebuilds only if the
        // menu it installs is already stale.
        m_toolsetChangedDuringFirstBuild = true;
        return;
    }
    // If a later build is still in flight, the menu and source are null, so this is false and a
    // new build starts; the generation counter then drops the older one.
    if (!statusMenuIsCurrent())
        rebuildStatusMenu();
}

bool AppDelegate::statusMenuIsCurrent() const
{
    // False while a build is pending (rebuildStatusMenu clears both fields), when the factory
    // returned null, and when the menu was not a RootMenu.
    if (!m_statusMenu || !m_statusMenuSource)
        return false;
    // A toolset that stops being current loses its watcher, and each choice
    // gives the chosen one a new watcher: the same pair means no change.
    const auto toolset = m_statusMenuSource->toolset.lock();
    const auto watcher = m_statusMenuSource->watcher.lock();
    // Also false when either pointer has expired, or when a root menu had no toolset and so
    // recorded a null watcher.
    return toolset && watcher && toolset->deviceWatcher() == watcher;
}

void AppDelegate::applicationWillTerminate()
{
    // Recordings and playback stop first, then cancelled tasks are waited for, and pending saves
    // are waited for last.
    stopActivities();
    finishRunningTasks();
    finishPendingSaves();
}

void AppDelegate::postShouldKillLauncher()
{
    // Posted with the bundle identifier as the object and no user info.
    DistributedNotificationCenter::defaultCenter()->post(Notifications::shouldKillLauncher,
                                                         bundleIdentifier, {});
}

void AppDelegate::rebuildStatusMenu()
{
    // Both fields are cleared before the placeholder goes up, so statusMenu() reports nothing and
    // statusMenuIsCurrent() is false until a build installs.
    m_statusMenu = nullptr;
    m_statusMenuSource.reset();
    m_statusItem->setMenu(
        RootPlaceholderMenu::make(applicationTitle(), true, m_environment.modifiers));
    // Only the newest build is installed: an older one that finishes later
    // would show the menu of an Xcode no longer current.
    const quint64 generation = ++m_buildGeneration;
    // The job captures only values: a weak delegate, the factory, its generation, the shared once
    // flag and the recovery function. It never reads delegate members off the main thread.
    DispatchQueue::userInitiated()->async(
        [weak = weakAs<AppDelegate>(), factory = m_environment.rootMenuFactory, generation,
         recovery = m_recovery, recover = m_environment.recoverTasks] {
            // No menu offers an application whose data a killed task left
            // half replaced.
            std::call_once(*recovery, recover);
            // The factory runs on the user-initiated queue and only after recovery has finished.
            MenuPtr menu = factory(applicationTitle());
            std::optional<MenuSource> source;
            // Only a RootMenu records what it was built for; any other menu leaves source empty,
            // so it never counts as current.
            if (const auto root = std::dynamic_pointer_cast<RootMenu>(menu)) {
                const auto toolset = root->toolset();
                // The watcher is read at build time. Comparing it later with the toolset's watcher
                // at that moment shows whether a new choice happened in between.
                source = MenuSource{toolset, toolset ? toolset->deviceWatcher() : nullptr};
            }
            // Moved, so that the menu also ends on main when it is not installed.
            DispatchQueue::main()->async([weak, menu = std::move(menu), generation, source] {
                if (auto delegate = weak.lock())
                    delegate->installStatusMenu(menu, generation, source);
            });
        });
}

void AppDelegate::installStatusMenu(const MenuPtr &menu, quint64 generation,
                                    const std::optional<MenuSource> &source)
{
    // Example: two rebuilds give generations 1 and 2. If build 1 lands after build 2, its 1 does
    // not equal 2, so it is dropped without touching either first-build flag.
    if (generation != m_buildGeneration)
        return;
    // The && short-circuits, so the second flag is only cleared together with the first. After the
    // first installed build both flags stay false, because currentToolsetDidChange sets the second
    // only while the first is true.
    const bool changedWhileBuilding = std::exchange(m_firstBuildPending, false) &&
                                      std::exchange(m_toolsetChangedDuringFirstBuild, false);
    // A null menu from the factory leaves the placeholder up and m_statusMenu null.
    if (menu) {
        // Tracking on the menu being shown (usually the placeholder) is cancelled, so an open menu
        // closes before it is replaced.
        if (auto shown = m_statusItem->menu())
            shown->cancelTracking();
        m_statusMenu = menu;
        m_statusMenuSource = source;
        m_statusItem->setMenu(menu);
    }
    if (changedWhileBuilding && !statusMenuIsCurrent())
        rebuildStatusMenu();
}

void AppDelegate::registerObservers()
{
    const auto weak = weakAs<AppDelegate>();
    const auto main = DispatchQueue::main();
    // Every observer runs on the main queue and holds the delegate weakly; the handles are kept in
    // m_observers.
    m_observers.append(observeNotification(Device::recordingDidChange, main,
                                           [weak](const Notification &, const ObjectPtr &object) {
                                               if (auto delegate = weak.lock())
                                                   delegate->recordingDidChange(object);
                                           }));
    m_observers.append(
        observeNotification(Device::captureDidFail, main, [weak](const Notification &note, auto) {
            if (auto delegate = weak.lock())
                delegate->captureDidFail(note.userInfo);
        }));
    m_observers.append(observeNotification(LocationSimulator::statusChanged, main,
                                           [weak](const Notification &, const ObjectPtr &) {
                                               if (auto delegate = weak.lock())
                                                   delegate->updateStatusIcon();
                                           }));
    m_observers.append(observeNotification(TaskManager::didAddTask, main,
                                           [weak](const Notification &, const ObjectPtr &object) {
                                               auto delegate = weak.lock();
                                               // Notifications from any task manager other than the
                                               // shared one are ignored.
                                               if (delegate && object == TaskManager::shared())
                                                   delegate->taskWasAdded();
                                           }));
    // A removed task may have been the last unfinished one.
    for (const char *name : {TaskManager::didCompleteTask, TaskManager::didRemoveTask})
        m_observers.append(
            observeNotification(name, main, [weak](const Notification &, const ObjectPtr &object) {
                auto delegate = weak.lock();
                if (delegate && object == TaskManager::shared())
                    delegate->updateStatusIcon();
            }));
}

void AppDelegate::captureDidFail(const QVariantMap &details)
{
    // "recording" and "copy" choose their own titles, and any other value, including a missing
    // key, gets the screenshot-save title. A missing reason shows as empty text.
    const QString capture = details.value("capture").toString();
    const QString title =
        capture == QLatin1String("recording")
            ? loc("The recording could not be saved", "RECORDING_FAILED_TITLE")
        : capture == QLatin1String("copy")
            ? loc("The screenshot could not be copied", "SCREENSHOT_COPY_FAILED_TITLE")
            : loc("The screenshot could not be saved", "SCREENSHOT_FAILED_TITLE");
    showMessage(title, details.value("reason").toString());
}

void AppDelegate::showMessage(const QString &title, const QString &text)
{
    // With the menu closed, the message is shown at once and nothing is held.
    if (!m_statusMenuOpen) {
        m_statusItem->showMessage(title, text);
        return;
    }
    // Each once, and a few at most: the newest tell the most.
    constexpr std::size_t kHeldMessages = 5;
    const std::pair message(title, text);
    // A repeated message is removed and appended again, so it moves to the end. Example: with
    // A,B,C,D,E held, B again gives A,C,D,E,B, and then F gives six entries; A is dropped, leaving
    // C,D,E,B,F.
    std::erase(m_heldMessages, message);
    m_heldMessages.push_back(message);
    if (m_heldMessages.size() > kHeldMessages)
        m_heldMessages.erase(m_heldMessages.begin());
}

void AppDelegate::showHeldMessages()
{
    // Guards against the menu having reopened before this queued call ran; the messages then stay
    // held.
    if (m_statusMenuOpen)
        return;
    // The list is emptied before showing, so a message posted from showMessage is not held again.
    for (const auto &[title, text] : std::exchange(m_heldMessages, {}))
        m_statusItem->showMessage(title, text);
}

void AppDelegate::recordingDidChange(const ObjectPtr &object)
{
    // Never null here: the constructor gives a default when none was passed. Objects that are not
    // devices are ignored.
    const auto &devices = *m_environment.recordingDevices;
    if (!devices.isDevice(object))
        return;
    // deviceToShow picks from the changed object and the current device, and the result is held
    // only weakly.
    m_recordingDevice = devices.deviceToShow(object, m_recordingDevice.lock());
    updateStatusIcon();
}

void AppDelegate::taskWasAdded()
{
    // The app is activated first, so the task window comes to the front.
    showTaskWindow();
    updateStatusIcon();
}

void AppDelegate::showTaskWindow()
{
    Workspace::shared()->activateIgnoringOtherApps();
    m_environment.taskWindow()->showWindow();
}

void AppDelegate::updateStatusIcon()
{
    // While quitting waits, m_finishingTasks keeps the icon busy even when the cancelled tasks no
    // longer report as active.
    bool unfinishedTasks = m_finishingTasks;
    for (const auto &task : TaskManager::shared()->tasks())
        if (task->isActive())
            unfinishedTasks = true;
    const bool recording = m_recordingDevice.lock() != nullptr;
    const bool playing =
        LocationSimulator::shared()->playbackState() == LocationSimulator::PlaybackStatus::playing;

    // With nothing going on, the still icon comes back and the animator is stopped and dropped.
    if (!recording && !unfinishedTasks && !playing) {
        setStatusButtonImage(ImageRef::resource("statusIcon"));
        if (m_statusItemAnimator)
            m_statusItemAnimator->stop();
        m_statusItemAnimator.reset();
        return;
    }
    // The frames are chosen only when an animator starts. While one runs, a change of cause (say
    // from playback to recording) keeps the frames already playing.
    if (m_statusItemAnimator)
        return;
    // Recording wins over tasks, and tasks win over playback. Tasks use the statusIcon-N frames
    // and playback uses statusIcon-GPS-N.
    const QString prefix = recording         ? "recordingIcon"
                           : unfinishedTasks ? "statusIcon"
                                             : "statusIcon-GPS";
    // Each frame stays up for animationInterval, 1/15 s.
    m_statusItemAnimator = std::make_unique<Animator>(frames(prefix), animationInterval);
    m_statusItemAnimator->start([weak = weakAs<AppDelegate>()](const ImageRef &frame) {
        if (auto delegate = weak.lock())
            delegate->setStatusButtonImage(frame);
    });
}

void AppDelegate::setStatusButtonImage(const ImageRef &image)
{
    m_statusItem->setIcon(image);
}

void AppDelegate::prepareShortcutValidator()
{
    // Called once at launch, after the first menu build has started and before the hot keys are
    // bound.
    const auto validator = ShortcutValidator::sharedValidator();
    validator->setMainMenu(programMenus());
    validator->setHotKeys(
        {{kGlobalRedoKey, loc("Quick Repeat", "REDO_ITEM_TITLE")},
         {kDeleteDerivedDataKey, loc("Trash Derived Data", "DELETE_DD_ITEM_TITLE")}});
}

void AppDelegate::bindHotKeys()
{
    // Without a binder, neither binding nor unbinding does anything.
    auto binder = ShortcutBinder::sharedBinder();
    if (!binder)
        return;
    const auto weak = weakAs<AppDelegate>();
    binder->bindShortcutWithDefaultsKey(kDeleteDerivedDataKey, [weak] {
        if (auto delegate = weak.lock())
            delegate->deleteDerivedDataHotKey();
    });
    binder->bindShortcutWithDefaultsKey(kGlobalRedoKey, [weak] {
        if (auto delegate = weak.lock())
            delegate->redoHotKey();
    });
}

void AppDelegate::unbindHotKeys()
{
    auto binder = ShortcutBinder::sharedBinder();
    if (!binder)
        return;
    binder->breakBindingWithDefaultsKey(kGlobalRedoKey);
    binder->breakBindingWithDefaultsKey(kDeleteDerivedDataKey);
}

void AppDelegate::statusMenuWillOpen()
{
    // The open menu holds messages, and the hot keys are off until it closes.
    m_statusMenuOpen = true;
    unbindHotKeys();
}

void AppDelegate::statusMenuDidClose()
{
    m_statusMenuOpen = false;
    bindHotKeys();
    // With nothing held, no call is queued.
    if (m_heldMessages.empty())
        return;
    // The menu is still going away while it says it closes.
    DispatchQueue::main()->async([weak = weakAs<AppDelegate>()] {
        if (auto delegate = weak.lock())
            delegate->showHeldMessages();
    });
}

void AppDelegate::redoHotKey()
{
    // When no recorded command has a live target, nothing runs and the item does not flash.
    const auto command = m_environment.commandManager->newestLiveCommand();
    if (!command)
        return;
    // Repeated commands may wait for simctl; only the flagged ones need main.
    CommandManager::repeat(*command);

    // A second press during the flash starts no second timer; the highlight clears
    // highlightDuration (0.1 s) after the first press.
    if (m_statusItem->isHighlighted())
        return;
    m_statusItem->setHighlighted(true);
    DispatchQueue::main()->asyncAfter(highlightDuration, [weak = weakAs<AppDelegate>()] {
        if (auto delegate = weak.lock())
            delegate->clearStatusButtonHighlight();
    });
}

void AppDelegate::deleteDerivedDataHotKey()
{
    deleteDerivedData();
}

void AppDelegate::deleteDerivedData()
{
    // The paths are taken on the calling thread, and moving them to the trash happens on the
    // user-initiated queue.
    DispatchQueue::userInitiated()->async(
        [paths = SystemPaths::current()] { DerivedData::moveToTrash(paths); });
}

void AppDelegate::clearStatusButtonHighlight()
{
    m_statusItem->setHighlighted(false);
}

std::shared_ptr<SettingsWindowController> AppDelegate::preferencesWindowController()
{
    // A null result is not remembered, so the next call asks the factory again.
    if (!m_preferencesWindowController)
        m_preferencesWindowController = m_environment.makeSettingsWindow();
    return m_preferencesWindowController;
}

std::shared_ptr<WindowController> AppDelegate::aboutWindowController()
{
    // Unlike the settings window, the optional remembers even a null result: the factory runs
    // once, and a null about window stays null.
    if (!m_aboutWindowController)
        m_aboutWindowController = m_environment.makeAboutWindow();
    return *m_aboutWindowController;
}

void AppDelegate::present(WindowController &controller)
{
    // Raising and focusing need a window; activating the app happens either way.
    if (controller.hasWindow()) {
        controller.setStaysOnTop(true);
        controller.raise();
    }
    Workspace::shared()->activateIgnoringOtherApps();
    if (controller.hasWindow())
        controller.focusContent();
}

void AppDelegate::showPreferencesPane(const std::optional<Settings::PaneIdentifier> &pane)
{
    auto controller = preferencesWindowController();
    // Without a controller nothing happens, not even activation, unlike showAboutWindow.
    if (!controller)
        return;
    controller->showPane(pane);
    present(*controller);
}

void AppDelegate::showAboutWindow()
{
    auto controller = aboutWindowController();
    if (!controller) {
        Workspace::shared()->activateIgnoringOtherApps();
        return;
    }
    controller->showWindow();
    present(*controller);
}

std::shared_ptr<CrashReporter> AppDelegate::crashReporter()
{
    // Made once, with the build's two URLs and the standard defaults.
    if (!m_crashReporter)
        m_crashReporter = std::make_shared<CrashReporter>(
            QUrl(QString::fromUtf8(build::crashReportUrl)),
            QUrl(QString::fromUtf8(build::privacyPolicyUrl)), UserDefaults::standard());
    return m_crashReporter;
}

void AppDelegate::exportDebugLogs()
{
    DebugLogExport::begin();
}

MainMenuUpdator *AppDelegate::menuUpdator()
{
    // The raw pointer stays valid as long as the delegate lives.
    if (!m_menuUpdator)
        m_menuUpdator = std::make_unique<MainMenuUpdator>();
    return m_menuUpdator.get();
}

void AppDelegate::finishRunningTasks()
{
    const auto manager = TaskManager::shared();
    // A snapshot: exactly these tasks are cancelled, while the loop below rechecks the live list.
    const auto running = manager->runningTasks();
    if (running.empty())
        return;
    Log::general().notice("Cancelling %{public}@ running task(s) before quitting",
                          qsizetype(running.size()));
    for (const auto &task : running)
        task->cancel();
    // Read by updateStatusIcon to keep the busy frames showing while quitting waits.
    m_finishingTasks = true;
    updateStatusIcon();

    // The loop runs so that the icon moves; nothing the user does reaches it.
    // An alert a task puts up meanwhile runs its own loop, in which the timer
    // still fires: at the limit it is closed, so that it cannot hold the quit.
    const auto started = std::chrono::steady_clock::now();
    // taskQuitLimit is 10 s unless the environment sets otherwise.
    const auto deadline = started + m_environment.taskQuitLimit;
    // The task window went with the quit: what is waited for is said here.
    std::shared_ptr<WindowController> finishing;
    QEventLoop loop;
    QTimer poll;
    // Checked every 20 ms in this order: deadline, then all tasks done, then the window. Example:
    // tasks done at 100 ms means the loop quits with no window; still running at 260 ms means the
    // window is shown once; at 10 s alerts are closed and the loop quits even though tasks still
    // run.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            AlertPresenter::shared()->closeOpenAlerts();
            loop.quit();
        } else if (manager->runningTasks().empty()) {
            loop.quit();
        } else if (!finishing && now >= started + kFinishingWindowDelay) {
            Log::general().notice("Quitting waits for %{public}@",
                                  FinishingWindow::tasksAndSteps(*manager, ": ").join("; "));
            finishing = m_environment.makeFinishingWindow();
            finishing->showWindow();
        }
    });
    poll.start(20);
    // Timers and other non-input events are still handled, so the animator keeps the icon moving.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The finishing window is released once the wait is over, whatever ended it.
    finishing.reset();
    m_finishingTasks = false;
    if (!manager->runningTasks().empty())
        Log::general().notice("Quitting with tasks still running; the next start undoes what "
                              "they leave");
}

void AppDelegate::finishPendingSaves()
{
    // Blocking, with no event loop, so that nothing new (an alert) can start
    // meanwhile and the limit is the clock's.
    if (PendingSaves::waitUntilDone(std::chrono::steady_clock::now() + m_environment.saveQuitLimit))
        return;
    // Reached when waitUntilDone returns false, that is, when saves were still being written at
    // saveQuitLimit (5 s by default); only their count is logged.
    Log::general().notice("Quitting with %{public}@ save(s) still being written; their files "
                          "keep what they held before",
                          PendingSaves::count());
}

void AppDelegate::stopActivities()
{
    // The current recording device is passed in, and each device returned is interrupted.
    for (const ObjectPtr &device :
         m_environment.recordingDevices->recordingDevices(m_recordingDevice.lock()))
        m_environment.recordingDevices->interruptRecording(device);
    // Playback is stopped whatever state it was in.
    LocationSimulator::shared()->setPlaybackState(LocationSimulator::PlaybackStatus::stopped);
}

} // namespace corvane

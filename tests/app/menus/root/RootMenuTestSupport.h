/*
 * Supplies gtest fixtures that build a RootMenu off the main thread from an Environment whose
 * collaborators are fakes or fields the fixture owns, so tests can change devices, runtimes,
 * running simulators or recordings and then read the menu back. SetUp points the ps path at a
 * script that prints a file, so setRunning rewrites that file and refreshes the activity monitor's
 * snapshot from it. TreeRootMenuTest adds a real DeviceWatcher over two fixture phones and builds
 * menus whose recent rows get FakeApplicationMenu submenus, counting each one made. TearDown waits
 * for dispatch queues to go idle before clearing the shared alert presenter.
 */
#pragma once

// The root menu's fixtures: a menu over the simulated Xcode with fakes for
// what it reaches beyond, and one over two phones listed by a device watcher.

#include "app/ShellTestSupport.h"
#include "app/menus/ApplicationMenuItem.h"
#include "app/menus/CommandManager.h"
#include "app/menus/DeviceTitle.h"
#include "app/menus/SubmenuFactories.h"
#include "app/menus/device/DeviceMenu.h"
#include "app/menus/root/RecordingDevices.h"
#include "app/menus/root/RootMenu.h"
#include "app/menus/root/RowRemovals.h"
#include "app/qt/MenuRenderer.h"
#include "app/shell/AppDelegate.h"
#include "common/TestSupport.h"
#include "core/Toolset.h"
#include "fixtures/FixtureTree.h"
#include "model/ActivityMonitor.h"
#include "model/Application.h"
#include "model/Device.h"
#include "model/DeviceWatcher.h"
#include "platform/desktop/AlertPresenter.h"
#include "platform/queues/DispatchQueue.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/desktop/WindowController.h"
#include "shortcuts/Shortcut.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

using namespace corvane;
using namespace corvane::test;
using namespace corvane::fixture;
using namespace std::chrono_literals;

namespace {

const QString kPhone = "11111111-0000-4000-8000-000000000001";
const QString kPhone2 = "11111111-0000-4000-8000-000000000002";
const QString kPhone3 = "11111111-0000-4000-8000-000000000003";
const QString kWatch = "22222222-0000-4000-8000-000000000001";

// Formats one device line in the text that parse reads: four spaces, the name, the udid in
// parentheses, then the state in parentheses and a newline, with "Shutdown" as the default state.
QString line(const QString &name, const QString &udid, const QString &state = "Shutdown")
{
    return "    " + name + " (" + udid + ") (" + state + ")\n";
}

const QStringList kTopItems{"Stop Recording",
                            "-",
                            "Quick Repeat",
                            "No Recent Command",
                            "-",
                            "Most Recent Builds",
                            "None",
                            "??",
                            "??",
                            "??"};
const QStringList kBottomItems{"-",
                               "Not Seeing Any Devices?",
                               "Hold ⌥ to show all…",
                               "Help: No Simulators Found",
                               "Select an Xcode…",
                               "-",
                               "GPS Simulator…",
                               "Import/Export Activity",
                               "-",
                               "Reset SwiftUI Previews",
                               "Trash Derived Data",
                               "-",
                               "About Corvane",
                               "Settings…",
                               "Help",
                               "Export Debug Logs…",
                               "Quit"};

// Stands in for the recording registry: tests fill recording with udids and listed with objects,
// then read interrupted to see which devices were stopped. Each override takes mutex, so a test
// that writes these fields while a menu exists should hold it too.
class FakeRecordings : public RecordingDevices {
public:
    bool isDevice(const ObjectPtr &object) const override
    {
        return std::dynamic_pointer_cast<Device>(object) != nullptr;
    }
    bool isRecording(const ObjectPtr &object) const override
    {
        auto device = std::dynamic_pointer_cast<Device>(object);
        std::lock_guard lock(mutex);
        // A non-Device object is never recording; a Device counts only if its udid is in
        // recording.
        return device && recording.count(device->udid());
    }
    std::vector<ObjectPtr> listedDevices() const override
    {
        std::lock_guard lock(mutex);
        return listed;
    }
    void interruptRecording(const ObjectPtr &object) override
    {
        std::lock_guard lock(mutex);
        // The cast is not checked, so only Device objects may be passed; udids are appended in
        // call order and repeats are kept.
        interrupted << std::dynamic_pointer_cast<Device>(object)->udid();
    }
    mutable std::mutex mutex;
    std::set<QString> recording;
    std::vector<ObjectPtr> listed;
    QStringList interrupted;
};

// Counts showWindow calls, so a test can see that the GPS window was asked to open.
class FakeWindow : public AbsentWindowController {
public:
    void showWindow() override { ++shown; }
    int shown = 0;
};

class RootMenuTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        xcode = tree.addXcode();
        toolset = Toolset::make(QUrl::fromLocalFile(xcode));
        // A fatal failure here returns from SetUp and leaves the later fields null; gtest then
        // skips the test body.
        ASSERT_TRUE(toolset);
        SystemPaths paths = SystemPaths::current();
        paths.ps = path("ps");
        SystemPaths::setCurrent(paths);
        // monitor is still null on this call, so only the empty process list is written; ps lists
        // no simulators until a test calls setRunning.
        setRunning({});
        modifiers = std::make_shared<FakeModifiers>();
        monitor = ActivityMonitor::make();
        commands = CommandManager::make();
        recordings = std::make_shared<FakeRecordings>();
        gpsWindow = std::make_shared<FakeWindow>();
        alerts = std::make_shared<RecordingAlertPresenter>();
        // Alerts raised anywhere go to the recorder until TearDown clears it.
        AlertPresenter::setShared(alerts);
    }
    void TearDown() override
    {
        // Listings that opening or construction started end in this test.
        DispatchQueue::waitUntilIdle(10s);
        AlertPresenter::setShared(nullptr);
        ShellTest::TearDown();
    }

    // A ps that lists a simulator for each of these devices.
    void writeProcessList(const QStringList &udids)
    {
        writeFile(path("list"), simulatorProcessLines(udids).toUtf8());
        // The fake ps prints the list file verbatim, so rewriting the file changes what the next
        // ps run reports.
        writeScript(path("ps"), "cat '" + path("list") + "'");
    }
    // The same, and a snapshot of what it lists.
    void setRunning(const QStringList &udids)
    {
        writeProcessList(udids);
        // Skipped during SetUp, before the monitor exists; later calls refresh off the main thread
        // so the snapshot matches the file just written.
        if (monitor)
            offMain([&] { monitor->refreshProcesses(); });
    }

    std::vector<DevicePtr> parse(const QString &text)
    {
        const auto map = DeviceWatcher::parseDeviceListText(text, toolset, {});
        std::vector<DevicePtr> result;
        for (const auto &[uuid, device] : map)
            result.push_back(device);
        // The map yields devices in key order, so the sort puts them in the order Device::sort
        // defines.
        Device::sort(result);
        return result;
    }

    void setDevices(std::vector<DevicePtr> list)
    {
        std::lock_guard lock(devicesMutex);
        devices = std::move(list);
    }

    RootMenu::Environment environment()
    {
        RootMenu::Environment env;
        env.modifiers = modifiers;
        env.activityMonitor = monitor;
        env.commandManager = commands;
        env.recordingDevices = recordings;
        env.gpsWindow = gpsWindow;
        // runtimes is read on each call, so a test may change it after the menu is built.
        env.installedRuntimes = [this] { return runtimes; };
        // Each read increments deviceReads and returns a copy taken under devicesMutex, because
        // the menu can call this from a thread other than the test's.
        env.devices = [this](const std::shared_ptr<Toolset> &) {
            std::lock_guard lock(devicesMutex);
            ++deviceReads;
            return devices;
        };
        return env;
    }

    // Made off the main thread, as the program does.
    std::shared_ptr<RootMenu> makeMenu(bool withToolset = true)
    {
        // With withToolset false the menu is made without an Xcode.
        return make(withToolset ? toolset : nullptr, environment());
    }
    std::shared_ptr<RootMenu> make(const std::shared_ptr<Toolset> &xcode,
                                   const RootMenu::Environment &env)
    {
        return offMain([&] { return RootMenu::make("Corvane", xcode, env); });
    }

    MenuItemPtr row(const RootMenu &menu, const QString &udid) const
    {
        // Returns null when no row has this udid; every device row must represent a Device, since
        // the result of as<Device>() is dereferenced.
        for (const auto &item : menu.deviceItems())
            if (item->representedObject().as<Device>()->udid() == udid)
                return item;
        return nullptr;
    }

    std::vector<MenuItemPtr> headers(const RootMenu &menu) const
    {
        std::vector<MenuItemPtr> result;
        // Runtime headers are the rows that are not separators and represent a Runtime, kept in
        // menu order.
        for (const auto &item : menu.items())
            if (!item->isSeparator() && item->representedObject().is<Runtime>())
                result.push_back(item);
        return result;
    }

    // Each call holds the queue until release() runs.
    void holdQueue(RootMenu &menu)
    {
        // The block blocks the menu's queue on gate, so later work queued there waits until gate
        // is signaled; each hold takes one signal.
        menu.queue()->async([this] { gate.wait(); });
    }

    FixtureTree tree;
    QString xcode;
    std::shared_ptr<Toolset> toolset;
    std::shared_ptr<FakeModifiers> modifiers;
    std::shared_ptr<ActivityMonitor> monitor;
    std::shared_ptr<CommandManager> commands;
    std::shared_ptr<FakeRecordings> recordings;
    std::shared_ptr<FakeWindow> gpsWindow;
    std::shared_ptr<RecordingAlertPresenter> alerts;
    std::vector<Runtime> runtimes;
    std::mutex devicesMutex;
    std::vector<DevicePtr> devices;
    // Atomic because the devices callback increments it on the menu's threads.
    std::atomic<int> deviceReads{0};
    DispatchSemaphore gate;
};

// Two runtimes with one shut-down device each, written in the text format parse reads.
const QString kExample = "== Devices ==\n-- iOS 17.2 --\n" + line("iPhone 15", kPhone) +
                         "-- watchOS 10.2 --\n" + line("Apple Watch Series 9 (45mm)", kWatch);

// A plain menu in place of an application menu: it keeps the application it
// was made for and counts the auto: its row sends.
class FakeApplicationMenu : public Menu {
public:
    explicit FakeApplicationMenu(ApplicationPtr application)
        : Menu(application->title()), application(std::move(application))
    {
        // The action only counts, so a test can check that a recent row sent auto: to this
        // submenu.
        addAction("auto:", [this](const ObjectPtr &) { ++autoSent; });
    }
    // Lets a test check which application a recent row's submenu was made for.
    const ApplicationPtr application;
    int autoSent = 0;
};

// Two phones of the simulated Xcode, listed by a device watcher, with
// application menus of the fake kind.
class TreeRootMenuTest : public RootMenuTest {
protected:
    void SetUp() override
    {
        RootMenuTest::SetUp();
        tree.addRuntime("iOS", "17.2");
        phone = tree.addDevice({.name = "iPhone 15", .runtime = "iOS 17.2"});
        phone2 = tree.addDevice({.name = "iPhone 15 Plus", .runtime = "iOS 17.2"});
        SystemPaths paths = tree.paths();
        // The tree's paths replace the base fixture's, but ps stays the fake script, so setRunning
        // keeps working.
        paths.ps = path("ps");
        SystemPaths::setCurrent(paths);
    }

    // Bundles written a little apart, so that each is newer than the last.
    AppInstall install(const QString &udid, const QString &identifier, const QString &name)
    {
        // The pause spaces file times apart, so each install counts as newer than the one before.
        std::this_thread::sleep_for(15ms);
        return tree.installApp(udid, {.identifier = identifier, .name = name});
    }

    void listDevices()
    {
        watcher = offMain([&] { return DeviceWatcher::make(toolset); });
        // After this, device(udid) can look up the tree's phones in the watcher.
        toolset->setDeviceWatcher(watcher);
    }
    DevicePtr device(const QString &udid) const
    {
        return watcher->all()->at(QUuid::fromString(udid));
    }
    // A rescan of the device's applications, as its folder watch makes.
    void rescan(const QString &udid)
    {
        offMain([&] { device(udid)->reloadApplications(); });
    }

    std::shared_ptr<RootMenu> makeRecentMenu(SubmenuFactories::ApplicationFactory factory = {})
    {
        auto env = environment();
        // With devices cleared, this menu never calls the fixture's devices callback, so
        // deviceReads stays unchanged.
        env.devices = nullptr;
        env.applicationMenuFactory =
            factory ? std::move(factory)
                    : [this](const ApplicationPtr &application,
                             const std::shared_ptr<Toolset> &xcode, bool showsDevice) -> MenuPtr {
            // The default factory checks it was given this toolset and asked to show the device,
            // then counts the menu it makes.
            EXPECT_EQ(xcode, toolset);
            EXPECT_TRUE(showsDevice);
            ++menusMade;
            return std::make_shared<FakeApplicationMenu>(application);
        };
        return make(toolset, env);
    }

    // Each recent row as "title @ device", "-" without an application.
    static QStringList shown(const RootMenu &menu)
    {
        QStringList result;
        for (const auto &item : menu.recentItems()) {
            const auto application = item->application();
            // A recent row without an application shows as "-"; otherwise the application title, "
            // @ ", then its device's title.
            result << (application ? application->title() + " @ " + application->device()->title()
                                   : "-");
        }
        return result;
    }
    static std::shared_ptr<FakeApplicationMenu> submenu(const RootMenu &menu, size_t index)
    {
        // index is not range-checked; the result is null when the row has no submenu or the
        // submenu is not a FakeApplicationMenu.
        return std::dynamic_pointer_cast<FakeApplicationMenu>(menu.recentItems()[index]->submenu());
    }
    static void expectEmpty(const MenuItemPtr &item)
    {
        // An empty recent row carries no object, submenu or target.
        EXPECT_TRUE(item->representedObject().isEmpty());
        EXPECT_FALSE(item->submenu());
        EXPECT_FALSE(item->target());
    }

    QString phone, phone2;
    DeviceWatcherPtr watcher;
    std::atomic<int> menusMade{0};
};

} // namespace

/*
 * Tests the root menu: fixed top and bottom items around device rows grouped under runtime
 * headers, rebuilds after device-list changes that run on the menu's own queue and hand their
 * items to the main queue, and how update shows or hides rows, headers and hint items depending on
 * running devices, the Option key and the toolset. Other tests cover recording marks and highlight
 * tints, key equivalents read from stored shortcuts, Quick Repeat of menu commands, and the
 * recent-builds rows with the application menus they target. The fixtures supply fake devices,
 * recordings, alerts, workspace and modifiers, and TreeRootMenuTest a fake simulator tree whose
 * simctl and ps calls are logged. Several tests hold the menu queue or the devices reader on
 * semaphores to force an order of rebuilds against the main thread.
 */
#include "RootMenuTestSupport.h"

TEST_F(RootMenuTest, WithoutToolsetOrDevicesOnlyTheFixedItems)
{
    // The fixed items are the same either way; only which hint shows and whether the GPS item is
    // enabled depend on the toolset.
    for (bool withToolset : {false, true}) {
        auto menu = makeMenu(withToolset);
        EXPECT_EQ(itemTitles(menu->items()), kTopItems + kBottomItems);
        menu->update();
        // Without Option held only these two hints may show: the show-all hint with a toolset, the
        // toolset-selection item without one; the help item stays hidden in both cases.
        const QStringList hints{"Not Seeing Any Devices?",
                                withToolset ? "Hold ⌥ to show all…" : "Select an Xcode…"};
        // With true, itemTitles keeps only the items that are not hidden, so contains tells
        // whether a hint is shown.
        for (const QString &title : {"Not Seeing Any Devices?", "Hold ⌥ to show all…",
                                     "Help: No Simulators Found", "Select an Xcode…"})
            EXPECT_EQ(itemTitles(menu->items(), true).contains(title), hints.contains(title))
                << title.toStdString() << " with toolset " << withToolset;
        EXPECT_FALSE(menu->noRecentItem()->isHidden());
        EXPECT_TRUE(menu->recentItems()[0]->isHidden());
        EXPECT_TRUE(menu->stopRecordingItem()->isHidden());
        EXPECT_TRUE(menu->stopRecordingBuffer()->isHidden());
        EXPECT_TRUE(menu->diagnosticsItem()->isHidden());
        EXPECT_FALSE(menu->redoItem()->isEnabled());
        EXPECT_EQ(menu->gpsItem()->isEnabled(), withToolset);
        EXPECT_TRUE(menu->deleteDDItem()->isEnabled());
        EXPECT_EQ(menu->trashPreviewsItem()->target(), menu);
        // The first recent slot is a placeholder until a build fills it: it has the auto: action
        // but no target yet.
        EXPECT_EQ(menu->recentItems()[0]->action(), "auto:");
        EXPECT_EQ(menu->recentItems()[0]->target(), nullptr);
        EXPECT_EQ(menu->recentItems()[0]->iconConfig().size, QSizeF(30, 30));
        EXPECT_TRUE(menu->recentItems()[0]->showDeviceInTitle());
    }
}

TEST_F(RootMenuTest, DevicesStandUnderTheirRuntimeHeaders)
{
    setDevices(parse(kExample));
    auto menu = makeMenu();
    // Each runtime gets a separator and a header, then its device rows; the watch row already has
    // the prefix dropped from its device name.
    const QStringList rows{"-", "iOS 17.2", "iPhone 15", "-", "watchOS 10.2", "Series 9 (45mm)"};
    EXPECT_EQ(itemTitles(menu->items()), kTopItems + rows + kBottomItems);
    const auto phone = row(*menu, kPhone);
    ASSERT_TRUE(phone);
    EXPECT_EQ(phone->action(), "auto:");
    // The device's own menu hangs under the row and answers its action.
    ASSERT_TRUE(std::dynamic_pointer_cast<DeviceMenu>(phone->submenu()));
    // The row's target is its own submenu, so the auto: action goes to the device menu.
    EXPECT_EQ(phone->target(), phone->submenu());
    EXPECT_EQ(phone->indentationLevel(), 1);
    EXPECT_EQ(phone->image(), ImageRef::file(phone->representedObject().as<Device>()->image()));
    EXPECT_EQ(phone->onStateImage(), ImageRef::resource("On").tinted(ImageRef::TintColor::Accent));
    EXPECT_EQ(phone->offStateImage(), ImageRef::resource("Off"));

    const auto items = menu->items();
    const auto header = std::find(items.begin(), items.end(), headers(*menu)[0]);
    ASSERT_NE(header, items.begin());
    // The separator before a header carries the runtime it opens, not the header alone.
    EXPECT_TRUE((*(header - 1))->isSeparator());
    EXPECT_EQ((*(header - 1))->representedObject().as<Runtime>(),
              Runtime(Runtime::System::iOS, "17.2"));
    EXPECT_FALSE((*header)->isEnabled());
    // Headers sit at level 0 and cannot be chosen, while device rows are indented to level 1.
    EXPECT_EQ((*header)->indentationLevel(), 0);

    // Without its toolset the menu lists no device.
    toolset.reset();
    // buildItems with the toolset released returns the fixed items only, even though devices are
    // still set.
    EXPECT_EQ(itemTitles(menu->buildItems(devices, menu->deviceItems())), kTopItems + kBottomItems);
}

TEST_F(RootMenuTest, RealWorldListingsGetOneHeaderPerRuntime)
{
    for (const QString name : {"fastlane__DeviceManagerSimctlOutputXcode15.txt",
                               "fastlane-scan__XcrunSimctlListDevicesOutput15.txt"}) {
        SCOPED_TRACE(name.toStdString());
        const auto listed = parse(readFile(realWorldPath("simctl-list-text/" + name)));
        ASSERT_FALSE(listed.empty());
        setDevices(listed);
        auto menu = makeMenu();
        std::vector<Runtime> seen;
        for (const auto &header : headers(*menu)) {
            const Runtime runtime = *header->representedObject().as<Runtime>();
            EXPECT_EQ(header->title(), runtime.description());
            // Each runtime appears once and strictly ascending, since every header must be greater
            // than the one before it.
            EXPECT_EQ(std::count(seen.begin(), seen.end(), runtime), 0);
            if (!seen.empty())
                EXPECT_LT(seen.back(), runtime);
            seen.push_back(runtime);
        }
        std::set<QString> distinct;
        for (const auto &device : listed)
            distinct.insert(device->runtime().description());
        // Headers are counted against the distinct runtime descriptions, so devices are grouped by
        // description.
        EXPECT_EQ(seen.size(), distinct.size());
        EXPECT_EQ(menu->deviceItems().size(), listed.size());
        // Only for the first listing, whose greatest runtime is visionOS and therefore sorts last.
        if (name.startsWith("fastlane__"))
            EXPECT_EQ(seen.back().system(), Runtime::System::visionOS);
    }
}

TEST_F(RootMenuTest, WatchTitlesDropTheirPrefixOnlyOnWatchRuntimes)
{
    const Runtime watch(Runtime::System::watchOS, "10.2");
    const Runtime phone(Runtime::System::iOS, "17.2");
    // The leading prefix is stripped only on a watch runtime: "Apple Watch Ultra 2 (49mm)" gives
    // "Ultra 2 (49mm)", the same name on iOS stays whole, a name that merely contains the words
    // stays, and the bare prefix leaves an empty title.
    EXPECT_EQ(DeviceTitle::menuTitle("Apple Watch Ultra 2 (49mm)", watch), "Ultra 2 (49mm)");
    EXPECT_EQ(DeviceTitle::menuTitle("Apple Watch Series 9 (45mm)", phone),
              "Apple Watch Series 9 (45mm)");
    EXPECT_EQ(DeviceTitle::menuTitle("My Apple Watch", watch), "My Apple Watch");
    EXPECT_EQ(DeviceTitle::menuTitle("Apple Watch", watch), "");
}

TEST_F(RootMenuTest, RebuildsKeepRowsAndPlaceNewDevicesBetweenNeighbours)
{
    std::atomic<int> made{0};
    auto env = environment();
    env.deviceMenuFactory = [&made](const DevicePtr &device, const std::shared_ptr<Toolset> &,
                                    bool applications, bool pairs) -> MenuPtr {
        // The root menu always asks device menus for both applications and pairs.
        EXPECT_TRUE(applications && pairs);
        ++made;
        return std::make_shared<Menu>(device->title());
    };
    const QString first = "== Devices ==\n-- iOS 17.2 --\n" + line("iPhone 15", kPhone) +
                          line("iPhone 15 Pro", kPhone3);
    setDevices(parse(first));
    auto menu = make(toolset, env);
    const auto phone = row(*menu, kPhone);
    const auto submenu = phone->submenu();
    ASSERT_TRUE(submenu);
    EXPECT_EQ(phone->target(), submenu);
    // One device menu was made for each of the two listed devices.
    EXPECT_EQ(made, 2);

    // A renamed device keeps its row and title; a new one lands between.
    setDevices(parse("== Devices ==\n-- iOS 17.2 --\n" + line("iPhone 15 (renamed)", kPhone) +
                     line("iPhone 15 Plus", kPhone2) + line("iPhone 15 Pro", kPhone3)));
    menu->deviceListDidChange();
    // The rebuild runs asynchronously, so the test waits for the third row.
    ASSERT_TRUE(waitUntil([&] { return menu->deviceItems().size() == 3; }));
    EXPECT_EQ(row(*menu, kPhone), phone);
    EXPECT_EQ(phone->submenu(), submenu);
    // The row object is reused and keeps the title it was built with, though the listing renamed
    // the device.
    EXPECT_EQ(phone->title(), "iPhone 15");
    EXPECT_EQ(itemTitles(menu->deviceItems()),
              (QStringList{"iPhone 15", "iPhone 15 Plus", "iPhone 15 Pro"}));
    // Only the new device gets a menu, so three were made in total, not five.
    EXPECT_EQ(made, 3);
}

TEST_F(RootMenuTest, OfTwoQueuedRebuildsTheLaterWins)
{
    std::vector<std::vector<DevicePtr>> lists{
        parse("== Devices ==\n-- iOS 17.2 --\n" + line("iPhone 15", kPhone)),
        parse("== Devices ==\n-- iOS 17.2 --\n" + line("iPhone 15 Plus", kPhone2))};
    auto menu = makeMenu();
    // The second rebuild reads the second list.
    holdQueue(*menu);
    setDevices(lists[0]);
    menu->deviceListDidChange();
    // Queued between the two rebuilds: the first rebuild reads lists[0], then this swaps in
    // lists[1] for the second.
    menu->queue()->async([&] { setDevices(lists[1]); });
    menu->deviceListDidChange();
    gate.signal();
    // The empty sync returns only after every queued rebuild has run; draining the main queue then
    // applies their item hand-offs, and the later one must leave its items in place.
    menu->queue()->sync([] {});
    DispatchQueue::drainMain();
    EXPECT_EQ(itemTitles(menu->deviceItems()), QStringList{"iPhone 15 Plus"});
}

TEST_F(RootMenuTest, ARebuildAfterTheMenuIsGoneDoesNothing)
{
    auto menu = makeMenu();
    const auto queue = menu->queue();
    std::weak_ptr<RootMenu> weak = menu;
    holdQueue(*menu);
    menu->deviceListDidChange();
    // deviceReads counts calls to the devices reader, so an unchanged count shows the queued
    // rebuild never read the list.
    const int reads = deviceReads;
    menu.reset();
    // Runs whatever the main queue still held, so nothing there keeps the menu alive before the
    // weak pointer is checked.
    DispatchQueue::drainMain();
    EXPECT_TRUE(weak.expired());
    gate.signal();
    queue->sync([] {});
    DispatchQueue::drainMain();
    EXPECT_EQ(deviceReads, reads);

    // A device-list notification reaches a live menu and none that is gone.
    setDevices(parse(kExample));
    auto live = makeMenu();
    postNotification(Notifications::deviceListDidChange);
    // kExample lists two devices, so two rows show the notification reached the live menu.
    ASSERT_TRUE(waitUntil([&] { return live->deviceItems().size() == 2; }));
}

TEST_F(RootMenuTest, UpdateShowsRunningDevicesAndTheHintsOfEachSituation)
{
    setDevices(parse(kExample));
    auto menu = makeMenu();

    // Nothing runs, nothing installed: rows and headers hidden, hints shown.
    menu->update();
    // Device rows and runtime headers are all hidden, so only the fixed items and the two hints
    // for nothing running remain.
    EXPECT_EQ(
        itemTitles(menu->items(), true),
        (QStringList{"Quick Repeat", "No Recent Command", "-", "Most Recent Builds", "None", "-",
                     "Not Seeing Any Devices?", "Hold ⌥ to show all…", "-", "GPS Simulator…",
                     "Import/Export Activity", "-", "Reset SwiftUI Previews", "Trash Derived Data",
                     "-", "About Corvane", "Settings…", "Help", "Quit"}));

    // The watch runs: its row and header show, with the running mark.
    setRunning({kWatch});
    menu->update();
    const auto watch = row(*menu, kWatch);
    EXPECT_FALSE(watch->isHidden());
    EXPECT_EQ(watch->state(), ControlState::On);
    EXPECT_TRUE(watch->isEnabled());
    EXPECT_TRUE(row(*menu, kPhone)->isHidden());
    EXPECT_EQ(row(*menu, kPhone)->state(), ControlState::Off);
    // The iOS header hides because none of its rows shows; the watchOS header shows for the
    // running watch.
    EXPECT_TRUE(headers(*menu)[0]->isHidden());
    EXPECT_FALSE(headers(*menu)[1]->isHidden());
    // Once any device row shows, every "no simulators" hint is hidden.
    for (const auto &hint : {menu->notSeeingPromptItem(), menu->noSimsShowAllItem(),
                             menu->noSimsItem(), menu->manageItem()})
        EXPECT_TRUE(hint->isHidden());

    // No devices at all, Option held: the troubleshooting item.
    setDevices({});
    setRunning({});
    auto empty = makeMenu();
    // Option held with no devices at all: the help item and the diagnostics item show, and the
    // show-all hint hides since Option is already held.
    modifiers->modifiers = KeyModifier::Option;
    empty->update();
    EXPECT_FALSE(empty->noSimsItem()->isHidden());
    EXPECT_TRUE(empty->noSimsShowAllItem()->isHidden());
    EXPECT_FALSE(empty->notSeeingPromptItem()->isHidden());
    EXPECT_TRUE(empty->manageItem()->isHidden());
    EXPECT_FALSE(empty->diagnosticsItem()->isHidden());
}

TEST_F(RootMenuTest, DevicesWithApplicationsShowAndWithoutToolsetAllShow)
{
    tree.addRuntime("iOS", "17.2");
    const QString phone = tree.addDevice({.name = "iPhone 15", .runtime = "iOS 17.2"});
    tree.addDevice({.name = "iPhone 15 Plus", .runtime = "iOS 17.2"});
    tree.installApp(phone, {.identifier = "com.example.foo", .name = "Foo"});
    SystemPaths paths = tree.paths();
    paths.ps = path("ps");
    SystemPaths::setCurrent(paths);
    // The watcher is made off the main thread and given to the toolset; with env.devices cleared
    // the menu lists the tree's devices through it.
    const auto watcher = offMain([&] { return DeviceWatcher::make(toolset); });
    toolset->setDeviceWatcher(watcher);

    auto env = environment();
    env.devices = nullptr;
    auto menu = make(toolset, env);
    ASSERT_EQ(menu->deviceItems().size(), 2u);
    menu->update();
    // Nothing runs, so only the device with an installed application is shown.
    EXPECT_EQ(itemTitles(menu->deviceItems(), true), QStringList{"iPhone 15"});

    // A menu whose toolset is gone shows every row it has, disabled.
    toolset->setDeviceWatcher(nullptr);
    toolset.reset();
    menu->update();
    EXPECT_EQ(menu->deviceItems().size(), 2u);
    for (const auto &item : menu->deviceItems()) {
        EXPECT_FALSE(item->isHidden());
        EXPECT_FALSE(item->isEnabled());
    }
    EXPECT_FALSE(menu->gpsItem()->isEnabled());
}

TEST_F(RootMenuTest, OptionWhileOpenRevealsRows)
{
    setDevices(parse(kExample));
    auto menu = makeMenu();
    menu->willOpen();
    menu->update();
    // Opening starts polling the Option key, so a press can change the rows without another update
    // call.
    EXPECT_TRUE(menu->isPollingOptionKey());
    EXPECT_TRUE(row(*menu, kPhone)->isHidden());

    modifiers->modifiers = KeyModifier::Option;
    // The change arrives through the poll rather than through update, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return !row(*menu, kPhone)->isHidden(); }));
    EXPECT_FALSE(headers(*menu)[0]->isHidden());
    EXPECT_FALSE(headers(*menu)[1]->isHidden());
    EXPECT_FALSE(menu->diagnosticsItem()->isHidden());
    // While Option shows all rows, the hint telling the user to hold it hides.
    EXPECT_TRUE(menu->noSimsShowAllItem()->isHidden());

    modifiers->modifiers = KeyModifier::None;
    ASSERT_TRUE(waitUntil([&] { return row(*menu, kPhone)->isHidden(); }));
    EXPECT_TRUE(menu->diagnosticsItem()->isHidden());
    EXPECT_FALSE(menu->noSimsShowAllItem()->isHidden());
    menu->didClose();
    // Closing stops the poll, so no timer outlives the open menu.
    EXPECT_FALSE(menu->isPollingOptionKey());
}

// Alt pressed on the open menu, as the window system reports it: the Option
// rows show in place, the menu stays open; released, they hide again.
TEST_F(RootMenuTest, AltOnTheOpenMenuShowsTheOptionRowsInPlace)
{
    setDevices(parse(kExample));
    auto env = environment();
    // Reads the real keyboard state, so the key events sent through QTest below are what the menu
    // sees.
    env.modifiers = ModifierSource::system();
    auto menu = make(toolset, env);
    MenuRenderer renderer;
    // The renderer builds a real QMenu for the menu model, and actionFor maps each item to its
    // rendered action.
    QMenu *qmenu = renderer.menuFor(menu);
    qmenu->popup(QPoint(10, 10));
    ASSERT_TRUE(waitUntil([&] { return qmenu->isVisible(); }));
    auto shown = [&](const MenuItemPtr &item) { return renderer.actionFor(item)->isVisible(); };
    const auto phone = row(*menu, kPhone);
    ASSERT_FALSE(shown(menu->diagnosticsItem()) || shown(phone));

    QTest::keyPress(qmenu, Qt::Key_Alt, Qt::AltModifier);
    EXPECT_TRUE(waitUntil([&] { return shown(menu->diagnosticsItem()) && shown(phone); }));
    EXPECT_FALSE(shown(menu->noSimsShowAllItem()));
    // The menu stays visible, so the rows change in place rather than by reopening.
    EXPECT_TRUE(qmenu->isVisible());
    QTest::keyRelease(qmenu, Qt::Key_Alt, Qt::NoModifier);
    EXPECT_TRUE(waitUntil([&] { return !shown(menu->diagnosticsItem()) && !shown(phone); }));
    EXPECT_TRUE(qmenu->isVisible());
    qmenu->hide();
}

TEST_F(RootMenuTest, RecordingMarksAndHighlightDeriveFromTheBaseImage)
{
    setDevices(parse(kExample));
    setRunning({kPhone, kWatch});
    auto menu = makeMenu();
    const auto phone = row(*menu, kPhone);
    const auto watch = row(*menu, kWatch);
    const ImageRef accentOn = ImageRef::resource("On").tinted(ImageRef::TintColor::Accent);
    const ImageRef recording = ImageRef::resource("Recording");

    recordings->recording.insert(kPhone);
    // The fake recording set now holds the phone, and the menu is told about the phone's device.
    menu->recordingDidChange(phone->representedObject().object());
    menu->update();
    EXPECT_EQ(phone->onStateImage(), recording);
    // Only the recording device swaps its on-state image; the running watch keeps the
    // accent-tinted one.
    EXPECT_EQ(watch->onStateImage(), accentOn);
    EXPECT_FALSE(menu->stopRecordingItem()->isHidden());
    EXPECT_FALSE(menu->stopRecordingBuffer()->isHidden());

    // A highlighted row's on-state image turns white; moving the highlight restores the row left
    // behind.
    menu->willHighlight(phone);
    EXPECT_EQ(phone->onStateImage(), recording.tinted(ImageRef::TintColor::White));
    menu->willHighlight(watch);
    EXPECT_EQ(phone->onStateImage(), recording);
    EXPECT_EQ(watch->onStateImage(), ImageRef::resource("On").tinted(ImageRef::TintColor::White));
    // Highlighting an item without a device, or nothing, restores the white watch image to its
    // accent tint.
    menu->willHighlight(menu->quitItem());
    EXPECT_EQ(watch->onStateImage(), accentOn);
    menu->willHighlight(nullptr);
    EXPECT_EQ(watch->onStateImage(), accentOn);

    // Something that is no device changes nothing.
    menu->recordingDidChange(std::make_shared<Object>());
    // The recording device is still the phone after the non-device notification.
    EXPECT_EQ(menu->recordingDevice(), phone->representedObject().as<Device>());
}

TEST_F(RootMenuTest, StopRecordingStaysWhileAnotherDeviceRecords)
{
    setDevices(parse(kExample));
    auto menu = makeMenu();
    const auto phone = row(*menu, kPhone)->representedObject().object();
    const auto watch = row(*menu, kWatch)->representedObject().object();
    recordings->listed = {phone, watch};

    recordings->recording = {kPhone};
    menu->recordingDidChange(phone);
    recordings->recording = {kPhone, kWatch};
    menu->recordingDidChange(watch);
    // Both are recording and the watch started last, so it is the recording device.
    EXPECT_EQ(menu->recordingDevice(), watch);
    recordings->recording = {kPhone};
    menu->recordingDidChange(watch);
    // When the watch stops, the phone, still in the recording set, takes over.
    EXPECT_EQ(menu->recordingDevice(), phone);
    menu->update();
    EXPECT_FALSE(menu->stopRecordingItem()->isHidden());

    menu->stopRecordingItem()->sendAction();
    // Stopping interrupts only the current recording device, the phone.
    EXPECT_EQ(recordings->interrupted, QStringList{kPhone});
    recordings->recording.clear();
    menu->recordingDidChange(phone);
    // With the recording set empty the menu has no recording device, and the stop item hides on
    // update.
    EXPECT_EQ(menu->recordingDevice(), nullptr);
    menu->update();
    EXPECT_TRUE(menu->stopRecordingItem()->isHidden());
}

TEST_F(RootMenuTest, KeyEquivalentsFollowTheStoredShortcuts)
{
    auto defaults = UserDefaults::standard();
    // An archived shortcut is stored before the menu is made, so the menu reads it at creation.
    defaults->set("GlobalRedo", Shortcut{15, 0x100000}.archived());
    auto menu = makeMenu();
    EXPECT_EQ(menu->redoItem()->keyEquivalent(), "r");
    EXPECT_EQ(menu->redoItem()->keyEquivalentModifierMask(), KeyModifier::Command);
    // Nothing is stored for derived data, so its item has no key equivalent.
    EXPECT_TRUE(menu->deleteDDItem()->keyEquivalent().isEmpty());

    menu->willOpen();
    defaults->set("DeleteDerivedData", Shortcut{40, 0x100000 | 0x20000}.archived());
    // The defaults change reaches the menu through the main queue; draining it applies the new key
    // while the menu is open.
    DispatchQueue::drainMain();
    EXPECT_EQ(menu->deleteDDItem()->keyEquivalent(), "k");
    EXPECT_EQ(menu->deleteDDItem()->keyEquivalentModifierMask(),
              KeyModifier::Command | KeyModifier::Shift);
    menu->didClose();

    // A value that cannot be read as a shortcut clears both the key and the modifier mask.
    defaults->set("GlobalRedo", QByteArray("not an archive"));
    DispatchQueue::drainMain();
    EXPECT_TRUE(menu->redoItem()->keyEquivalent().isEmpty());
    EXPECT_EQ(menu->redoItem()->keyEquivalentModifierMask(), KeyModifier::None);

    // A menu that is gone is left alone.
    std::weak_ptr<RootMenu> weak = menu;
    // Once released, the menu must not be kept alive by the defaults observer: after a further
    // change and a drain the weak pointer has expired.
    menu.reset();
    defaults->set("GlobalRedo", Shortcut{15, 0x100000}.archived());
    DispatchQueue::drainMain();
    EXPECT_TRUE(weak.expired());
}

TEST_F(RootMenuTest, PreviewsResetReachesSimctlAndQuickRepeatRunsItAgain)
{
    auto menu = makeMenu();
    // Counts only simctl calls that delete everything in the previews set, as trashPreviews makes
    // them.
    auto previewsRuns = [this] {
        int runs = 0;
        for (const auto &invocation : tree.invocations())
            runs += invocation.tool == "simctl" &&
                    invocation.arguments == QStringList{"--set", "previews", "delete", "all"};
        return runs;
    };

    // Nothing to repeat yet.
    EXPECT_TRUE(menu->redoItem()->sendAction());
    pumpFor(50ms);
    EXPECT_EQ(previewsRuns(), 0);

    ASSERT_TRUE(menu->trashPreviewsItem()->sendAction());
    ASSERT_TRUE(waitUntil([&] { return previewsRuns() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return menu->redoItem()->title() == "Reset SwiftUI Previews"; }));
    const auto newest = commands->newestLiveCommand();
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->selector, "trashPreviews:");
    // The recorded command targets the root menu itself with its own selector, so repeating it
    // calls trashPreviews again.
    EXPECT_EQ(newest->loadTarget(), menu);
    menu->update();
    EXPECT_TRUE(menu->redoItem()->isEnabled());
    EXPECT_TRUE(menu->redoItem()->representedObject().is<CommandManager::Command>());

    // Each repeat runs again and keeps the command as it was recorded: one
    // entry, still titled after the item.
    ASSERT_TRUE(menu->redoItem()->sendAction());
    ASSERT_TRUE(waitUntil([&] { return previewsRuns() == 2; }));
    ASSERT_TRUE(menu->redoItem()->sendAction());
    ASSERT_TRUE(waitUntil([&] { return previewsRuns() == 3; }));
    // Waiting for idle queues and pumping lets any late recording land before the command list is
    // counted.
    DispatchQueue::waitUntilIdle(10s);
    pumpFor(20ms);
    // Repeats do not record new entries: the list still holds just the one command.
    ASSERT_EQ(commands->recentCommands().size(), 1u);
    EXPECT_EQ(commands->recentCommands()[0].title, "Reset SwiftUI Previews");
    EXPECT_EQ(menu->redoItem()->title(), "Reset SwiftUI Previews");
}

TEST_F(RootMenuTest, ADeviceAddedWhileTheMenuIsBuiltAppears)
{
    setDevices(parse("== Devices ==\n-- iOS 17.2 --\n" + line("iPhone 15", kPhone)));
    // The construction reads the list, then waits before setting its items;
    // the rebuild of a second change waits until the check is done.
    DispatchSemaphore constructionRead, releaseConstruction, releaseSecondRebuild;
    // Signals both semaphores when the test leaves this scope, so no blocked reader stays stuck if
    // an assertion returns early.
    struct Release {
        DispatchSemaphore &a, &b;
        ~Release()
        {
            a.signal();
            b.signal();
        }
    } release{releaseConstruction, releaseSecondRebuild};
    std::atomic<int> reads{0};
    auto env = environment();
    env.devices = [&, read = env.devices](const std::shared_ptr<Toolset> &xcode) {
        auto list = read(xcode);
        const int call = ++reads;
        // Call 1 is the construction's read, held until released; call 2 is the first rebuild;
        // call 3 is the second rebuild, held until the end.
        if (call == 1) {
            constructionRead.signal();
            releaseConstruction.wait();
        } else if (call == 3) {
            releaseSecondRebuild.wait();
        }
        return list;
    };
    std::shared_ptr<RootMenu> menu;
    std::atomic<bool> built{false};
    DispatchQueue::userInitiated()->async([&] {
        menu = RootMenu::make("Corvane", toolset, env);
        built = true;
    });
    // The construction has read the one-device list and now waits before setting its items.
    constructionRead.wait();

    setDevices(parse("== Devices ==\n-- iOS 17.2 --\n" + line("iPhone 15", kPhone) +
                     line("iPhone 15 Plus", kPhone2)));
    postNotification(Notifications::deviceListDidChange);
    // The first rebuild reads the two-device list while the construction is still held.
    ASSERT_TRUE(waitUntil([&] { return reads == 2; }));
    // A second change queues behind the first rebuild, which has then handed
    // its items to the main queue; a marker behind them shows them set.
    postNotification(Notifications::deviceListDidChange);
    ASSERT_TRUE(waitUntil([&] { return reads == 3; }));
    std::atomic<bool> marker{false};
    // Posted after the first rebuild's hand-off, so once it runs those items are set, and the main
    // thread was never held by the construction.
    DispatchQueue::main()->async([&] { marker = true; });
    ASSERT_TRUE(waitUntil([&] { return marker.load(); }));

    releaseConstruction.signal();
    ASSERT_TRUE(waitUntil([&] { return built.load(); }));
    // The construction finished after the rebuild yet its older one-device list does not replace
    // the two rows.
    EXPECT_EQ(itemTitles(menu->deviceItems()), (QStringList{"iPhone 15", "iPhone 15 Plus"}));
    releaseSecondRebuild.signal();
    menu->queue()->sync([] {});
    DispatchQueue::drainMain();
    // The second rebuild reads the same two devices, so the count stays 2.
    EXPECT_EQ(menu->deviceItems().size(), 2u);
}

TEST_F(RootMenuTest, ASlowPsNeverHoldsTheMainThreadAndTheMarksFollowItsListing)
{
    setDevices(parse(kExample));
    auto menu = makeMenu();
    const auto phoneDevice = row(*menu, kPhone)->representedObject().as<Device>();
    // The device menu is made off the main thread; it shares the fixture's monitor and commands
    // with the root menu.
    auto deviceMenu = offMain([&] {
        return DeviceMenu::make(phoneDevice, toolset, true, true, {monitor, commands, {}});
    });
    // No listing of the construction may still run when ps slows down.
    ASSERT_TRUE(DispatchQueue::waitUntilIdle(10s));
    // The new ps records each start in a runs file, sleeps 3 s, then prints a listing with the
    // phone and watch running.
    writeScript(path("ps"),
                "echo run >> '" + path("runs") + "'\nsleep 3\ncat '" + path("list") + "'");
    writeFile(path("list"), simulatorProcessLines({kPhone, kWatch}).toUtf8());

    // Opening, updating, the rules and an action's guard answer from the
    // last snapshot at once; the listing runs elsewhere.
    const auto started = std::chrono::steady_clock::now();
    menu->willOpen();
    menu->update();
    deviceMenu->willOpen();
    deviceMenu->update();
    DispatchQueue::drainMain();
    deviceMenu->shutdownItem()->sendAction();
    // Opening, updating and the shutdown action all finish within a second although ps takes
    // three.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    // The last snapshot still has the phone stopped, so its mark is off and its launch item shows.
    EXPECT_EQ(row(*menu, kPhone)->state(), ControlState::Off);
    EXPECT_FALSE(deviceMenu->launchItem()->isHidden());

    // That ps is ended at the time limit; a quicker one, asked for meanwhile,
    // brings the new marks to the open menus.
    ASSERT_TRUE(waitUntil([&] { return readFile(path("runs")).count("run") == 1; }));
    writeScript(path("ps"), "sleep 1\ncat '" + path("list") + "'");
    // Marks the snapshot stale so the next update asks the quicker ps for a fresh listing.
    monitor->markOutOfDate();
    menu->update();
    // The new listing reaches both open menus, up to 10 s later: phone marked on, watch row shown,
    // launch hidden and shutdown shown.
    EXPECT_TRUE(waitUntil([&] { return row(*menu, kPhone)->state() == ControlState::On; }, 10s));
    EXPECT_FALSE(row(*menu, kWatch)->isHidden());
    EXPECT_TRUE(waitUntil([&] { return deviceMenu->launchItem()->isHidden(); }, 10s));
    EXPECT_FALSE(deviceMenu->shutdownItem()->isHidden());
    menu->didClose();
    deviceMenu->didClose();
}

TEST_F(RootMenuTest, OpeningAndClosingLeaveOneBindingAndNoTimer)
{
    AppDelegate::Environment environment;
    environment.statusItem = std::make_shared<CountingStatusItem>();
    auto delegate = AppDelegate::make(environment);
    // The delegate binds its hot keys into the fixture's binder, whose bindings the loop below
    // counts.
    delegate->bindHotKeys();
    setRunning({kPhone});
    setDevices(parse(kExample));
    auto menu = makeMenu();
    menu->update();
    // Opening lists the processes afresh, and the open menu follows.
    writeProcessList({});
    for (int i = 0; i < 3; ++i) {
        menu->willOpen();
        // While the menu is open no hot key binding is held.
        EXPECT_TRUE(binder->bindings.empty());
        // A second open without a close must not bind or unbind anything extra.
        menu->willOpen();
        menu->update();
        EXPECT_TRUE(waitUntil([&] { return row(*menu, kPhone)->state() == ControlState::Off; }));
        menu->didClose();
        // Each close restores exactly two bindings, so repeated opens never stack them.
        EXPECT_EQ(binder->bindings.size(), 2u);
        EXPECT_FALSE(menu->isPollingOptionKey());
    }
}

TEST_F(RootMenuTest, ActionsReachTheirServices)
{
    auto menu = makeMenu();
    // With one visionOS runtime the alert gives the general tip; adding a second visionOS runtime
    // switches it to the multiple-versions text.
    runtimes = {Runtime(Runtime::System::visionOS, "1.0"), Runtime(Runtime::System::iOS, "17.2")};
    menu->noSimsItem()->sendAction();
    runtimes.push_back(Runtime(Runtime::System::visionOS, "2.0"));
    menu->noSimsItem()->sendAction();
    ASSERT_EQ(alerts->presented.size(), 2u);
    EXPECT_EQ(alerts->presented[0].messageText, "Troubleshooting Tip");
    EXPECT_EQ(alerts->presented[0].style, AlertSpec::Style::Informational);
    EXPECT_TRUE(alerts->presented[0].informativeText.startsWith("Ensure you have"));
    EXPECT_TRUE(alerts->presented[1].informativeText.startsWith("Having multiple visionOS"));

    workspace->requests.clear();
    menu->gpsItem()->sendAction();
    EXPECT_EQ(gpsWindow->shown, 1);
    menu->helpItem()->sendAction();
    // Two workspace requests follow the GPS and help actions, the second opening the help URL.
    ASSERT_EQ(workspace->requests.size(), 2u);
    EXPECT_EQ(workspace->requests[1].operation, "openUrl");
}

TEST_F(TreeRootMenuTest, TheNewestBuildsOfEveryDeviceComeFirstWithTheirMenus)
{
    install(phone, "com.example.foo", "Foo");
    install(phone, "com.example.bar", "Bar");
    listDevices();
    auto menu = makeRecentMenu();
    // Bar was installed after Foo, so it is the newer build and comes first; the third slot is
    // empty.
    EXPECT_EQ(shown(*menu), QStringList({"Bar @ iPhone 15", "Foo @ iPhone 15", "-"}));
    // One application menu was made for each of the two builds.
    EXPECT_EQ(menusMade, 2);
    expectEmpty(menu->recentItems()[2]);
    menu->update();
    EXPECT_TRUE(menu->noRecentItem()->isHidden());
    // Only the two filled slots show, each titled with its application's name.
    EXPECT_EQ(itemTitles({menu->recentItems().begin(), menu->recentItems().end()}, true),
              QStringList({"Bar", "Foo"}));

    // The row's target is its application's menu, which gets the click.
    const auto bar = submenu(*menu, 0);
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->application->identifier(), "com.example.bar");
    EXPECT_EQ(menu->recentItems()[0]->target(), bar);
    EXPECT_TRUE(menu->recentItems()[0]->sendAction());
    // The click on the row reaches the application menu's auto action.
    EXPECT_EQ(bar->autoSent, 1);

    // The same bundle on another device is one more build, the newest; the
    // menus already made follow their applications down.
    const auto foo = submenu(*menu, 1);
    install(phone2, "com.example.foo", "Foo");
    rescan(phone2);
    // Foo installed on the second phone is the newest build, so it takes the first slot once the
    // rescan is seen.
    ASSERT_TRUE(waitUntil([&] { return shown(*menu)[0] == "Foo @ iPhone 15 Plus"; }));
    EXPECT_EQ(shown(*menu),
              QStringList({"Foo @ iPhone 15 Plus", "Bar @ iPhone 15", "Foo @ iPhone 15"}));
    // Only the new build gets a menu; Bar's and Foo's menus moved down with their rows.
    EXPECT_EQ(menusMade, 3);
    EXPECT_EQ(submenu(*menu, 1), bar);
    EXPECT_EQ(submenu(*menu, 2), foo);
    EXPECT_EQ(submenu(*menu, 0)->application,
              device(phone2)->applicationTable().at("com.example.foo"));

    // No device watcher, or no toolset: nothing to show.
    toolset->setDeviceWatcher(nullptr);
    // Without a device watcher there are no builds, so every slot empties and the no-recent item
    // shows after update.
    menu->refreshSubmenus();
    for (const auto &item : menu->recentItems())
        expectEmpty(item);
    menu->update();
    EXPECT_FALSE(menu->noRecentItem()->isHidden());
    toolset->setDeviceWatcher(watcher);
    // A menu made with no toolset starts with empty slots.
    const auto withoutToolset = make(nullptr, environment());
    for (const auto &item : withoutToolset->recentItems())
        expectEmpty(item);
}

TEST_F(TreeRootMenuTest, AReinstallKeepsItsMenuAndAnUnchangedListTouchesNothing)
{
    const QString oldBundle = install(phone, "com.example.foo", "Foo").bundlePath;
    install(phone, "com.example.bar", "Bar");
    listDevices();
    auto menu = makeRecentMenu();
    ASSERT_EQ(shown(*menu), QStringList({"Bar @ iPhone 15", "Foo @ iPhone 15", "-"}));
    const auto bar = submenu(*menu, 0);
    const auto foo = submenu(*menu, 1);

    // A new bundle folder: the newest build, with the menu it had.
    const QString newBundle = install(phone, "com.example.foo", "Foo").bundlePath;
    // The reinstall lands in a new bundle folder, which makes it the newest build.
    ASSERT_NE(newBundle, oldBundle);
    rescan(phone);
    ASSERT_TRUE(waitUntil([&] { return shown(*menu)[0] == "Foo @ iPhone 15"; }));
    EXPECT_EQ(submenu(*menu, 0), foo);
    EXPECT_EQ(submenu(*menu, 1), bar);
    EXPECT_EQ(menu->recentItems()[0]->target(), foo);
    // The reinstalled Foo keeps the menu it had, so no new menu was made.
    EXPECT_EQ(menusMade, 2);
    EXPECT_EQ(QDir::cleanPath(menu->recentItems()[0]->application()->url().toLocalFile()),
              newBundle);

    // A menu that carries something else is matched by its row's
    // application all the same.
    int plainMenus = 0;
    auto plain = makeRecentMenu(
        [&](const ApplicationPtr &, const std::shared_ptr<Toolset> &, bool) -> MenuPtr {
            ++plainMenus;
            return std::make_shared<Menu>("plain");
        });
    const auto first = plain->recentItems()[0]->submenu();
    install(phone, "com.example.bar", "Bar");
    rescan(phone);
    ASSERT_TRUE(waitUntil([&] { return shown(*plain)[0] == "Bar @ iPhone 15"; }));
    // After Bar's reinstall, the menu that was first moves to the second slot with Foo, so
    // matching goes by the row's application, not the menu's content.
    EXPECT_EQ(plain->recentItems()[1]->submenu(), first);
    EXPECT_EQ(plainMenus, 2);

    MenuEvents changes;
    // The deleter does nothing because changes lives on the stack.
    auto observer = std::shared_ptr<MenuObserver>(&changes, [](MenuObserver *) {});
    menu->setObserver(observer);
    // Lets changes from setting the observer arrive before the count is reset.
    pumpFor(20ms);
    changes.changes = 0;
    menu->refreshSubmenus();
    menu->refreshSubmenus();
    // Refreshing with an unchanged build list sends no change notification.
    EXPECT_EQ(changes.changes, 0);
    menu->setObserver({});
}

// The first fill may wait for a tool (ps, through a recent build's device
// menu): notifications meanwhile never hold the main thread, and what they
// ask for follows the fill.
TEST_F(TreeRootMenuTest, NotificationsDuringTheFirstFillNeverHoldTheMainThread)
{
    install(phone, "com.example.foo", "Foo");
    listDevices();
    DispatchSemaphore entered, release;
    std::atomic<bool> toolEnded{false};
    auto env = environment();
    env.devices = nullptr;
    env.applicationMenuFactory = [&](const ApplicationPtr &application,
                                     const std::shared_ptr<Toolset> &, bool) -> MenuPtr {
        // In the first fill, a hung tool ended at its deadline.
        if (!DispatchQueue::isMainThread()) {
            entered.signal();
            // toolEnded becomes true only if release is not signalled within 20 s, which would
            // mean the main thread was held by the fill.
            toolEnded = !release.wait(20s);
        }
        return std::make_shared<FakeApplicationMenu>(application);
    };
    std::shared_ptr<RootMenu> menu;
    std::atomic<bool> built{false};
    DispatchQueue::userInitiated()->async([&] {
        menu = RootMenu::make("Corvane", toolset, env);
        built = true;
    });
    entered.wait();

    install(phone, "com.example.bar", "Bar");
    rescan(phone);
    commands->recordCommand("Do It", device(phone), "doIt:");
    std::atomic<bool> handled{false};
    // A marker posted after the rescan and the recorded command; it runs only if the main thread
    // is free.
    DispatchQueue::main()->async([&] { handled = true; });
    ASSERT_TRUE(waitUntil([&] { return handled.load(); }));
    EXPECT_FALSE(toolEnded) << "the main thread waited for the fill";

    release.signal();
    ASSERT_TRUE(waitUntil([&] { return built.load(); }));
    // The command and the new Bar build recorded during the fill show once it ends.
    EXPECT_TRUE(waitUntil([&] { return menu->redoItem()->title() == "Do It"; }));
    EXPECT_EQ(shown(*menu), QStringList({"Bar @ iPhone 15", "Foo @ iPhone 15", "-"}));
}

// One bundle folder seen from two devices is two builds of the same moment:
// they stand in the order of their devices, whichever device is read again.
TEST_F(TreeRootMenuTest, BuildsOfTheSameMomentKeepTheOrderOfTheirDevices)
{
    const AppInstall foo = install(phone, "com.example.foo", "Foo");
    const QString folder = tree.devicesDir() + "/" + phone2 +
                           "/data/Containers/Bundle/Application/" +
                           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    ASSERT_TRUE(QDir().mkpath(folder));
    // The link makes the second phone report the same bundle, so both builds share one creation
    // time, as the next check asserts.
    ASSERT_TRUE(QFile::link(foo.bundlePath, folder + "/Foo.app"));
    listDevices();
    ASSERT_EQ(device(phone2)->applicationTable().at("com.example.foo")->created(),
              device(phone)->applicationTable().at("com.example.foo")->created());
    auto menu = makeRecentMenu();
    const QStringList inDeviceOrder{"Foo @ iPhone 15", "Foo @ iPhone 15 Plus", "-"};
    EXPECT_EQ(shown(*menu), inDeviceOrder);
    // Re-reading either device, in either order, leaves the builds in device order.
    for (const QString &udid : {phone2, phone}) {
        postNotification(Device::applicationListDidChange, device(udid));
        DispatchQueue::drainMain();
        EXPECT_EQ(shown(*menu), inDeviceOrder);
    }
}

// A device that leaves the list takes its builds along; one that comes
// brings its own.
TEST_F(TreeRootMenuTest, RecentBuildsFollowTheDeviceList)
{
    install(phone, "com.example.foo", "Foo");
    install(phone2, "com.example.bar", "Bar");
    listDevices();
    // Only the first phone is listed, so Bar on the second phone is not a recent build yet.
    setDevices({device(phone)});
    auto env = environment();
    env.applicationMenuFactory = [](const ApplicationPtr &application,
                                    const std::shared_ptr<Toolset> &, bool) -> MenuPtr {
        return std::make_shared<FakeApplicationMenu>(application);
    };
    auto menu = make(toolset, env);
    const QStringList phoneOnly{"Foo @ iPhone 15", "-", "-"};
    EXPECT_EQ(shown(*menu), phoneOnly);

    setDevices({device(phone), device(phone2)});
    postNotification(Notifications::deviceListDidChange);
    EXPECT_TRUE(waitUntil([&] {
        // Listing the second phone brings Bar, the later install, to the top.
        return shown(*menu) == QStringList({"Bar @ iPhone 15 Plus", "Foo @ iPhone 15", "-"});
    }));
    setDevices({device(phone)});
    postNotification(Notifications::deviceListDidChange);
    EXPECT_TRUE(waitUntil([&] { return shown(*menu) == phoneOnly; }));
}

TEST_F(TreeRootMenuTest, ARecentBuildBringsItsApplicationForward)
{
    const auto factory = SubmenuFactories::standard().applicationMenu;
    const AppInstall foo = install(phone, "com.example.foo", "Foo");
    listDevices();
    auto menu = makeRecentMenu(factory);
    const auto row = menu->recentItems()[0];
    ASSERT_TRUE(row->target());
    const auto shared = ActivityMonitor::shared();
    // Writes a ps listing with the given devices running, plus a process in the phone's bundle
    // folder when an application folder is given; refreshes the shared monitor off the main
    // thread; then clicks the row and waits for its work.
    auto choose = [&](const QStringList &running, const QString &application = {}) {
        QString list = simulatorProcessLines(running);
        if (!application.isEmpty())
            list += "\n300 ??  0:01.00 " + tree.devicesDir() + "/" + phone +
                    "/data/Containers/Bundle/Application/" + application + "/Foo.app/Foo";
        writeFile(path("list"), list.toUtf8());
        writeScript(path("ps"), "cat '" + path("list") + "'");
        offMain([&] { shared->refreshProcesses(); });
        tree.clearLog();
        workspace->requests.clear();
        EXPECT_TRUE(row->sendAction());
        EXPECT_TRUE(test::waitForBackgroundWork());
    };
    auto made = [&](const QString &operation) {
        QStringList arguments;
        for (const auto &request : workspace->requests)
            if (request.operation == operation)
                arguments << request.argument;
        return arguments;
    };

    // Running device and application: the Simulator comes to the front.
    choose({phone}, foo.bundleUuid);
    EXPECT_EQ(made("activateSimulator").size(), 1);
    // With device and application both running, the click only activates the Simulator and calls
    // no simctl.
    EXPECT_TRUE(test::simctlCalls(tree).isEmpty());

    // The application is not running: it is launched.
    choose({phone});
    // The device runs but the application does not, so simctl launches it.
    EXPECT_EQ(test::simctlCalls(tree), QStringList{"launch " + phone + " com.example.foo"});

    // A shut-down device: the Simulator is opened, then the device boots.
    choose({});
    // The device is not running: the Simulator app inside the toolset's developer folder is
    // opened, and simctl boots the device.
    EXPECT_EQ(
        made("openApplication"),
        QStringList{QDir::cleanPath(xcode + "/Contents/Developer/Applications/Simulator.app")});
    EXPECT_EQ(test::simctlCalls(tree), QStringList{"boot " + phone});
}

// A row that leaves the menu, or hides, takes what it painted along, in the
// status menu and in a device's own menu.
TEST_F(RootMenuTest, RemovedRowsLeaveNothingOnScreen)
{
    expectRemovedRowsLeaveNothing(QPoint(10, 10));
}

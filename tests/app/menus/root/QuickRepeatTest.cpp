/*
 * Checks the Quick Repeat row of the root menu, which names and repeats the newest command
 * recorded on the fixture's shared command manager. After commands are recorded, updateRedoItem or
 * update rebuilds the redo item: its title is the command's title, and an optional second line
 * names the device or application the command ran on. Commands whose target has gone (a device no
 * longer listed, an application left without its device, an object already released) are skipped
 * by both the row and newestLiveCommand. Sending the row's action repeats the command, and the
 * simctl calls it makes are read back from the fake tree's log.
 */
#include "RootMenuTestSupport.h"
#include "app/menus/ApplicationCommands.h"
#include "app/menus/DeviceActionSupport.h"
#include "location/LocationSimulator.h"

namespace {
using QuickRepeatTest = TreeRootMenuTest;
} // namespace

TEST_F(QuickRepeatTest, NamesTheNewestLiveCommandAndWhereItRan)
{
    tree.addRuntime("watchOS", "10.2");
    const QString watch =
        tree.addDevice({.name = "Apple Watch Series 9 (45mm)", .runtime = "watchOS 10.2"});
    // Same name as the watch above but under an iOS runtime, so its second line keeps the full
    // name while the watchOS one loses its leading prefix.
    const QString watchLikePhone =
        tree.addDevice({.name = "Apple Watch Series 9 (45mm)", .runtime = "iOS 17.2"});
    install(phone, "com.example.long", "Lanternfish Notes for Everyone");
    install(phone2, "com.example.foo", "Foo");
    listDevices();
    auto menu = makeMenu();
    // The Lanternfish title has 30 characters; in its case below it is cut after its first 20 and
    // ends with an ellipsis.
    const auto longTitled = device(phone)->applicationTable().at("com.example.long");
    // An application whose device has gone since.
    const QString goneListing = "== Devices ==\n-- iOS 17.2 --\n" + line("Gone", kPhone3);
    // The listing names a device the tree never added, so the application built from it comes back
    // with no device.
    auto orphan = offMain([&] {
        return Application::make(longTitled->url(), parse(goneListing).front(), toolset,
                                 Application::SimulatorCheck::byCaller);
    });
    ASSERT_TRUE(orphan);
    ASSERT_FALSE(orphan->device());

    // Each target paired with the second line its command should give; nullopt means the row keeps
    // a plain one-line title, as for the location simulator.
    const struct {
        ObjectPtr target;
        std::optional<QString> secondLine;
    } cases[] = {
        {device(phone), "Repeat on iPhone 15 (iOS 17.2)"},
        {device(watch), "Repeat on Series 9 (45mm) (watchOS 10.2)"},
        {device(watchLikePhone), "Repeat on Apple Watch Series 9 (45mm) (iOS 17.2)"},
        {longTitled, "Repeat for Lanternfish Notes fo… on iPhone 15"},
        {device(phone2)->applicationTable().at("com.example.foo"),
         "Repeat for Foo on iPhone 15 Plus"},
        {LocationSimulator::shared(), std::nullopt},
    };
    // Every case records a newer command, so the redo item always names the one just recorded.
    for (const auto &c : cases) {
        commands->recordCommand("Do It", c.target, "doIt:");
        menu->updateRedoItem();
        // Failures are labelled with the expected second line, or with "plain" for the one-line
        // case.
        SCOPED_TRACE(c.secondLine.value_or("plain").toStdString());
        EXPECT_EQ(menu->redoItem()->title(), "Do It");
        const auto twoLines = menu->redoItem()->twoLineTitle();
        // An absent two-line title maps to nullopt, so one comparison covers both the two-line and
        // the plain cases.
        EXPECT_EQ(twoLines ? std::optional<QString>(twoLines->secondary) : std::nullopt,
                  c.secondLine);
        if (twoLines) {
            EXPECT_EQ(twoLines->primary, "Do It");
            EXPECT_EQ(twoLines->secondaryRole, TwoLineTitle::Role::Text);
        }
    }

    // The newest commands' targets are gone, though held: a device no longer
    // listed, an application whose device is gone. The newest command whose
    // target is still there is named.
    const auto gone = parse(goneListing);
    commands->recordCommand("Older", device(phone), "older:");
    commands->recordCommand("Newer", orphan, "newer:");
    commands->recordCommand("Newest", gone.front(), "newest:");
    menu->updateRedoItem();
    // Newest targets an unlisted device and Newer an application with no device, so the row falls
    // back to Older.
    EXPECT_EQ(menu->redoItem()->title(), "Older");
    EXPECT_EQ(menu->redoItem()->twoLineTitle()->secondary, "Repeat on iPhone 15 (iOS 17.2)");
    // The row carries the command itself, so sending it repeats the "older:" selector.
    EXPECT_EQ(menu->redoItem()->representedObject().as<CommandManager::Command>()->selector,
              "older:");
}

// The row and the hot key skip a command whose application was uninstalled
// or whose device was deleted, or whose target is gone altogether.
TEST_F(QuickRepeatTest, SkipsWhatWasUninstalledOrDeleted)
{
    install(phone, "com.example.foo", "Foo");
    install(phone2, "com.example.bar", "Bar");
    listDevices();
    auto menu = makeMenu();
    const auto first = device(phone), second = device(phone2);
    const auto quit = [&](const QString &udid, const QString &identifier) {
        ApplicationCommands::record(*commands, {"Quit", false},
                                    device(udid)->applicationTable().at(identifier), "terminate");
    };
    // Only this reference keeps the object alive; once it is reset the Erase command's target can
    // no longer be loaded, and the last checks expect it never to count as live.
    auto gone = std::make_shared<Object>();
    commands->recordCommand("Erase", gone, "erase:");
    gone.reset();
    DeviceActionSupport::recordDeviceCommand(*commands, first, "Reset Keychain", "resetKeychain",
                                             &Device::resetKeychain);
    // Recorded after Reset Keychain, so the newest-first order is Quit Foo, Quit Bar, Reset
    // Keychain, Erase; each step below removes the current head.
    quit(phone2, "com.example.bar");
    quit(phone, "com.example.foo");
    // The row's lines; the simctl calls choosing it makes; what the hot key takes.
    const auto offered = [&] {
        menu->update();
        const auto lines = menu->redoItem()->twoLineTitle();
        return lines ? QStringList{lines->primary, lines->secondary}
                     : QStringList{menu->redoItem()->title()};
    };
    // Clears the tree log before sending so only the repeated command's simctl calls come back;
    // waits for the background work that runs them.
    const auto repeat = [&] {
        tree.clearLog();
        EXPECT_TRUE(menu->redoItem()->sendAction());
        EXPECT_TRUE(waitForBackgroundWork());
        return test::simctlCalls(tree);
    };
    // Mirrors what the hot key would act on: the newest live command's target, or null when none
    // is left.
    const auto hotKeyTakes = [&] {
        const auto command = commands->newestLiveCommand();
        return command ? command->loadTarget() : nullptr;
    };

    EXPECT_EQ(offered(), QStringList({"Quit", "Repeat for Foo on iPhone 15"}));
    EXPECT_EQ(repeat(), QStringList{"terminate " + phone + " com.example.foo"});

    // The uninstall is done on a booted device, which is shut down again; the rescan makes the
    // phone's application table drop Foo.
    ASSERT_TRUE(tree.boot(phone));
    ASSERT_EQ(tree.simctl({"uninstall", phone, "com.example.foo"}).exitCode, 0);
    ASSERT_TRUE(tree.shutdown(phone));
    rescan(phone);
    EXPECT_EQ(offered(), QStringList({"Quit", "Repeat for Bar on iPhone 15 Plus"}));
    EXPECT_EQ(hotKeyTakes(), second->applicationTable().at("com.example.bar"));
    EXPECT_EQ(repeat(), QStringList{"terminate " + phone2 + " com.example.bar"});

    ASSERT_EQ(tree.simctl({"delete", phone2}).exitCode, 0);
    // Deletion reaches the device list asynchronously, so the test waits until the device is no
    // longer listed before checking the row.
    ASSERT_TRUE(waitUntil([&] { return !second->isListed(); }));
    EXPECT_EQ(offered(), QStringList({"Reset Keychain", "Repeat on iPhone 15 (iOS 17.2)"}));
    EXPECT_EQ(hotKeyTakes(), first);
    EXPECT_EQ(repeat(), QStringList{"keychain " + phone + " reset"});

    ASSERT_EQ(tree.simctl({"delete", phone}).exitCode, 0);
    ASSERT_TRUE(waitUntil([&] { return !first->isListed(); }));
    // With both devices deleted only Erase is left, and its target is gone, so the row shows its
    // empty title and is disabled.
    EXPECT_EQ(offered(), QStringList{"No Recent Command"});
    EXPECT_FALSE(menu->redoItem()->isEnabled());
    EXPECT_EQ(hotKeyTakes(), nullptr);
}

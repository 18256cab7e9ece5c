#pragma once

// A booted iPhone of iOS 17.5 in a fixture tree, where the tests of an
// application's actions and tasks start.

#include "core/Toolset.h"
#include "fixtures/FixtureTree.h"
#include "model/Device.h"
#include "platform/files/SystemPaths.h"

#include <QDir>

#include <memory>
#include <tuple>

namespace corvane::test {

// Points the system paths at the tree and adds the phone to it: its UDID,
// the toolset, and the device, null where it could not be made.
inline std::tuple<QString, std::shared_ptr<Toolset>, DevicePtr>
addBootedPhone(fixture::FixtureTree &tree)
{
    SystemPaths::setCurrent(tree.paths());
    QDir().mkpath(tree.paths().temporaryDir);
    tree.addRuntime("iOS", "17.5");
    const QString udid =
        tree.addDevice({.name = "iPhone 15", .runtime = "iOS 17.5", .booted = true});
    const auto toolset = Toolset::make(QUrl::fromLocalFile(tree.addXcode()));
    if (!toolset)
        return {udid, nullptr, nullptr};
    toolset->supportedCommands();
    return {udid, toolset,
            Device::initFromListLine("iPhone 15 (" + udid + ") (Booted)",
                                     {Runtime::System::iOS, "17.5"}, toolset)};
}

} // namespace corvane::test

#pragma once

#include <QString>

// The folder a file panel keeps for next time, by the panel's name. Which
// folder a panel opens in is judged where the panels are made (PanelPlaces),
// off the main thread.
namespace corvane::PanelFolder {

// The folder the panel named `identifier` was last used in, as kept (it
// may since have gone or stopped answering); empty when none is kept.
QString keptFolder(const QString &identifier);

// Keeps the folder that holds `chosenPath` as the one the panel named
// `identifier` opens in next time; nothing for a panel without a name or a
// choice below /proc, /sys or /dev. A folder that a look then finds on a
// kernel file system (through a link) is taken out again.
void remember(const QString &identifier, const QString &chosenPath);

// The key of the standard user defaults the folder is kept under.
QString defaultsKey(const QString &identifier);

} // namespace corvane::PanelFolder

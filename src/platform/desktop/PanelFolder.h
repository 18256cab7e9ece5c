#pragma once

#include <QString>
#include <QStringList>

namespace corvane {

class PlaceCheck;

// The folder a file panel opens in and the one it keeps for next time.
// Neither touches a place on the caller's thread: the places are looked at
// by a PlaceCheck, off the main thread.
namespace PanelFolder {

// The places startFolder asks the check about.
QStringList placesToCheck(const QString &directory, const QString &identifier);

// `directory` when the check found it a folder, else the folder the panel
// named `identifier` was last used in when the check found that one, else
// the user's home folder; never the working directory, never a place on a
// kernel file system, and never a place whose look has not answered.
QString startFolder(const QString &directory, const QString &identifier, const PlaceCheck &check);

// Keeps the folder that holds `chosenPath` as the one the panel named
// `identifier` opens in next time; nothing for a panel without a name or a
// choice on a pseudo file system. A folder that a look then finds on one
// (through a link) is taken out again.
void remember(const QString &identifier, const QString &chosenPath);

// The key of the standard user defaults the folder is kept under.
QString defaultsKey(const QString &identifier);

// Whether `path` names /proc, /sys, /dev or a place below them, by its
// text alone: for lists of kept places, each of which a look at the disk
// could leave waiting on an unreachable mount.
bool isPseudoPath(const QString &path);

// Whether `path` lies on a file system of the kernel's own (/proc, /sys,
// /dev and the like), whose files may block a reader forever or stand for
// no data at all: no place to open a panel in. Looks at the disk.
bool isPseudoPlace(const QString &path);

} // namespace PanelFolder
} // namespace corvane

#pragma once

#include "core/File.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace corvane {

// Whether there is an item at the path (a link counts, wherever it leads).
bool itemExists(const std::filesystem::path &path);
// Whether there is a folder at the path itself, not a link to one.
bool isRealDirectory(const std::filesystem::path &path);

// Moves the item (a link as a link, a folder with its contents) to `to`,
// where nothing may be. Across file systems it is copied and then removed.
// A folder without write permission for its owner is moved too. Throws
// std::filesystem::filesystem_error; the item is then where it was.
void moveItem(const std::filesystem::path &from, const std::filesystem::path &to);

// Removes the item and everything in it, also from folders without write
// permission for their owner (they are ours to remove). Nothing there is
// fine. Throws std::filesystem::filesystem_error.
void removeTree(const std::filesystem::path &path);

// Puts `replacement` at `target` in one step, so that the target never lacks
// an item nor holds a mix of both: whatever was there is removed afterwards,
// once the new item is in its place on disk.
// Without an atomic exchange the old item waits at `asidePath(replacement)`
// while the new one is moved in. Throws std::filesystem::filesystem_error,
// leaving both as they were. The result is the error of removing the
// replaced item, if any.
std::error_code replaceItem(const std::filesystem::path &replacement,
                            const std::filesystem::path &target);
std::filesystem::path asidePath(const std::filesystem::path &replacement);

// Writes out everything pending on the file system that holds the folder,
// so that a record written afterwards never describes what a power loss
// could undo. Throws std::filesystem::filesystem_error.
void syncFileSystemOf(const std::filesystem::path &folder);

// The same below folders already open, so that nothing is looked up again
// by its path: `name` in the folder `folder` (AT_FDCWD: `name` is a path).
// Nothing there is followed when it is a link; `shown` names the item in
// errors. Without one file system for both, a move fails.
void moveItemAt(int folder, const std::string &name, int toFolder, const std::string &toName,
                const std::filesystem::path &shown);
void removeTreeAt(int folder, const std::string &name, const std::filesystem::path &shown);
bool removeEmptyFolderAt(int folder, const std::string &name);
void syncFileSystemAt(int folder, const std::filesystem::path &shown);
// Opens the folder `name` in `folder` for reading, never through a link: a
// descriptor the caller closes, or -1 with errno set.
int openFolderAt(int folder, const std::string &name);
// The names in the folder, "." and ".." left out. Throws
// std::filesystem::filesystem_error.
std::vector<std::string> namesIn(int folder, const std::filesystem::path &shown);
// What is at `name` in the folder: 0 when nothing is, else its st_mode (a
// link's own). Throws when it cannot be told.
unsigned itemModeAt(int folder, const std::string &name, const std::filesystem::path &shown);
// Makes the file `name` in the folder, which must not hold one yet, with
// `bytes` as all of it; every write and the close are checked. Throws
// std::filesystem::filesystem_error.
void writeNewFileAt(int folder, const std::string &name, std::string_view bytes,
                    const std::filesystem::path &shown);

// What a call that the test seam is asked about does.
enum class FileCall { rename, unlink, removeFolder, makeFolder, create, sync, lock };
// For tests: asked before each call that changes the file system or writes
// it out (here, in the containers' places, the claims' lock files and the
// notes beside the backups); an error number it answers makes that call fail
// with it, as a failing disk would. None: no call fails but by itself.
using FileCallFault = std::function<int(FileCall call)>;
void setFileCallFaultForTesting(FileCallFault fault);
// Whether the test seam fails the call about to be made; errno then says how.
bool failsForTesting(FileCall call);

} // namespace corvane

/*
 * Opens one container of a journal entry, the hidden folder beside it and the backup inside that,
 * by walking descriptors down from the devices root, and carries out an import's steps on them.
 * reset moves every item the container's erase rules cover into the backup at the same relative
 * path; removeImported deletes what an import copied or made; putBack merges the backup into the
 * container again; the remove and delete methods clear the hidden and backup folders. The
 * constructor records what it reached in m_parent, m_folder, m_hidden and m_backup, and later
 * methods work through these descriptors, not the paths. Walks remember the first error, carry on,
 * and rethrow it at the end.
 */
#include "tasks/ContainerPlace.h"

#include "core/File.h"
#include "model/Container.h"
#include "platform/files/FileCoordinator.h"
#include "platform/Log.h"
#include "tasks/ItemMoves.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <utility>

namespace corvane {

namespace fs = std::filesystem;

namespace {

Log log()
{
    return Log("archive");
}

// Every failure here surfaces as a filesystem_error carrying the path and errno.
[[noreturn]] void fail(const char *what, const fs::path &path, int error)
{
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// The real folder `name` in `folder`, made when it is not there; throws when
// something else is in its way.
OpenFolderPtr madeFolder(const OpenFolder &folder, const std::string &name)
{
    // child returns null with errno set: ENOENT leads to making the folder, ENOTDIR means a
    // non-folder is in the way and is reported as EEXIST.
    if (auto child = folder.child(name))
        return child;
    if (errno != ENOENT)
        fail("cannot create folder", folder.path() / name, errno == ENOTDIR ? EEXIST : errno);
    // EEXIST is tolerated because a folder made between the check and mkdirat is still wanted;
    // reopening then confirms it is a real folder.
    if ((failsForTesting(FileCall::makeFolder) ||
         ::mkdirat(folder.descriptor(), name.c_str(), 0777) != 0) &&
        errno != EEXIST)
        fail("cannot create folder", folder.path() / name, errno);
    if (auto child = folder.child(name))
        return child;
    fail("cannot create folder", folder.path() / name, errno == ENOTDIR ? EEXIST : errno);
}

// Only the first error is kept; later ones are dropped so the walk can go on.
void remember(std::exception_ptr &first)
{
    if (!first)
        first = std::current_exception();
}

} // namespace

// Flags are ORed, so one blocked or failed item anywhere marks the whole result.
void ContainerPlace::PutBack::add(const PutBack &other)
{
    blocked = blocked || other.blocked;
    failed = failed || other.failed;
}

ContainerPlace::ContainerPlace(Container container, const fs::path &devicesRoot)
    : m_container(std::move(container)), m_name(m_container.folder.filename().native()),
      m_hiddenName(m_container.backup.parent_path().filename().native())
{
    const fs::path folder = m_container.folder.lexically_normal();
    const fs::path root = devicesRoot.lexically_normal();
    // A container not strictly below an absolute root is left unreached with every descriptor
    // empty and no error recorded.
    if (!root.is_absolute() || !isWithin(folder, root) || folder == root)
        return;
    // The devices folder is followed where it leads (it may lie on another
    // disk); nothing below it is.
    Descriptor rootDescriptor(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (rootDescriptor.get() < 0) {
        m_reachError = errno;
        return;
    }
    auto parent = std::make_shared<const OpenFolder>(std::move(rootDescriptor), root);
    // Opens each folder between the root and the container: for root /d and container /d/x/y/C it
    // opens x, then y, then C.
    for (const fs::path &component : folder.parent_path().lexically_relative(root)) {
        if (component == ".")
            continue;
        if (!(parent = parent->child(component.native()))) {
            m_reachError = errno;
            return;
        }
    }
    m_parent = parent;
    m_folder = m_parent->child(m_name);
    // True also when something is there but could not be opened as a folder; then its errno is
    // kept, and madeContainer refuses to replace it.
    m_folderThere = m_folder || errno != ENOENT;
    if (!m_folder && m_folderThere)
        m_reachError = errno;
    m_hidden = m_parent->child(m_hiddenName);
    // Unlike the container, a hidden folder that cannot be opened records no error, and the backup
    // is looked for only inside an opened one.
    m_hiddenThere = m_hidden || errno != ENOENT;
    if (m_hidden)
        m_backup = m_hidden->child(m_container.backup.filename().native());
}

std::vector<ContainerPlace> ContainerPlace::openAll(const TaskJournal::Entry &entry,
                                                    const fs::path &devicesRoot)
{
    std::vector<ContainerPlace> places;
    for (const auto &container : entry.containers)
        places.emplace_back(container, devicesRoot);
    return places;
}

bool ContainerPlace::hasEnded() const
{
    // False when the hidden folder was not reached.
    return m_hidden && TaskJournal::hasEnded(m_hidden->descriptor());
}

bool ContainerPlace::backupIsEmpty() const
{
    // No backup counts as empty, but one that cannot be listed does not, so it is never treated as
    // empty by mistake.
    try {
        return !m_backup || namesIn(m_backup->descriptor(), m_backup->path()).empty();
    } catch (const fs::filesystem_error &) {
        return false;
    }
}

namespace {

// Whether anything in `from` is not a folder also in `to` (none: the
// container is not there), at any depth.
bool holdsMore(const OpenFolder &from, const OpenFolder *to)
{
    // Items that vanished are skipped; a folder present on both sides is compared inside. From a/f
    // against a/ without f gives true; matching empty folder trees give false.
    for (const std::string &name : namesIn(from.descriptor(), from.path())) {
        const unsigned mode = itemModeAt(from.descriptor(), name, from.path() / name);
        if (mode == 0)
            continue;
        if (!S_ISDIR(mode) || !to)
            return true;
        const unsigned there = itemModeAt(to->descriptor(), name, to->path() / name);
        if (!S_ISDIR(there))
            return true;
        const auto fromInside = from.child(name);
        const auto toInside = to->child(name);
        if (!fromInside || !toInside || holdsMore(*fromInside, toInside.get()))
            return true;
    }
    return false;
}

} // namespace

bool ContainerPlace::backupHoldsData() const
{
    try {
        // An error while comparing counts as holding data, so nothing is dropped on doubt.
        return m_backup && holdsMore(*m_backup, m_folder.get());
    } catch (const fs::filesystem_error &) {
        return true;
    }
}

void ContainerPlace::makeFolders()
{
    // Reset because the backup may now be a different folder, whose cached subfolders no longer
    // apply.
    if (!m_parent)
        fail("cannot reach the folder of", m_container.folder, ELOOP);
    m_hidden = madeFolder(*m_parent, m_hiddenName);
    m_hiddenThere = true;
    m_backup = madeFolder(*m_hidden, m_container.backup.filename().native());
    m_backupFolders.clear();
}

const OpenFolderPtr &ContainerPlace::madeContainer()
{
    if (!m_folder) {
        // Refused when the parent was not reached or something unopenable stands in the
        // container's place.
        if (!m_parent || m_folderThere)
            fail("cannot reach the folder", m_container.folder, ELOOP);
        // Made here or not at all: a folder put in its place since it was
        // found missing was never emptied, and is not the import's to fill.
        if (failsForTesting(FileCall::makeFolder) ||
            ::mkdirat(m_parent->descriptor(), m_name.c_str(), 0777) != 0)
            fail("cannot create folder", m_container.folder, errno);
        m_folder = m_parent->child(m_name);
        if (!m_folder)
            fail("cannot create folder", m_container.folder, errno == ENOTDIR ? EEXIST : errno);
        m_folderThere = true;
    }
    return m_folder;
}

// Walks the container with display paths like "Library/Caches/", folders ending in "/". An item
// the erase rules cover is passed to act and not entered; other folders are entered. In the data
// container only the erased top-level names are considered at the top.
template <class Act>
void ContainerPlace::forEachErased(const OpenFolderPtr &folder, const QString &relative,
                                   const fs::path &native, const Act &act,
                                   std::exception_ptr &firstError) const
{
    std::vector<std::string> names;
    try {
        names = namesIn(folder->descriptor(), folder->path());
    } catch (const fs::filesystem_error &) {
        return remember(firstError);
    }
    const bool top = relative.isEmpty();
    const bool data = m_container.identifier == corvane::Container::dataContainerIdentifier;
    for (const std::string &name : names) {
        try {
            const unsigned mode = itemModeAt(folder->descriptor(), name, folder->path() / name);
            if (mode == 0)
                continue;
            const bool isFolder = S_ISDIR(mode);
            const QString shown = displayPath(name);
            // The erase takes nothing beside the top-level folders it empties.
            if (top && data && !corvane::Container::erasedTopLevelNames().contains(shown))
                continue;
            const QString path = relative + shown + (isFolder ? "/" : "");
            if (corvane::Container::erases(m_container.identifier, path)) {
                act(*folder, name, native / name);
            } else if (isFolder) {
                const auto inside = folder->child(name);
                if (!inside)
                    fail("cannot open folder", folder->path() / name, errno);
                forEachErased(inside, path, native / name, act, firstError);
            }
        } catch (const std::exception &) {
            remember(firstError);
        }
    }
}

// Finds or makes the backup folder at a relative path, making parents first: "Library/Caches"
// makes Library, then Caches. Made folders are cached until makeFolders runs again.
OpenFolderPtr ContainerPlace::backupFolder(const fs::path &relative)
{
    if (relative.empty())
        return m_backup;
    for (const auto &[path, folder] : m_backupFolders)
        if (path == relative)
            return folder;
    auto folder = madeFolder(*backupFolder(relative.parent_path()), relative.filename().native());
    m_backupFolders.emplace_back(relative, folder);
    return folder;
}

void ContainerPlace::reset()
{
    // Without an opened container there is nothing to set aside.
    if (!m_folder)
        return;
    if (!m_backup)
        fail("cannot reach the backup", m_container.backup, ENOENT);
    auto &coordinator = FileCoordinator::shared(FileCoordinators::container);
    std::exception_ptr firstError;
    forEachErased(
        m_folder, {}, {},
        [&](const OpenFolder &folder, const std::string &name, const fs::path &relative) {
            OpenFolderPtr target;
            try {
                // Made per item, so only folders that receive an item appear in the backup.
                target = backupFolder(relative.parent_path());
            } catch (const fs::filesystem_error &error) {
                // Named as the item that could not be set aside.
                throw fs::filesystem_error("cannot set aside", m_container.folder / relative,
                                           error.code());
            }
            // Each move goes through the container coordinator, under the item's own path.
            coordinator.coordinateWritingPath(displayPath(m_container.folder / relative), [&] {
                moveItemAt(folder.descriptor(), name, target->descriptor(), name,
                           m_container.folder / relative);
            });
        },
        firstError);
    if (firstError)
        std::rethrow_exception(firstError);
}

void ContainerPlace::removeImported(const std::vector<fs::path> &created)
{
    std::exception_ptr firstError;
    // First removes everything the erase rules cover, which after reset is what the import copied
    // in.
    if (m_folder)
        forEachErased(
            m_folder, {}, {},
            [&](const OpenFolder &folder, const std::string &name, const fs::path &relative) {
                removeTreeAt(folder.descriptor(), name, m_container.folder / relative);
                log().info("Removed what the import had copied in: %{public}@",
                           displayPath(m_container.folder / relative));
            },
            firstError);
    // Then the paths the import made, newest first, so an item goes before the folder holding it.
    for (auto path = created.rbegin(); path != created.rend(); ++path) {
        if (!isWithin(*path, m_container.folder))
            continue;
        const fs::path relative = path->lexically_normal().lexically_relative(m_container.folder);
        // What took the place of a container that was missing when it was
        // opened is not what the import made.
        if (relative == "." && !m_folderThere)
            continue;
        try {
            // The container itself, when the import made it.
            OpenFolderPtr folder = m_parent;
            std::string name = m_name;
            if (relative != ".") {
                folder = m_folder;
                // A component that cannot be opened leaves folder empty, and the item is skipped.
                for (const fs::path &component : relative.parent_path())
                    if (folder)
                        folder = folder->child(component.native());
                name = relative.filename().native();
            }
            // What lies beyond a link, or is gone, is not the import's.
            if (!folder || itemModeAt(folder->descriptor(), name, *path) == 0)
                continue;
            removeTreeAt(folder->descriptor(), name, *path);
            log().info("Removed what the import had made: %{public}@", displayPath(*path));
            // The removed container is forgotten, so later steps treat it as missing.
            if (relative == ".") {
                m_folder.reset();
                m_folderThere = false;
            }
        } catch (const std::exception &) {
            remember(firstError);
        }
    }
    if (firstError)
        std::rethrow_exception(firstError);
}

// Missing items are moved back whole; folders on both sides are merged, and the emptied source
// folder is removed. Anything else in the way marks the result blocked and leaves the item in the
// backup.
ContainerPlace::PutBack ContainerPlace::putBack(const OpenFolderPtr &from,
                                                const OpenFolderPtr &to) const
{
    PutBack result;
    for (const std::string &name : namesIn(from->descriptor(), from->path())) {
        const fs::path target = to->path() / name;
        try {
            const unsigned there = itemModeAt(to->descriptor(), name, target);
            if (there == 0) {
                moveItemAt(from->descriptor(), name, to->descriptor(), name, target);
                log().info("Put back %{public}@", displayPath(target));
                continue;
            }
            const auto fromInside = S_ISDIR(there) ? from->child(name) : nullptr;
            const auto toInside = fromInside ? to->child(name) : nullptr;
            if (!toInside) {
                log().error("Cannot put back %{public}@: something else is there",
                            displayPath(target));
                result.blocked = true;
                continue;
            }
            const PutBack inside = putBack(fromInside, toInside);
            result.add(inside);
            if (!inside.blocked && !inside.failed &&
                !removeEmptyFolderAt(from->descriptor(), name)) {
                log().error("Cannot remove %{public}@", displayPath(from->path() / name));
                result.failed = true;
            }
        } catch (const std::exception &error) {
            log().error("Cannot put back %{public}@: %{public}@", displayPath(target),
                        QString::fromLocal8Bit(error.what()));
            result.failed = true;
        }
    }
    return result;
}

ContainerPlace::PutBack ContainerPlace::putBack()
{
    if (!m_backup)
        return {};
    PutBack result;
    try {
        // A missing container is made here, but only when the backup has something to put back.
        if (!backupIsEmpty())
            result = putBack(m_backup, m_folder ? m_folder : madeContainer());
    } catch (const std::exception &error) {
        log().error("Cannot put back %{public}@: %{public}@", displayPath(m_container.folder),
                    QString::fromLocal8Bit(error.what()));
        result.failed = true;
    }
    // The backup is removed only when everything went back, so items left behind are never lost.
    if (!result.blocked && !result.failed && !removeEmptyBackup()) {
        log().error("Cannot remove %{public}@", displayPath(m_container.backup));
        result.failed = true;
    }
    return result;
}

void ContainerPlace::deleteBackup()
{
    if (!m_hidden)
        return;
    const std::string name = m_container.backup.filename().native();
    // Nothing to do when the backup is already gone.
    if (itemModeAt(m_hidden->descriptor(), name, m_container.backup) == 0)
        return;
    removeTreeAt(m_hidden->descriptor(), name, m_container.backup);
    m_backup.reset();
    log().info("Deleted the data the import replaced: %{public}@", displayPath(m_container.backup));
}

bool ContainerPlace::removeEmptyBackup()
{
    // Gives true when there is no hidden folder or the backup was removed, false when removal
    // failed, for instance because it is not empty.
    if (!m_hidden ||
        !removeEmptyFolderAt(m_hidden->descriptor(), m_container.backup.filename().native()))
        return !m_hidden;
    m_backup.reset();
    return true;
}

bool ContainerPlace::removeHidden()
{
    if (!m_hidden)
        return true;
    // An emptied hidden folder is removed. One still holding items is kept on purpose and counts
    // as success; one that is empty or cannot be listed and still cannot be removed is a failure.
    if (removeEmptyFolderAt(m_parent->descriptor(), m_hiddenName)) {
        m_hidden.reset();
        m_backup.reset();
        return true;
    }
    try {
        if (!namesIn(m_hidden->descriptor(), m_hidden->path()).empty())
            return true;
    } catch (const fs::filesystem_error &) {
    }
    log().error("Cannot remove %{public}@", displayPath(m_container.backup.parent_path()));
    return false;
}

void ContainerPlace::sync(std::vector<dev_t> *synced) const
{
    // Falls back to the parent when the container is gone, so its removal is flushed too.
    const auto &folder = m_folder ? m_folder : m_parent;
    if (!folder)
        return;
    struct stat info {};
    const bool known = synced && ::fstat(folder->descriptor(), &info) == 0;
    // With a list, each device is flushed once, so several containers on one disk cost one sync.
    if (known && std::find(synced->begin(), synced->end(), info.st_dev) != synced->end())
        return;
    syncFileSystemAt(folder->descriptor(), folder->path());
    if (known)
        synced->push_back(info.st_dev);
}

} // namespace corvane

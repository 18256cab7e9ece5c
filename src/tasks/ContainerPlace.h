#pragma once

#include "tasks/OpenFolder.h"
#include "tasks/TaskJournal.h"

#include <QString>

#include <sys/types.h>

#include <exception>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace corvane {

// One container of an import, with the task's hidden folder beside it and
// the backup in that, each opened once, where it is checked, and worked on
// through that descriptor to the end: whatever later takes the place of one
// of them by its path (a link to a folder elsewhere) is never touched. The
// container's folder is reached from the devices folder through real folders
// only (links in the devices folder's own path are followed), and the hidden
// folder and the backup are real folders in the container's parent.
//
// What an import's reset removes is what an erase of the container removes
// (Container::erases); the reset moves it into the backup at the same
// relative path, and an undo removes the same from the container before it
// puts the backup back. Every step that fails throws
// std::filesystem::filesystem_error, but for those that say how they went.
class ContainerPlace {
public:
    using Container = TaskJournal::Entry::Container;

    // How putting the backup back went.
    struct PutBack {
        // Something the import did not make stands where an item goes: that
        // item cannot go back.
        bool blocked = false;
        // A move or a removal failed: a later run may still manage it.
        bool failed = false;

        void add(const PutBack &other);
    };

    // Opens what is there of the container's place; nothing is made.
    ContainerPlace(Container container, const std::filesystem::path &devicesRoot);
    // The places of each container of the entry.
    static std::vector<ContainerPlace> openAll(const TaskJournal::Entry &entry,
                                               const std::filesystem::path &devicesRoot);

    const Container &container() const { return m_container; }
    // The container is a real folder, or nothing yet, reached through real
    // folders from the devices folder.
    bool folderIsOurs() const { return m_parent && (m_folder || !m_folderThere); }
    // Why the container could not be reached when it is not ours: ELOOP or
    // ENOTDIR where a link or a file stands in the way, else what the disk
    // said (a folder that may not be searched, a failing disk); 0 where it
    // lies outside the devices folder.
    int reachError() const { return m_reachError; }
    bool hiddenIsOurs() const { return bool(m_hidden); }
    bool backupIsOurs() const { return bool(m_backup); }
    // Whether anything is at the hidden folder's place, ours or not.
    bool hiddenIsThere() const { return m_hiddenThere; }
    // Whether the task noted in its hidden folder that it ended.
    bool hasEnded() const;
    bool backupIsEmpty() const;
    // Whether the backup holds any of the user's data: anything but a
    // folder, or a folder the container lacks. Folders that a put-back
    // emptied are none. True when it cannot be told.
    bool backupHoldsData() const;
    // The container, for the copies into it; none when it is not there.
    const OpenFolderPtr &folder() const { return m_folder; }
    const OpenFolderPtr &hidden() const { return m_hidden; }

    // Makes the hidden folder and the backup in it, each a real folder.
    void makeFolders();
    // The container, made when it is not there yet, for an import to copy
    // into.
    const OpenFolderPtr &madeContainer();
    // Moves what an erase of the container removes into the backup. Every
    // item is tried; the first failure is thrown.
    void reset();
    // Removes from the container what an erase removes, then the items
    // `created` (paths in any of an entry's containers, the newest last)
    // that lie in it; the container itself when it is one of them. Every item
    // is tried; the first failure is thrown.
    void removeImported(const std::vector<std::filesystem::path> &created);
    // Moves what the backup holds back into the container, into folders
    // that are on both sides; the backup goes once all of it is back.
    PutBack putBack();
    // Deletes the backup and what it holds.
    void deleteBackup();
    // Removes the backup when nothing is in it; false when it stays.
    bool removeEmptyBackup();
    // Removes the hidden folder once nothing is left in it; false when it
    // stays empty, so that the entry stays to name it.
    bool removeHidden();
    // Writes out the container's file system, so that a record written
    // afterwards never describes what a power loss could undo. With
    // `synced`, a file system it names is not written out again, and the
    // one written out is added to it.
    void sync(std::vector<dev_t> *synced = nullptr) const;

private:
    // Calls `act(folder, name, relative)` for each item below `folder` (at
    // `relative`, as the erase's rule spells it and as its bytes are) that
    // the erase removes, not going into it; goes into every real folder it
    // keeps. What fails is passed over, the first failure kept.
    template <class Act>
    void forEachErased(const OpenFolderPtr &folder, const QString &relative,
                       const std::filesystem::path &native, const Act &act,
                       std::exception_ptr &firstError) const;
    PutBack putBack(const OpenFolderPtr &from, const OpenFolderPtr &to) const;
    // The folder at `relative` in the backup, made when missing.
    OpenFolderPtr backupFolder(const std::filesystem::path &relative);

    Container m_container;
    std::string m_name;
    std::string m_hiddenName;
    OpenFolderPtr m_parent;
    OpenFolderPtr m_folder;
    bool m_folderThere = false;
    int m_reachError = 0;
    OpenFolderPtr m_hidden;
    bool m_hiddenThere = false;
    OpenFolderPtr m_backup;
    // Folders of the backup made or opened by the reset, by relative path.
    std::vector<std::pair<std::filesystem::path, OpenFolderPtr>> m_backupFolders;
};

using ContainerPlaces = std::vector<ContainerPlace>;

} // namespace corvane

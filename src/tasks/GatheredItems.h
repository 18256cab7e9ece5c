#pragma once

#include "tasks/OpenFolder.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// What the gathering of an archive task found below the folders it opened:
// each entry as the folder it lies in and its name, in the order of the walk
// (a folder before what it holds, the entries of one folder together). No
// entry carries a path: it is reached again from the folder opened at the
// start, through the folders on its way, each opened without following a
// link and checked to be the folder that was listed. Texts for people are
// made only when asked for.
class GatheredItems {
public:
    using Index = std::uint32_t;
    static constexpr Index none = ~Index(0);
    enum class Kind : std::uint8_t { folder, file, link, special };

    // A folder opened once, whose entries are gathered: a container, or one
    // of the container folders of an archive.
    struct Root {
        OpenFolderPtr folder;
        // "AppData", or the group's identifier.
        QString containerIdentifier;
    };
    struct Entry {
        // Where its name begins in the names, which end it with a NUL.
        std::size_t nameOffset = 0;
        // The folder entry it lies in; none when it lies in its root.
        Index parent = none;
        Index root = 0;
        // A folder's place among the identities; none for the other kinds.
        Index folder = none;
        Kind kind = Kind::file;
    };

    // The names no archive holds, at any depth: what the file viewer and
    // the container manager keep beside an app's files.
    static bool isSkipped(std::string_view name);

    Index addRoot(OpenFolderPtr folder, QString containerIdentifier);
    const std::vector<Root> &roots() const { return m_roots; }

    Index size() const { return Index(m_entries.size()); }
    bool empty() const { return m_entries.empty(); }
    const Entry &operator[](Index index) const { return m_entries[index]; }
    const Root &rootOf(Index index) const { return m_roots[m_entries[index].root]; }
    // The entry's name as the file system spells it.
    const char *name(Index index) const { return m_names.data() + m_entries[index].nameOffset; }

    // The names from the root down to the entry.
    std::vector<std::string> components(Index index) const;
    // The same joined: "Documents/a.txt".
    std::string relativePath(Index index) const;
    // The same for people (names that are not UTF-8 get replacement
    // characters); a folder's ends in "/".
    QString shownPath(Index index) const;
    // Where the entry was when its root was opened, for logs.
    std::filesystem::path path(Index index) const;

    // Adds the entries below the root, folder by folder, each listed through
    // the folder that holds it; a folder that is a link is an entry, never
    // followed. At the root's top, only the names `topLevelNames` when there
    // are any. After each entry added, `accepted` tells whether to go on;
    // `listed` is called after each folder listed. An entry that is gone
    // before it can be looked at is left out: it was never there to gather;
    // a folder gone before it can be listed is left for its copy to find.
    // Throws std::filesystem::filesystem_error when a folder cannot be
    // listed or an entry cannot be looked at.
    void gather(Index root, std::span<const std::string_view> topLevelNames,
                const std::function<bool()> &accepted, const std::function<void()> &listed = {});

    // The folders that entries lie in, opened again from their root through
    // the names on the way. Keeps the way to the last one open, so that the
    // entries of one folder, and the folders below it, cost no walk; keeps a
    // few dozen open at most, however deep the tree.
    class Folders {
    public:
        // The folder entry `folder` (none: the root itself); nothing when it
        // or a folder on its way is gone, is no folder any more, or is
        // another folder than the one listed. Throws
        // std::filesystem::filesystem_error when one cannot be opened for
        // another reason.
        OpenFolderPtr open(const GatheredItems &items, Index root, Index folder);
        void clear();

    private:
        struct Level {
            Index entry;
            OpenFolderPtr folder;
        };
        Index m_root = none;
        // From the root's top down to the last folder opened; those high
        // above it may be closed.
        std::vector<Level> m_levels;
        std::vector<Index> m_way;
    };

private:
    // What tells a folder from one put in its place: the inode number alone
    // does not, as a file system hands a freed one out again; with the birth
    // time, where the file system keeps one, it does.
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t bornSeconds = 0;
        std::uint32_t bornNanoseconds = 0;

        friend bool operator==(const Identity &, const Identity &) = default;
    };
    // Throws std::filesystem::filesystem_error when it cannot be read.
    static Identity identityOf(const OpenFolder &folder);

    Index add(Index root, Index parent, std::string_view name, Kind kind);
    // Adds the entries of one folder; false once `accepted` says to stop.
    bool list(const OpenFolder &folder, Index root, Index parent,
              std::span<const std::string_view> only, const std::function<bool()> &accepted);
    // The folder entry in `parent`, or nothing as Folders::open() says.
    OpenFolderPtr openChild(const OpenFolder &parent, Index entry) const;

    std::vector<Root> m_roots;
    std::vector<Entry> m_entries;
    std::string m_names;
    // Of each folder once listed; none yet: zero.
    std::vector<Identity> m_identities;
};

} // namespace corvane

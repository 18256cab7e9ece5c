/*
 * Walks the folders of one or more roots depth first, through descriptors, and records each item
 * found as an entry. An entry holds its parent's index, its root, its kind and an offset into one
 * shared buffer of NUL-ended names; each folder entry also gets a slot for its identity. gather
 * lists one folder at a time and queues the child folders, and Folders reopens each queued folder
 * by name from the deepest still-open folder on its way. A folder's identity is noted when gather
 * first opens it, and a later reopen must match it. Paths are rebuilt on demand by following
 * parent links up to none.
 */
#include "tasks/GatheredItems.h"

#include "core/File.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Open at once on the way to a folder: enough for the depth of any usual
// tree, few beside the process's limit.
constexpr size_t kMaxOpenLevels = 32;

// Every failure of the disk leaves the gathering as a filesystem_error with the errno and the path
// concerned.
[[noreturn]] void fail(const char *what, const fs::path &path, int error)
{
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Kinds other than folder, regular file and link, such as sockets or devices, count as special.
GatheredItems::Kind kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return GatheredItems::Kind::folder;
    if (S_ISREG(mode))
        return GatheredItems::Kind::file;
    if (S_ISLNK(mode))
        return GatheredItems::Kind::link;
    return GatheredItems::Kind::special;
}

} // namespace

bool GatheredItems::isSkipped(std::string_view name)
{
    // Matched by name alone, at any depth, so these files are never listed.
    return name == ".DS_Store" || name == ".com.apple.mobile_container_manager.metadata.plist";
}

GatheredItems::Index GatheredItems::addRoot(OpenFolderPtr folder, QString containerIdentifier)
{
    m_roots.push_back({std::move(folder), std::move(containerIdentifier)});
    return Index(m_roots.size() - 1);
}

GatheredItems::Index GatheredItems::add(Index root, Index parent, std::string_view name, Kind kind)
{
    // Counts stop one short of none, so that no entry or identity index can equal the none
    // sentinel.
    if (m_entries.size() >= none - 1 || m_identities.size() >= none - 1)
        fail("too many entries", m_roots[root].folder->path(), EOVERFLOW);
    Entry entry;
    // Names are kept NUL-ended in one buffer, so name() can hand a C string to openat without a
    // copy.
    entry.nameOffset = m_names.size();
    entry.parent = parent;
    entry.root = root;
    entry.kind = kind;
    if (kind == Kind::folder) {
        entry.folder = Index(m_identities.size());
        m_identities.emplace_back();
    }
    m_names.append(name);
    m_names.push_back('\0');
    m_entries.push_back(entry);
    return Index(m_entries.size() - 1);
}

std::vector<std::string> GatheredItems::components(Index index) const
{
    std::vector<std::string> names;
    for (Index at = index; at != none; at = m_entries[at].parent)
        names.emplace_back(name(at));
    std::reverse(names.begin(), names.end());
    return names;
}

std::string GatheredItems::relativePath(Index index) const
{
    std::string path;
    // Joins with '/' only between components: {"Library", "Caches"} gives "Library/Caches", and a
    // single component has no slash.
    for (const std::string &component : components(index))
        (path.empty() ? path : path += '/') += component;
    return path;
}

QString GatheredItems::shownPath(Index index) const
{
    QString shown = displayPath(relativePath(index));
    if (m_entries[index].kind == Kind::folder)
        shown += '/';
    return shown;
}

fs::path GatheredItems::path(Index index) const
{
    return rootOf(index).folder->path() / relativePath(index);
}

void GatheredItems::gather(Index root, std::span<const std::string_view> topLevelNames,
                           const std::function<bool()> &accepted,
                           const std::function<void()> &listed)
{
    Folders folders;
    // Depth first, so that at most the way down to one folder is open.
    std::vector<Index> pending{none};
    while (!pending.empty()) {
        const Index folder = pending.back();
        pending.pop_back();
        const OpenFolderPtr open = folders.open(*this, root, folder);
        if (!open)
            continue;
        if (folder != none)
            m_identities[m_entries[folder].folder] = identityOf(*open);
        const Index first = size();
        const bool more =
            list(*open, root, folder,
                 folder == none ? topLevelNames : std::span<const std::string_view>(), accepted);
        // The callback refused more entries: the walk ends at once, leaving what was added so far.
        if (!more)
            return;
        if (listed)
            listed();
        // Pushed newest first, so the folder listed first is popped and walked first.
        for (Index entry = size(); entry-- > first;)
            if (m_entries[entry].kind == Kind::folder)
                pending.push_back(entry);
    }
}

bool GatheredItems::list(const OpenFolder &folder, Index root, Index parent,
                         std::span<const std::string_view> only,
                         const std::function<bool()> &accepted)
{
    // The stream takes a descriptor of its own, so that the folder's stays
    // open and its reading position untouched.
    const int listing = ::openat(folder.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // On success fdopendir owns `listing` and closedir closes it; on failure the descriptor is
    // closed here.
    DIR *opened = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!opened) {
        const int error = errno;
        if (listing >= 0)
            ::close(listing);
        fail("cannot list", folder.path(), error);
    }
    const std::unique_ptr<DIR, int (*)(DIR *)> stream(opened, ::closedir);
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        errno = 0;
        const dirent *found = ::readdir(stream.get());
        if (!found) {
            if (errno != 0)
                fail("cannot list", folder.path(), errno);
            return true;
        }
        const std::string_view name = found->d_name;
        if (name == "." || name == ".." || isSkipped(name) ||
            (!only.empty() && std::find(only.begin(), only.end(), name) == only.end()))
            continue;
        Kind kind = Kind::special;
        switch (found->d_type) {
        case DT_DIR: kind = Kind::folder; break;
        case DT_REG: kind = Kind::file; break;
        case DT_LNK: kind = Kind::link; break;
        case DT_UNKNOWN: {
            // File systems that do not say in the listing.
            struct stat info {};
            // Not following links, so a link is recorded as a link, not as what it points to.
            if (::fstatat(folder.descriptor(), found->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                // The item vanished between listing and reading, so it is passed over.
                if (errno == ENOENT)
                    continue;
                fail("cannot read attributes", folder.path() / found->d_name, errno);
            }
            kind = kindOf(info.st_mode);
            break;
        }
        // Other types are left special.
        default: break;
        }
        add(root, parent, name, kind);
        if (accepted && !accepted())
            return false;
    }
}

OpenFolderPtr GatheredItems::openChild(const OpenFolder &parent, Index entry) const
{
    const char *const childName = name(entry);
    Descriptor descriptor(
        ::openat(parent.descriptor(), childName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (descriptor.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
            return nullptr;
        fail("cannot open folder", parent.path() / childName, errno);
    }
    auto child =
        std::make_shared<const OpenFolder>(std::move(descriptor), parent.path() / childName);
    // An inode of 0 means no identity has been noted yet. A mismatch means another folder has
    // taken the name, and it is skipped.
    if (const Identity &listed = m_identities[m_entries[entry].folder];
        listed.inode != 0 && identityOf(*child) != listed)
        return nullptr;
    return child;
}

GatheredItems::Identity GatheredItems::identityOf(const OpenFolder &folder)
{
    struct statx info {};
    // AT_EMPTY_PATH reads the open descriptor itself, not a path. Birth time is taken only where
    // the file system reports it; otherwise those fields keep their defaults.
    if (::statx(folder.descriptor(), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW,
                STATX_INO | STATX_BTIME, &info) != 0)
        fail("cannot read attributes", folder.path(), errno);
    Identity identity{makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino};
    if (info.stx_mask & STATX_BTIME) {
        identity.bornSeconds = info.stx_btime.tv_sec;
        identity.bornNanoseconds = info.stx_btime.tv_nsec;
    }
    return identity;
}

OpenFolderPtr GatheredItems::Folders::open(const GatheredItems &items, Index root, Index folder)
{
    // Levels belong to one root and are dropped when another root is walked.
    if (root != m_root) {
        m_levels.clear();
        m_root = root;
    }
    const OpenFolderPtr &top = items.m_roots[root].folder;
    if (folder == none)
        return top;
    // Re-asking for the folder opened last costs no system call.
    if (!m_levels.empty() && m_levels.back().entry == folder && m_levels.back().folder)
        return m_levels.back().folder;

    m_way.clear();
    for (Index at = folder; at != none; at = items.m_entries[at].parent)
        m_way.push_back(at);
    std::reverse(m_way.begin(), m_way.end());
    size_t kept = 0;
    // Keeps the shared start of the old and new ways: with levels [A, B, C] and a way of [A, B,
    // D], two levels are kept.
    while (kept < m_levels.size() && kept < m_way.size() && m_levels[kept].entry == m_way[kept])
        ++kept;
    m_levels.resize(kept);
    // From the deepest folder on the way that is still open.
    size_t from = kept;
    // Levels whose descriptors the cap released stay in the list with no folder, so the reopening
    // starts at the deepest one still open.
    while (from > 0 && !m_levels[from - 1].folder)
        --from;
    OpenFolderPtr at = from == 0 ? top : m_levels[from - 1].folder;
    for (size_t level = from; level < m_way.size(); ++level) {
        at = items.openChild(*at, m_way[level]);
        if (!at) {
            // Only the levels opened before the failure remain.
            m_levels.resize(level);
            return nullptr;
        }
        if (level < m_levels.size())
            m_levels[level].folder = at;
        else
            m_levels.push_back({m_way[level], at});
    }
    // Descriptors are released from the shallowest level down until at most kMaxOpenLevels are
    // open: with 34 open, the first two non-null levels are closed. The deepest levels stay open.
    size_t open = size_t(std::count_if(m_levels.begin(), m_levels.end(),
                                       [](const Level &level) { return bool(level.folder); }));
    for (Level &level : m_levels) {
        if (open <= kMaxOpenLevels)
            break;
        if (level.folder) {
            level.folder.reset();
            --open;
        }
    }
    return at;
}

void GatheredItems::Folders::clear()
{
    m_levels.clear();
    // Resetting the root makes the next open start from the root's own folder.
    m_root = none;
}

} // namespace corvane

/*
 * Keeps an in-process registry of the folders that tasks hold and, beside it, an exclusive flock
 * on one lock file per folder so other running copies of the program keep off them too. claim
 * resolves the folders, refuses when any overlaps a registry entry, then locks each folder and
 * records an entry whose id the returned Claim carries; the Claim closes its locks and erases its
 * entry when destroyed. retain turns a live claim into a waiting entry that keeps its locks until
 * the shared State dies, and hold records such an entry directly. The registry owns State, claims
 * see it weakly, and one mutex guards it.
 */
#include "tasks/ContainerClaims.h"

#include "core/File.h"
#include "platform/Log.h"
#include "platform/files/RegularFile.h"
#include "platform/files/SystemPaths.h"
#include "tasks/ItemMoves.h"

#include <QCryptographicHash>
#include <QDir>

#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

namespace corvane {

namespace fs = std::filesystem;

// Shared by the registry and, weakly, its claims, so a Claim that outlives the registry finds
// nothing to erase.
struct ContainerClaims::Claim::State {
    struct Entry {
        std::uint64_t id;
        std::vector<fs::path> folders;
        QString activity;
        // Retained: held for the rest of the run, with its locks.
        bool waiting = false;
        // Empty for entries made by claim, whose descriptors the Claim owns; filled by retain or
        // hold, and closed by ~State.
        std::vector<int> locks;
    };

    ~State()
    {
        for (const Entry &entry : entries)
            for (int lock : entry.locks)
                ::close(lock);
    }

    mutable std::mutex mutex;
    // Starts at 1 because an id of 0 marks a Claim that owns no entry (moved from, released or
    // retained).
    std::uint64_t nextID = 1;
    std::vector<Entry> entries;
};

namespace {

// One path inside the other, in either direction, is a clash: /a and /a/b overlap.
bool overlap(const fs::path &a, const fs::path &b)
{
    return isWithin(a, b) || isWithin(b, a);
}

void closeAll(const std::vector<int> &locks)
{
    for (int lock : locks)
        ::close(lock);
}

// Locks the folder for this claim: a descriptor holding the lock, -1 when
// another program holds it, -2 (logged) when there is no lock file to take.
int lockOne(const QString &lockFolder, const fs::path &folder)
{
    // The lock file is named after a SHA-256 of the resolved path, cut from 64 to 40 hex
    // characters, so any path gives a short fixed-length name that every copy of the program
    // derives alike.
    const QByteArray name = QCryptographicHash::hash(QByteArray::fromStdString(folder.native()),
                                                     QCryptographicHash::Sha256)
                                .toHex()
                                .left(40);
    const QString path = lockFolder + '/' + QString::fromLatin1(name) + ".lock";
    const bool folderMade = !failsForTesting(FileCall::makeFolder) && QDir().mkpath(lockFolder);
    const int descriptor =
        folderMade && !failsForTesting(FileCall::lock) ? RegularFile::openLock(path) : -1;
    if (descriptor < 0) {
        Log("archive").error("Cannot open the lock file %{public}@ of %{public}@: %{public}@", path,
                             displayPath(folder), QString::fromLocal8Bit(std::strerror(errno)));
        return -2;
    }
    // LOCK_NB makes a lock held elsewhere fail at once instead of waiting; the descriptor is
    // closed so a refused lock leaks nothing.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0)
        return descriptor;
    ::close(descriptor);
    return -1;
}

} // namespace

ContainerClaims::Claim::Claim(std::weak_ptr<State> state, std::uint64_t id, std::vector<int> locks)
    : m_state(std::move(state)), m_id(id), m_locks(std::move(locks))
{
}

// The moved-from claim is left with id 0 and no locks, so its destructor does nothing.
ContainerClaims::Claim::Claim(Claim &&other) noexcept
    : m_state(std::move(other.m_state)), m_id(std::exchange(other.m_id, 0)),
      m_locks(std::exchange(other.m_locks, {}))
{
}

ContainerClaims::Claim::~Claim()
{
    release();
}

void ContainerClaims::Claim::release()
{
    // Unlocked first: once the registry lets the folder go, it is free for all.
    closeAll(std::exchange(m_locks, {}));
    const auto state = m_state.lock();
    // With the registry gone or no entry owned, closing the locks is all there is to do.
    if (!state || m_id == 0)
        return;
    std::lock_guard lock(state->mutex);
    std::erase_if(state->entries, [&](const State::Entry &entry) { return entry.id == m_id; });
    m_id = 0;
}

// An empty lockFolder selects the state folder, looked up anew on each claim.
ContainerClaims::ContainerClaims(QString lockFolder)
    : m_lockFolder(std::move(lockFolder)), m_state(std::make_shared<Claim::State>())
{
}

ContainerClaims::ContainerClaims() : ContainerClaims(QString())
{
}

ContainerClaims::~ContainerClaims() = default;

QString ContainerClaims::lockFolder() const
{
    return m_lockFolder.isEmpty() ? SystemPaths::current().stateDir + "/locks" : m_lockFolder;
}

std::variant<ContainerClaims::Claim, ContainerClaims::Refusal>
ContainerClaims::claim(const std::vector<fs::path> &folders, const QString &activity)
{
    // Resolving looks at the disk: done before the lock is taken.
    std::vector<fs::path> wanted = resolved(folders);
    const QString locks = lockFolder();

    std::lock_guard lock(m_state->mutex);
    // Any overlap with a held folder refuses the whole request; a retained or held entry is
    // reported as waiting, others as running with their activity.
    for (const auto &entry : m_state->entries)
        for (const fs::path &held : entry.folders)
            if (std::any_of(wanted.begin(), wanted.end(),
                            [&](const fs::path &folder) { return overlap(folder, held); }))
                return Refusal{entry.waiting ? Refusal::Reason::waiting : Refusal::Reason::running,
                               entry.activity};
    // Taken while the registry is locked, so that two tasks of this program
    // never see each other's lock as another program's.
    std::vector<int> taken;
    // Locks are all or nothing: on the first failure those taken so far are closed, and -1 is
    // reported as elsewhere, -2 as unlockable.
    for (const fs::path &folder : wanted) {
        const int descriptor = lockOne(locks, folder);
        if (descriptor < 0) {
            closeAll(taken);
            return Refusal{
                descriptor == -1 ? Refusal::Reason::elsewhere : Refusal::Reason::unlockable, {}};
        }
        taken.push_back(descriptor);
    }
    const std::uint64_t id = m_state->nextID++;
    // The entry records no locks because the returned Claim owns them.
    m_state->entries.push_back({id, std::move(wanted), activity, false, {}});
    return Claim(m_state, id, std::move(taken));
}

// Neither checks overlap nor refuses: a folder that cannot be locked is simply left unlocked, and
// the entry keeps the locks it got.
void ContainerClaims::hold(const std::vector<fs::path> &folders, const QString &activity)
{
    std::vector<fs::path> wanted = resolved(folders);
    const QString locks = lockFolder();
    std::lock_guard lock(m_state->mutex);
    std::vector<int> taken;
    for (const fs::path &folder : wanted)
        if (const int descriptor = lockOne(locks, folder); descriptor >= 0)
            taken.push_back(descriptor);
    m_state->entries.push_back({m_state->nextID++, std::move(wanted), activity, true, taken});
}

// weakly_canonical resolves links along the part that exists; on error or an empty result the path
// is only normalised lexically, so "a/./b/../c" becomes "a/c".
std::vector<fs::path> ContainerClaims::resolved(const std::vector<fs::path> &folders)
{
    std::vector<fs::path> resolved;
    resolved.reserve(folders.size());
    for (const fs::path &folder : folders) {
        std::error_code error;
        const fs::path path = fs::weakly_canonical(folder, error);
        resolved.push_back(error || path.empty() ? folder.lexically_normal() : path);
    }
    return resolved;
}

void ContainerClaims::retain(Claim &&claim)
{
    const auto state = claim.m_state.lock();
    // A claim of another registry, of one already gone or one already released is left as it is.
    if (!state || state != m_state || claim.m_id == 0)
        return;
    std::lock_guard lock(state->mutex);
    for (auto &entry : state->entries) {
        if (entry.id != claim.m_id)
            continue;
        entry.waiting = true;
        // The locks move into the entry and the id is cleared, so the Claim's destructor neither
        // closes them nor erases the entry.
        entry.locks = std::exchange(claim.m_locks, {});
        claim.m_id = 0;
        return;
    }
}

} // namespace corvane

/*
 * Runs each asked-for place's look on a detached thread and hands the answers to the checks that
 * asked. A process-wide registry maps each path to the one look running for it, so a check of a
 * path still out joins that look and takes its start time instead of starting another. When a look
 * returns, its finishing step removes the registry entry and answers every check still alive. Each
 * check records the answer, wakes waitFor and, once every look is answered or the bound has
 * passed, posts its done callback to the main queue, where a generation number drops posts made
 * before a later whenAnswered or cancel.
 */
#include "platform/files/PlaceCheck.h"

#include "platform/queues/DispatchQueue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

namespace corvane {

// One look at one place, shared by every check that asks while it runs.
struct PlaceCheck::Running {
    Clock::time_point started = Clock::now();
    // Weak, so a look that never returns does not keep alive a check the caller has let go of;
    // finish skips the expired ones.
    std::vector<std::weak_ptr<PlaceCheck>> checks;
};

namespace {

// Left to the end of the process, never torn down: a look stuck in the
// kernel may return while the process ends.
struct Registry {
    // Guards running and look; start takes it before a check's own mutex, and finish releases it
    // before answering, so the two are never taken the other way round.
    std::mutex mutex;
    // At most one entry per path, from the time start sets a look off until that look's finish, or
    // a failed thread start, erases it.
    std::map<QString, std::shared_ptr<PlaceCheck::Running>> running;
    PlaceCheck::Look look;
};

Registry &registry()
{
    // Allocated and never deleted, so no destructor runs at exit under a detached thread that
    // still reaches for the registry.
    static auto *const shared = new Registry;
    return *shared;
}

// Asks statfs for the type of the file system the path lies on, following links, and compares it
// with the kernel-only types listed; a failing statfs, or a platform other than Linux, gives
// false.
bool isOnKernelFileSystem([[maybe_unused]] const QString &path)
{
#ifdef Q_OS_LINUX
    struct statfs info {};
    if (::statfs(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    // devtmpfs reports itself as tmpfs, which is also where users keep
    // files: /dev is caught by its path instead.
    static constexpr std::array<long, 15> kinds{PROC_SUPER_MAGIC,
                                                SYSFS_MAGIC,
                                                DEVPTS_SUPER_MAGIC,
                                                DEBUGFS_MAGIC,
                                                TRACEFS_MAGIC,
                                                SECURITYFS_MAGIC,
                                                CGROUP_SUPER_MAGIC,
                                                CGROUP2_SUPER_MAGIC,
                                                BPF_FS_MAGIC,
                                                PSTOREFS_MAGIC,
                                                EFIVARFS_MAGIC,
                                                BINFMTFS_MAGIC,
                                                0x19800202 /* mqueue */,
                                                0x62656570 /* configfs */,
                                                0x65735543 /* fusectl */};
    for (const long kind : kinds)
        if (long(info.f_type) == kind)
            return true;
#endif
    return false;
}

// Matches a folder itself or anything below it by whole components: "/proc" and "/proc/1/fd"
// match, "/processes" does not. The path must be cleaned already, so that "/proc/../home" has
// become "/home".
bool isBelowKernelFolder(const QString &cleanPath)
{
    for (const QString &folder :
         {QStringLiteral("/proc"), QStringLiteral("/sys"), QStringLiteral("/dev")})
        if (cleanPath == folder || cleanPath.startsWith(folder + u'/'))
            return true;
    return false;
}

} // namespace

// Text only: no disk access, so it cannot block; an empty or relative path is never a kernel path.
bool PlaceCheck::isKernelPath(const QString &path)
{
    return !path.isEmpty() && QDir::isAbsolutePath(path) &&
           isBelowKernelFolder(QDir::cleanPath(path));
}

bool PlaceCheck::isKernelPlace(const QString &path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    const QString clean = QDir::cleanPath(path);
    if (isBelowKernelFolder(clean))
        return true;
    // A link elsewhere may lead there.
    const QString canonical = QFileInfo(clean).canonicalFilePath();
    // canonicalFilePath is empty for a place that does not exist; then only the file system test
    // below remains.
    if (!canonical.isEmpty() && isBelowKernelFolder(canonical))
        return true;
    return isOnKernelFileSystem(clean);
}

// Runs on a look thread and may block there. A missing place carries stat's errno, anything but a
// folder ENOTDIR, and a folder the user can write and enter is writable unless it is on a kernel
// file system, where error stays 0 and isWritableFolder false; otherwise error is access's errno.
PlaceLook PlaceCheck::lookAt(const QString &path)
{
    PlaceLook look;
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) {
        look.error = ENOENT;
        return look;
    }
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    // stat follows links, so a link to a folder counts as a folder.
    if (::stat(native.constData(), &info) != 0) {
        look.error = errno;
        return look;
    }
    look.exists = true;
    look.isFolder = S_ISDIR(info.st_mode);
    look.onKernelFileSystem = isKernelPlace(path);
    if (!look.isFolder)
        look.error = ENOTDIR;
    else if (::access(native.constData(), W_OK | X_OK) == 0)
        look.isWritableFolder = !look.onKernelFileSystem;
    else
        look.error = errno;
    return look;
}

std::shared_ptr<PlaceCheck> PlaceCheck::start(const QStringList &paths)
{
    // new rather than make_shared, which cannot reach the private constructor.
    const std::shared_ptr<PlaceCheck> check(new PlaceCheck);
    std::set<QString> unique;
    for (const QString &path : paths)
        if (!path.isEmpty())
            unique.insert(path);
    // Every asked path is in m_looks from the start, so look() gives an empty optional for it
    // until its answer arrives.
    for (const QString &path : unique)
        check->m_looks[path] = std::nullopt;

    auto &shared = registry();
    for (const QString &path : unique) {
        std::shared_ptr<Running> running;
        Look look;
        {
            std::lock_guard lock(shared.mutex);
            if (auto found = shared.running.find(path); found != shared.running.end()) {
                // A look stuck in the kernel is asked again and again: the
                // checks gone meanwhile go, lest the list grow without end.
                std::erase_if(found->second->checks,
                              [](const std::weak_ptr<PlaceCheck> &weak) { return weak.expired(); });
                found->second->checks.push_back(check);
                std::lock_guard own(check->m_mutex);
                check->m_started[path] = found->second->started;
                // No new thread: the running look's finish answers this check too.
                continue;
            }
            running = std::make_shared<Running>();
            running->checks.push_back(check);
            shared.running[path] = running;
            // Copied under the lock, so a later setLookForTesting does not change a look already
            // set off.
            look = shared.look ? shared.look : Look(&PlaceCheck::lookAt);
            std::lock_guard own(check->m_mutex);
            check->m_started[path] = running->started;
        }
        const auto finish = [path, running](const PlaceLook &answer) {
            std::vector<std::weak_ptr<PlaceCheck>> checks;
            {
                auto &shared = registry();
                std::lock_guard lock(shared.mutex);
                // Erases only its own entry, leaving a newer look for the same path in place.
                if (auto found = shared.running.find(path);
                    found != shared.running.end() && found->second == running)
                    shared.running.erase(found);
                // Taken under the lock with the erase, so no check can join after the list is
                // handed out; a later start of this path begins a new look.
                checks = std::move(running->checks);
            }
            // Answered outside the registry lock, since answer takes each check's own mutex.
            for (const auto &weak : checks)
                if (const auto waiting = weak.lock())
                    waiting->answer(path, answer);
        };
        try {
            // Detached: a look stuck in the kernel cannot be joined.
            std::thread([path, look = std::move(look), finish] { finish(look(path)); }).detach();
        } catch (const std::system_error &) {
            // No thread to look with: the place stays unanswered, as one
            // that does not answer.
            std::lock_guard lock(shared.mutex);
            // The path stays in the check's m_started, so isAnswered stays false and waits end
            // only by their bound.
            shared.running.erase(path);
        }
    }
    return check;
}

PlaceCheck::~PlaceCheck() = default;

std::optional<PlaceLook> PlaceCheck::look(const QString &path) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_looks.find(path);
    return found == m_looks.end() ? std::nullopt : found->second;
}

bool PlaceCheck::isAnswered() const
{
    std::lock_guard lock(m_mutex);
    // m_started holds only looks still out; a check started with no paths is answered at once.
    return m_started.empty();
}

bool PlaceCheck::waitFor(std::chrono::milliseconds bound) const
{
    std::unique_lock lock(m_mutex);
    // The deadline moves up as the latest of the looks out answers.
    while (!m_started.empty()) {
        // Example: looks out since t=0 and t=100 ms with a 300 ms bound give a deadline of 400 ms;
        // should the second answer first, the deadline falls back to 300 ms.
        const Clock::time_point deadline = latestStart() + bound;
        if (Clock::now() >= deadline)
            return false;
        // Woken by answer's notify_all or spuriously; either way the loop recomputes the deadline
        // from what is still out.
        m_changed.wait_until(lock, deadline);
    }
    return true;
}

void PlaceCheck::answer(const QString &path, const PlaceLook &look)
{
    std::optional<unsigned> generation;
    {
        std::lock_guard lock(m_mutex);
        m_looks[path] = look;
        m_started.erase(path);
        m_changed.notify_all();
        // What is still out may all be late already: looks left from an
        // earlier check that have run past the bound.
        if (m_done && (m_started.empty() || (m_bound && latestStart() + *m_bound <= Clock::now())))
            generation = m_generation;
    }
    // Posted outside the lock. One generation may be posted twice, by the deadline and from here;
    // fire runs done only for the first, since it empties m_done.
    if (generation)
        postFire(*generation);
}

// Nothing out posts done at once; looks out with a bound post it for when the latest of them has
// run for the bound; looks out without a bound post nothing here, leaving it to answer when the
// last arrives.
void PlaceCheck::whenAnswered(std::optional<std::chrono::milliseconds> bound,
                              std::function<void()> done)
{
    unsigned generation = 0;
    std::optional<Clock::time_point> deadline;
    {
        std::lock_guard lock(m_mutex);
        m_done = std::move(done);
        m_bound = bound;
        // A fire posted for an earlier done finds a newer generation and does nothing.
        generation = ++m_generation;
        if (!m_started.empty() && bound)
            deadline = latestStart() + *bound;
        else if (!m_started.empty())
            return;
    }
    postFire(generation, deadline);
}

PlaceCheck::Clock::time_point PlaceCheck::latestStart() const
{
    // min() is what an empty set gives; callers ask only while some look is out.
    Clock::time_point latest = Clock::time_point::min();
    for (const auto &[path, started] : m_started)
        latest = std::max(latest, started);
    return latest;
}

void PlaceCheck::cancel()
{
    // Declared before the lock guard, so it is destroyed after the lock is released and whatever
    // done held is freed outside the mutex.
    std::function<void()> dropped;
    std::lock_guard lock(m_mutex);
    dropped = std::move(m_done);
    m_done = nullptr;
    ++m_generation;
}

void PlaceCheck::postFire(unsigned generation, std::optional<Clock::time_point> at)
{
    // A check released before the post runs is skipped rather than kept alive.
    auto run = [weak = weak_from_this(), generation] {
        if (const auto check = weak.lock())
            check->fire(generation);
    };
    if (at)
        DispatchQueue::main()->asyncAfter(*at, std::function<void()>(std::move(run)));
    else
        DispatchQueue::main()->async(std::move(run));
}

void PlaceCheck::fire(unsigned generation)
{
    std::function<void()> done;
    {
        std::lock_guard lock(m_mutex);
        if (generation != m_generation || !m_done)
            return;
        done = std::move(m_done);
        m_done = nullptr;
    }
    // Called outside the lock, so done may call whenAnswered or cancel on this check again.
    done();
}

void PlaceCheck::setLookForTesting(Look look)
{
    auto &shared = registry();
    std::lock_guard lock(shared.mutex);
    shared.look = std::move(look);
}

// A look whose thread could not be started is not counted; one stuck in the kernel is, until it
// returns.
int PlaceCheck::runningLooks()
{
    auto &shared = registry();
    std::lock_guard lock(shared.mutex);
    return int(shared.running.size());
}

int PlaceCheck::waitingChecks()
{
    auto &shared = registry();
    std::lock_guard lock(shared.mutex);
    size_t checks = 0;
    // Expired checks are counted too: a list is pruned only when its path is asked again.
    for (const auto &[path, running] : shared.running)
        checks += running->checks.size();
    return int(checks);
}

} // namespace corvane

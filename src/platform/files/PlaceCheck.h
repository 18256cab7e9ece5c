#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace corvane {

// What a look at a place found.
struct PlaceLook {
    bool exists = false;
    bool isFolder = false;
    // On one of the kernel's own file systems (/proc, /sys, /dev and the
    // like), or reached through a link into one: no place for the user's
    // files, and one whose files may block a reader forever.
    bool onKernelFileSystem = false;
    // A folder the program may make files in.
    bool isWritableFolder = false;
    // Why it is no writable folder: the errno of the call that said so.
    int error = 0;

    // A folder to open a panel in or to save into.
    bool isUsableFolder() const { return exists && isFolder && !onKernelFileSystem; }
};

// Looks at places that may not answer (a folder on a network mount whose
// server has gone, a FUSE folder whose calls wait) each on a thread of its
// own, so that the caller waits no longer than it chooses. A call stuck in
// the kernel cannot be cancelled: its thread is left to end when the call
// does and is never joined, and a later check of the same place waits on
// that look rather than starting another.
class PlaceCheck : public std::enable_shared_from_this<PlaceCheck> {
public:
    using Clock = std::chrono::steady_clock;
    using Look = std::function<PlaceLook(const QString &path)>;

    // How long a window that is opening waits for its places: a local
    // folder answers in well under a millisecond.
    static constexpr std::chrono::milliseconds shortBound{300};

    // Starts a look at each place; empty paths are left out.
    static std::shared_ptr<PlaceCheck> start(const QStringList &paths);

    // What the look at `path` found; nothing while it has not answered (or
    // when it was not asked).
    std::optional<PlaceLook> look(const QString &path) const;
    bool isAnswered() const;
    // Blocks the calling thread until every look has answered or each look
    // still out has run for longer than `bound`, as whenAnswered does;
    // false when some look has not answered. Not for the main thread.
    bool waitFor(std::chrono::milliseconds bound) const;
    // Runs `done` once on the main queue, when every look has answered or,
    // with a bound, when each look still out has run for longer than the
    // bound: a look left from an earlier check that has already run that
    // long is late at once. Main thread; replaces an earlier `done`.
    void whenAnswered(std::optional<std::chrono::milliseconds> bound, std::function<void()> done);
    // Drops `done` unrun. Main thread.
    void cancel();

    // Whether `path` names /proc, /sys, /dev or a place below them, by its
    // text alone.
    static bool isKernelPath(const QString &path);
    // Whether `path` lies on a kernel file system, by path, through links
    // and by the file system's type. Looks at the disk.
    static bool isKernelPlace(const QString &path);
    // The look the threads take: stat, the kernel file systems, access.
    static PlaceLook lookAt(const QString &path);

    // Stands for the look in every check started from now on; an empty one
    // brings the real look back. For tests: a look that waits stands for a
    // place that does not answer.
    static void setLookForTesting(Look look);
    // Looks now running, those stuck in the kernel included.
    static int runningLooks();
    // The checks waiting on those looks, for tests.
    static int waitingChecks();

    ~PlaceCheck();

    // One look under way, shared by the checks that asked while it runs.
    struct Running;

private:
    PlaceCheck() = default;
    void answer(const QString &path, const PlaceLook &look);
    void fire(unsigned generation);
    // When the latest of the looks still out began; under the lock.
    Clock::time_point latestStart() const;
    void postFire(unsigned generation, std::optional<Clock::time_point> at = std::nullopt);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::map<QString, std::optional<PlaceLook>> m_looks;
    // When each look still out began; a look shared with an earlier check
    // began with it.
    std::map<QString, Clock::time_point> m_started;
    std::function<void()> m_done;
    std::optional<std::chrono::milliseconds> m_bound;
    // Tells a posted run of an earlier `done` from one of the current.
    unsigned m_generation = 0;
};

} // namespace corvane

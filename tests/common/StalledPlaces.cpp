/*
 * Makes file-system access hang on purpose, for tests. `StalledMount` mounts a FUSE file system on
 * a folder and never answers the connection, so calls under it block. `release` closes the device
 * and detaches the mount, which makes the waiting calls fail. A watchdog thread releases the mount
 * after 20 seconds if the test has not, and marks it late. `StalledLooks` replaces `PlaceCheck`'s
 * look function with one that blocks on the given place, and anything under it, until `release`.
 */
#include "common/StalledPlaces.h"

#include "platform/files/PlaceCheck.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace corvane::test {

StalledMount::StalledMount(const QString &folder) : m_folder(folder)
{
    // If any step fails, the constructor returns early with `m_mounted` false, and `release` then
    // does nothing.
    if (!QDir().mkpath(folder))
        return;
    m_device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (m_device < 0)
        return;
    const QByteArray options = QStringLiteral("fd=%1,rootmode=40000,user_id=%2,group_id=%3")
                                   .arg(m_device)
                                   .arg(::getuid())
                                   .arg(::getgid())
                                   .toLatin1();
    if (::mount("corvane-stalled", QFile::encodeName(folder).constData(), "fuse",
                MS_NOSUID | MS_NODEV, options.constData()) != 0) {
        ::close(m_device);
        m_device = -1;
        return;
    }
    m_mounted = true;
    m_watchdog = std::thread([this] {
        std::unique_lock lock(m_mutex);
        // With the predicate, `wait_for` returns false only on timeout, that is, when nobody
        // released the mount within 20 seconds.
        if (!m_wake.wait_for(lock, std::chrono::seconds(20), [this] { return m_released; })) {
            m_late = true;
            // The lock is dropped first because `release` takes the same mutex.
            lock.unlock();
            release();
        }
    });
}

StalledMount::~StalledMount()
{
    release();
    if (m_watchdog.joinable())
        m_watchdog.join();
}

void StalledMount::release()
{
    std::lock_guard lock(m_mutex);
    // The early return lets the destructor and the watchdog both call `release`, and makes it a
    // no-op when the mount never happened.
    if (m_released || !m_mounted)
        return;
    m_released = true;
    // Closing the device aborts the connection: what waits fails now.
    ::close(m_device);
    m_device = -1;
    ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    m_wake.notify_all();
}

bool StalledMount::releasedLate() const
{
    std::lock_guard lock(m_mutex);
    return m_late;
}

StalledLooks::StalledLooks(const QString &path)
{
    // The shared future lets every copy of the lambda wait on the same promise.
    PlaceCheck::setLookForTesting([opened = m_opened.get_future().share(),
                                   place = QDir::cleanPath(path)](const QString &looked) {
        const QString clean = QDir::cleanPath(looked);
        // The place itself and paths below it block, but siblings do not: "/a/b" stops "/a/b/c"
        // but not "/a/bc".
        if (clean == place || clean.startsWith(place + u'/'))
            opened.wait();
        return PlaceCheck::lookAt(looked);
    });
}

StalledLooks::~StalledLooks()
{
    // Waiters are woken first, then the hook is removed.
    release();
    PlaceCheck::setLookForTesting(nullptr);
}

void StalledLooks::release()
{
    // The exchange keeps `set_value` to a single call, because a second call on a `std::promise`
    // throws.
    if (!std::exchange(m_released, true))
        m_opened.set_value();
}

} // namespace corvane::test

#pragma once

#include <QString>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace corvane::test {

// A FUSE folder of the test's own whose every call waits until release(), as
// on a mount whose server has gone. isMounted() is false where the process
// may not mount. The mount is this process's alone (see TestMain) and goes
// with it; past 20 s it is released all the same, so that a test stalled on
// it fails on its clock instead of hanging.
class StalledMount {
public:
    explicit StalledMount(const QString &folder);
    ~StalledMount();
    StalledMount(const StalledMount &) = delete;
    StalledMount &operator=(const StalledMount &) = delete;

    bool isMounted() const { return m_mounted; }
    // Every waiting and later call fails at once, and the folder is unmounted.
    void release();
    // Whether release() came from the clock rather than from the test.
    bool releasedLate() const;

private:
    QString m_folder;
    bool m_mounted = false;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    int m_device = -1;
    bool m_released = false;
    bool m_late = false;
    std::thread m_watchdog;
};

// A seam for a place that does not answer: while it lives, a PlaceCheck look
// at `path` or below waits until release().
class StalledLooks {
public:
    explicit StalledLooks(const QString &path);
    ~StalledLooks();
    StalledLooks(const StalledLooks &) = delete;
    StalledLooks &operator=(const StalledLooks &) = delete;

    // The waiting looks answer, with what is really there.
    void release();

private:
    std::promise<void> m_opened;
    bool m_released = false;
};

} // namespace corvane::test

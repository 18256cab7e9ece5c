#pragma once

#include <QString>

#include <memory>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace corvane::test {

// A FUSE file system of the test's own at `folder` whose every call waits,
// as on a mount whose server has gone, until release(): nothing ever reads
// the device, so the kernel's first request is never answered. Mounting
// needs /dev/fuse and the right to mount; where either is missing,
// isMounted() is false and the test stands for the stall with a seam. The
// mount is seen by this process alone (TestMain gives it a mount namespace
// of its own) and goes with it, should the test be killed first.
//
// A call that reaches the mount on a thread the test waits for would hang
// it: past `longest` the mount is released all the same, so that such a
// test fails on its clock instead of hanging.
class StalledMount {
public:
    explicit StalledMount(const QString &folder,
                          std::chrono::seconds longest = std::chrono::seconds(20));
    ~StalledMount();
    StalledMount(const StalledMount &) = delete;
    StalledMount &operator=(const StalledMount &) = delete;

    bool isMounted() const { return m_mounted; }
    // Every waiting and later call fails at once (the connection aborts),
    // and the folder is unmounted.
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

// Stands for a place that does not answer in every PlaceCheck started while
// it lives: a look at `path`, or below it, waits until release(). Where a
// FUSE mount cannot be had, and where the place must answer afterwards.
class StalledLooks {
public:
    explicit StalledLooks(const QString &path);
    ~StalledLooks();
    StalledLooks(const StalledLooks &) = delete;
    StalledLooks &operator=(const StalledLooks &) = delete;

    // The waiting looks answer, with what is really there.
    void release();

private:
    struct Latch {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    std::shared_ptr<Latch> m_latch;
};

} // namespace corvane::test

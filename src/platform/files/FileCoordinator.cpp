#include "platform/files/FileCoordinator.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace corvane {

namespace {

// The lock of one path. A thread that holds it may take it again in either
// mode (an accessor that reads what it is writing), so nested coordination on
// one thread never deadlocks.
struct PathLock {
    std::condition_variable changed;
    // Mostly one reader: a list is quicker than a map, and keeps its room
    // when the lock is used again.
    std::vector<std::pair<std::thread::id, int>> readers;
    std::thread::id writer;
    int writerDepth = 0;
    int users = 0;

    std::vector<std::pair<std::thread::id, int>>::iterator reader(std::thread::id thread)
    {
        return std::find_if(readers.begin(), readers.end(),
                            [&](const auto &entry) { return entry.first == thread; });
    }
};

// Eight bytes at a step: the keys are long paths that differ at their end.
struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const
    {
        std::uint64_t hash = 0xcbf29ce484222325u ^ key.size();
        const auto mix = [&hash](std::uint64_t word) {
            hash = (hash ^ word) * 0x100000001b3u;
            hash ^= hash >> 29;
        };
        size_t at = 0;
        for (; at + 8 <= key.size(); at += 8) {
            std::uint64_t word;
            std::memcpy(&word, key.data() + at, 8);
            mix(word);
        }
        std::uint64_t last = 0;
        std::memcpy(&last, key.data() + at, key.size() - at);
        mix(last);
        return size_t(hash);
    }
};

// By the UTF-8 bytes of the clean absolute path.
using Locks = std::unordered_map<std::string, PathLock, KeyHash, std::equal_to<>>;
using Slot = Locks::value_type;

class LockRegistry {
public:
    static LockRegistry &instance()
    {
        static LockRegistry registry;
        return registry;
    }

    Slot *acquire(std::string_view path, bool exclusive)
    {
        const auto self = std::this_thread::get_id();
        std::unique_lock guard(m_mutex);
        auto it = m_locks.find(path);
        if (it == m_locks.end()) {
            // A lock used before is taken again, so that a tree's copy does
            // not allocate one for each of its items.
            if (m_spare.empty()) {
                it = m_locks.try_emplace(std::string(path)).first;
            } else {
                Locks::node_type node = std::move(m_spare.back());
                m_spare.pop_back();
                node.key().assign(path);
                it = m_locks.insert(std::move(node)).position;
            }
        }
        auto &lock = it->second;
        ++lock.users;
        if (exclusive) {
            lock.changed.wait(guard, [&] {
                const bool writerFree = lock.writerDepth == 0 || lock.writer == self;
                const bool readersFree =
                    lock.readers.empty() ||
                    (lock.readers.size() == 1 && lock.readers.front().first == self);
                return writerFree && readersFree;
            });
            lock.writer = self;
            ++lock.writerDepth;
        } else {
            lock.changed.wait(guard, [&] { return lock.writerDepth == 0 || lock.writer == self; });
            if (auto reader = lock.reader(self); reader != lock.readers.end())
                ++reader->second;
            else
                lock.readers.emplace_back(self, 1);
        }
        return &*it;
    }

    void release(Slot *slot, bool exclusive)
    {
        const auto self = std::this_thread::get_id();
        std::unique_lock guard(m_mutex);
        auto &lock = slot->second;
        if (exclusive) {
            if (--lock.writerDepth == 0)
                lock.writer = {};
        } else if (auto reader = lock.reader(self);
                   reader != lock.readers.end() && --reader->second == 0) {
            lock.readers.erase(reader);
        }
        if (--lock.users > 0) {
            lock.changed.notify_all();
            return;
        }
        if (m_spare.size() < kSpare)
            m_spare.push_back(m_locks.extract(slot->first));
        else
            m_locks.erase(slot->first);
    }

private:
    static constexpr size_t kSpare = 16;
    std::mutex m_mutex;
    Locks m_locks;
    // Locks no longer in use, each with its room, for the next paths.
    std::vector<Locks::node_type> m_spare;
};

class Held {
public:
    Held(std::string key, bool exclusive)
        : m_slot(LockRegistry::instance().acquire(key, exclusive)), m_exclusive(exclusive)
    {
    }
    ~Held() { LockRegistry::instance().release(m_slot, m_exclusive); }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;

private:
    Slot *m_slot;
    bool m_exclusive;
};

// Local paths here are absolute when they begin at the root.
std::string lockPath(const QString &path, const QString &shown)
{
    QString clean = QDir::cleanPath(path);
    if (!clean.startsWith(u'/'))
        throw FileCoordinationError("Not an absolute path: " + shown);
    return clean.toStdString();
}

std::string lockPath(const QUrl &url)
{
    if (!url.isLocalFile())
        throw FileCoordinationError("Not a file URL: " + url.toString());
    return lockPath(url.toLocalFile(), url.toString());
}

// Whether the path is its own lock's key as it is: absolute, clean (no empty
// name, "." or "..", no "/" at the end) and ASCII, so that its bytes are
// those of its text.
bool isPlainKey(std::string_view path)
{
    if (path.size() < 2 || path.front() != '/' || path.back() == '/')
        return path == "/";
    // Looked at as a whole first: the paths of a tree's items are long.
    unsigned char bits = 0;
    for (const char c : path)
        bits |= static_cast<unsigned char>(c);
    if ((bits & 0x80) != 0)
        return false;
    // Then name by name: none empty, "." or "..".
    const char *at = path.data() + 1;
    const char *const end = path.data() + path.size();
    while (at <= end) {
        const char *slash = static_cast<const char *>(std::memchr(at, '/', size_t(end - at)));
        if (!slash)
            slash = end;
        const size_t length = size_t(slash - at);
        if (length == 0 || (at[0] == '.' && (length == 1 || (length == 2 && at[1] == '.'))))
            return false;
        at = slash + 1;
    }
    return true;
}

// The key of a native path: the path itself when it is plain, else that of
// its text, as its file URL's.
std::string_view lockKey(std::string_view path, std::string &storage)
{
    if (isPlainKey(path))
        return path;
    const QString text = QFile::decodeName(QByteArray(path.data(), qsizetype(path.size())));
    storage = lockPath(text, text);
    return storage;
}

} // namespace

FileCoordinator::FileCoordinator(QString purposeIdentifier)
    : m_purposeIdentifier(std::move(purposeIdentifier))
{
}

FileCoordinator &FileCoordinator::shared(const QString &purposeIdentifier)
{
    static std::mutex mutex;
    static std::map<QString, std::unique_ptr<FileCoordinator>> coordinators;
    std::lock_guard guard(mutex);
    auto &coordinator = coordinators[purposeIdentifier];
    if (!coordinator)
        coordinator = std::make_unique<FileCoordinator>(purposeIdentifier);
    return *coordinator;
}

void FileCoordinator::coordinateReading(const QUrl &url, ReadingOptions, const Accessor &accessor)
{
    Held held(lockPath(url), false);
    accessor(url);
}

void FileCoordinator::coordinateWriting(const QUrl &url, bool, const Accessor &accessor)
{
    Held held(lockPath(url), true);
    accessor(url);
}

void FileCoordinator::coordinateReadingPath(const QString &path,
                                            const std::function<void()> &accessor)
{
    Held held(lockPath(path, path), false);
    accessor();
}

void FileCoordinator::coordinateWritingPath(const QString &path,
                                            const std::function<void()> &accessor)
{
    Held held(lockPath(path, path), true);
    accessor();
}

FileCoordinator::ReadingAndWriting::ReadingAndWriting(std::string_view reading,
                                                      std::string_view writing)
{
    std::string readingStorage, writingStorage;
    const std::string_view readingKey = lockKey(reading, readingStorage);
    const std::string_view writingKey = lockKey(writing, writingStorage);
    auto &registry = LockRegistry::instance();
    m_firstExclusive = writingKey < readingKey;
    m_first = registry.acquire(m_firstExclusive ? writingKey : readingKey, m_firstExclusive);
    try {
        m_second = registry.acquire(m_firstExclusive ? readingKey : writingKey, !m_firstExclusive);
    } catch (...) {
        registry.release(static_cast<Slot *>(m_first), m_firstExclusive);
        throw;
    }
}

FileCoordinator::ReadingAndWriting::~ReadingAndWriting()
{
    auto &registry = LockRegistry::instance();
    registry.release(static_cast<Slot *>(m_second), !m_firstExclusive);
    registry.release(static_cast<Slot *>(m_first), m_firstExclusive);
}

} // namespace corvane

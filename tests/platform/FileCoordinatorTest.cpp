/*
 * Checks that FileCoordinator locks items across threads by the items' paths rather than by how
 * they are spelled. Readers of one item may run together, but a writer shuts them out, and nested
 * calls on one thread do not wait on themselves. Callers may name an item by URL, by native path,
 * or by a source and destination pair for a copy, and each form must take the same lock. A throw
 * from the body lets the lock go, and a name that is neither absolute nor a file URL is refused
 * with FileCoordinationError.
 */
#include "platform/files/FileCoordinator.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace corvane;
using namespace std::chrono_literals;

// Six threads run twenty rounds each on one item: thread 0 writes and the other five read, so any
// moment when a reader runs alongside the writer sets overlapWithWriter.
TEST(FileCoordinator, WritersExcludeReadersOfTheSamePath)
{
    // shared() must return one instance per purpose, so asking twice gives the same address.
    auto &coordinator = FileCoordinator::shared(FileCoordinators::container);
    EXPECT_EQ(&coordinator, &FileCoordinator::shared(FileCoordinators::container));
    EXPECT_EQ(coordinator.purposeIdentifier(), "com.quendrith.corvane.container");

    const QUrl item = QUrl::fromLocalFile("/tmp/coordinated/item");
    // Shared by every thread: inside counts readers in their bodies, and writing marks the
    // writer's body.
    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};
    std::atomic<bool> overlapWithWriter{false};
    std::atomic<bool> writing{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&, i] {
            for (int n = 0; n < 20; ++n) {
                if (i == 0) {
                    // The writer names the item with a "./" segment, so it shares the readers'
                    // lock only if the coordinator normalises the path first.
                    coordinator.coordinateWriting(QUrl::fromLocalFile("/tmp/coordinated/./item"),
                                                  false, [&](const QUrl &) {
                                                      writing = true;
                                                      // A reader already inside when the writer starts
                                                      // means the write lock did not wait for it.
                                                      if (inside.load() > 0)
                                                          overlapWithWriter = true;
                                                      // The short sleep widens each body, so an overlap
                                                      // has time to show.
                                                      std::this_thread::sleep_for(100us);
                                                      writing = false;
                                                  });
                } else {
                    coordinator.coordinateReading(item, 0, [&](const QUrl &) {
                        // This is the reader's side of the same check: the writer is still between
                        // setting and clearing writing.
                        if (writing.load())
                            overlapWithWriter = true;
                        // ++inside returns the new count, so several readers at once give values
                        // above one.
                        const int now = ++inside;
                        maxInside = std::max(maxInside.load(), now);
                        std::this_thread::sleep_for(100us);
                        --inside;
                    });
                }
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    // Neither side saw the other, so the write lock excluded readers in both directions.
    EXPECT_FALSE(overlapWithWriter);
}

TEST(FileCoordinator, NestsOnOneThreadAndPassesErrorsOn)
{
    // This is a private instance rather than the shared one, so no other test's locks meet it.
    FileCoordinator coordinator(FileCoordinators::file);
    const QUrl item = QUrl::fromLocalFile("/tmp/coordinated/nested");
    int depth = 0;
    // A write, then a read inside it, then another write inside that, all on one thread, must each
    // run at once; if nesting blocked, depth would never reach 3.
    coordinator.coordinateWriting(item, true, [&](const QUrl &url) {
        EXPECT_EQ(url, item);
        coordinator.coordinateReading(item, FileCoordinator::withoutChanges, [&](const QUrl &) {
            coordinator.coordinateWriting(item, false, [&](const QUrl &) { depth = 3; });
        });
    });
    EXPECT_EQ(depth, 3);

    // The exception from the body reaches the caller unchanged.
    EXPECT_THROW(
        coordinator.coordinateReading(item, 0, [](const QUrl &) { throw std::logic_error("x"); }),
        std::logic_error);
    // The lock was released by the throw.
    std::thread([&] { coordinator.coordinateWriting(item, false, [](const QUrl &) {}); }).join();

    // An https URL is no local file, so it is refused rather than run.
    EXPECT_THROW(
        coordinator.coordinateReading(QUrl("https://example.com/x"), 0, [](const QUrl &) {}),
        FileCoordinationError);
}

// Copies coordinate by path, others by URL: both must take one lock.
TEST(FileCoordinator, APathTakesTheLockOfItsFileUrl)
{
    auto &coordinator = FileCoordinator::shared(FileCoordinators::file);
    // Each path holds characters a URL must escape (%, #, ?), a trailing slash, or non-ASCII
    // letters, so the URL and the path forms take one lock only if both reduce to the same key.
    for (const QString path : {"/tmp/coordinated/plain", "/tmp/coordinated/100% #?.txt",
                               "/tmp/coordinated/folder/", "/tmp/coordinated/ünïcode"}) {
        std::atomic<bool> holding{false};
        std::atomic<bool> released{false};
        bool readerSawRelease = false;
        // The writer locks the item by file URL and sleeps 20 ms inside the lock.
        std::thread writer([&] {
            coordinator.coordinateWriting(QUrl::fromLocalFile(path), false, [&](const QUrl &) {
                holding = true;
                std::this_thread::sleep_for(20ms);
                released = true;
            });
        });
        // The read may start only once the write lock is held, or it could run first and pass for
        // the wrong reason.
        while (!holding.load())
            std::this_thread::yield();
        // The path form must wait for the URL form's write lock, so by the time the body runs the
        // writer has set released.
        coordinator.coordinateReadingPath(path, [&] { readerSawRelease = released.load(); });
        writer.join();
        EXPECT_TRUE(readerSawRelease) << path.toStdString();
    }
    // A relative path has no fixed place, so it is refused.
    EXPECT_THROW(coordinator.coordinateWritingPath("relative/item", [] {}), FileCoordinationError);
}

// A copy holds the read lock of its source and the write lock of its
// destination by their native paths: each must be the lock its file URL
// takes, whatever the path's spelling and bytes.
TEST(FileCoordinator, ACopyTakesTheLocksOfItsItemsFileUrls)
{
    // Pairs a native path, as a copy passes it, with the plain path its file URL is built from.
    struct Row {
        std::string native;
        QString url;
    };
    // The rows cover doubled slashes, "." and ".." segments, names that merely start or end with
    // dots, the raw UTF-8 bytes of an accented name, and a byte that is not UTF-8, which
    // QFile::decodeName turns into the URL's form.
    const std::vector<Row> rows = {
        {"/tmp/coordinated/copied", "/tmp/coordinated/copied"},
        {"/tmp/coordinated//copied-folder/./x/", "/tmp/coordinated/copied-folder/x"},
        {"/tmp/coordinated/up/../copied-up", "/tmp/coordinated/copied-up"},
        {"/tmp/coordinated/.hidden/..dots/x.", "/tmp/coordinated/.hidden/..dots/x."},
        {"/tmp/coordinated/dot/.", "/tmp/coordinated/dot"},
        {"/tmp/coordinated/dots/x/..", "/tmp/coordinated/dots"},
        {"/tmp/coordinated/\xc3\xbcn\xc3\xaf"
         "code",
         "/tmp/coordinated/ünïcode"},
        {"/tmp/coordinated/\xff-not-utf8", QFile::decodeName("/tmp/coordinated/\xff-not-utf8")},
    };
    auto &coordinator = FileCoordinator::shared(FileCoordinators::file);
    // This is the other end of each copy, a path no holder locks.
    const std::string elsewhere = "/tmp/coordinated/elsewhere";
    for (const Row &row : rows) {
        // Each row is tried once as the copy's source and once as its destination.
        for (const bool asSource : {true, false}) {
            std::atomic<bool> holding{false};
            std::atomic<bool> released{false};
            bool sawRelease = false;
            std::thread holder([&] {
                const auto hold = [&](const QUrl &) {
                    holding = true;
                    std::this_thread::sleep_for(20ms);
                    released = true;
                };
                // A source waits for a writer, a destination for a reader.
                if (asSource)
                    coordinator.coordinateWriting(QUrl::fromLocalFile(row.url), false, hold);
                else
                    coordinator.coordinateReading(QUrl::fromLocalFile(row.url), 0, hold);
            });
            // The copy may start only once the holder is inside its lock.
            while (!holding.load())
                std::this_thread::yield();
            // The row's native path is the source or the destination, and elsewhere is the other
            // end. The body can only see released if the copy waited for the holder.
            coordinator.coordinateReadingAndWriting(asSource ? row.native : elsewhere,
                                                    asSource ? elsewhere : row.native,
                                                    [&] { sawRelease = released.load(); });
            holder.join();
            EXPECT_TRUE(sawRelease)
                << row.native << (asSource ? " as a source" : " as a destination");
        }
    }
    // A relative source is refused.
    EXPECT_THROW(coordinator.coordinateReadingAndWriting("relative/item", elsewhere, [] {}),
                 FileCoordinationError);
    // An empty destination is refused too.
    EXPECT_THROW(coordinator.coordinateReadingAndWriting(elsewhere, "", [] {}),
                 FileCoordinationError);
}

// Copies running opposite ways between two items, as an export into an
// archive while it is imported, never hold one lock each; an item copied
// onto itself takes both of its locks.
TEST(FileCoordinator, OppositeCopiesNeverWaitForEachOther)
{
    auto &coordinator = FileCoordinator::shared(FileCoordinators::file);
    const std::string a = "/tmp/coordinated/opposite-a";
    const std::string b = "/tmp/coordinated/opposite-b";
    std::atomic<int> inside{0};
    bool overlapped = false;
    // Each copy runs 300 times, and inside counts bodies running at once, so a value above one
    // means two copies ran together.
    const auto copy = [&](const std::string &from, const std::string &to) {
        for (int i = 0; i < 300; ++i)
            coordinator.coordinateReadingAndWriting(from, to, [&] {
                if (++inside > 1)
                    overlapped = true;
                std::this_thread::yield();
                --inside;
            });
    };
    // Two threads copy a to b and b to a at the same moment. If each took one lock and then waited
    // for the other, the joins would never return.
    std::thread forth(copy, a, b);
    std::thread back(copy, b, a);
    forth.join();
    back.join();
    // Each writes what the other reads: never at once.
    EXPECT_FALSE(overlapped);
    // Source and destination are the same item here, so the copy needs both its read and write
    // locks on one path without waiting on itself.
    bool ran = false;
    coordinator.coordinateReadingAndWriting(a, a, [&] { ran = true; });
    EXPECT_TRUE(ran);
}

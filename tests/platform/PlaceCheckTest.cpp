#include "common/StalledPlaces.h"
#include "common/TestSupport.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/desktop/PanelFolder.h"
#include "platform/files/PlaceCheck.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>

using namespace corvane;
using namespace std::chrono_literals;

namespace {

// Runs the main queue until the check calls back; how long that took.
qint64 answeredAfter(PlaceCheck &check, std::optional<std::chrono::milliseconds> bound)
{
    bool called = false;
    QElapsedTimer clock;
    clock.start();
    check.whenAnswered(bound, [&] { called = true; });
    EXPECT_TRUE(test::waitUntil([&] { return called; }));
    return clock.elapsed();
}

} // namespace

// Each place is told for what it is; one that does not answer is late
// within the bound, and a later check of it shares the look still out (no
// second thread) and is late at once, while the other places it asks about
// answer. Once the place answers, every check waiting on it hears.
TEST(PlaceCheckTest, APlaceThatDoesNotAnswerIsLateOnceAndSharesItsLook)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("folder"), file = dir.filePath("file"),
                  silent = dir.filePath("silent"), link = dir.filePath("proc");
    ASSERT_TRUE(QDir().mkpath(folder) && QDir().mkpath(silent) && test::writeFile(file, "x") &&
                QFile::link("/proc/self", link));
    auto first = PlaceCheck::start({folder, file, dir.filePath("gone"), link});
    ASSERT_TRUE(first->waitFor(30s));
    EXPECT_TRUE(first->look(folder)->isUsableFolder());
    EXPECT_TRUE(first->look(folder)->isWritableFolder);
    EXPECT_FALSE(first->look(file)->isFolder);
    EXPECT_EQ(first->look(file)->error, ENOTDIR);
    EXPECT_FALSE(first->look(dir.filePath("gone"))->exists);
    EXPECT_EQ(first->look(dir.filePath("gone"))->error, ENOENT);
    EXPECT_TRUE(first->look(link)->onKernelFileSystem);
    EXPECT_FALSE(first->look(link)->isUsableFolder());

    test::StalledLooks stall(silent);
    auto stalled = PlaceCheck::start({silent, folder});
    EXPECT_GE(answeredAfter(*stalled, 1s), 950);
    EXPECT_FALSE(stalled->look(silent));
    EXPECT_TRUE(stalled->look(folder));
    EXPECT_EQ(PlaceCheck::runningLooks(), 1);

    auto again = PlaceCheck::start({silent, folder});
    // Not the bound again: the look has been out longer than that, whether
    // the main thread or another waits.
    EXPECT_LT(answeredAfter(*again, 1s), 750);
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(again->waitFor(1s));
    EXPECT_LT(clock.elapsed(), 750);
    EXPECT_FALSE(again->look(silent));
    EXPECT_EQ(PlaceCheck::runningLooks(), 1);
    // Checks that asked and went meanwhile are not kept.
    for (int check = 0; check < 50; ++check)
        PlaceCheck::start({silent});
    EXPECT_LE(PlaceCheck::waitingChecks(), 3);

    auto patient = PlaceCheck::start({silent});
    bool heard = false;
    patient->whenAnswered(std::nullopt, [&] { heard = true; });
    stall.release();
    EXPECT_TRUE(test::waitUntil([&] { return heard; }));
    EXPECT_TRUE(patient->look(silent)->isUsableFolder());
    EXPECT_TRUE(stalled->isAnswered() && again->isAnswered());
    EXPECT_EQ(PlaceCheck::runningLooks(), 0);
}

// A folder chosen through a link onto a kernel file system is kept only
// until a look finds out; a plain folder stays kept.
TEST(PlaceCheckTest, APanelForgetsAFolderThatALinkLedOntoAKernelFileSystem)
{
    const test::ScopedDefaults defaults;
    QTemporaryDir dir;
    const QString plain = dir.filePath("plain"), link = dir.filePath("proc");
    ASSERT_TRUE(QDir().mkpath(plain) && QFile::link("/proc/self", link));
    const QString key = PanelFolder::defaultsKey("Probe");
    PanelFolder::remember("Probe", link + "/x.txt");
    EXPECT_TRUE(test::waitUntil([&] { return !UserDefaults::standard()->string(key); }));
    PanelFolder::remember("Probe", plain + "/x.txt");
    EXPECT_TRUE(test::waitForBackgroundWork());
    test::pumpFor(50ms);
    EXPECT_EQ(UserDefaults::standard()->string(key), std::optional(plain));
}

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

// A place that does not answer is late within the bound; a later check of it
// shares the look still out and is late at once, while its other places
// answer; once it answers, every check waiting on it hears. A folder a link
// led onto a kernel file system is not kept.
TEST(PlaceCheckTest, APlaceThatDoesNotAnswerIsLateOnceAndSharesItsLook)
{
    const test::ScopedDefaults defaults;
    QTemporaryDir dir;
    const QString folder = dir.filePath("folder"), silent = dir.filePath("silent"),
                  link = dir.filePath("proc"), key = PanelFolder::defaultsKey("Probe");
    ASSERT_TRUE(QDir().mkpath(folder) && QDir().mkpath(silent) && QFile::link("/proc/self", link));
    PanelFolder::remember("Probe", link + "/x.txt");
    EXPECT_TRUE(test::waitUntil([&] { return !UserDefaults::standard()->string(key); }));
    PanelFolder::remember("Probe", folder + "/x.txt");
    EXPECT_TRUE(test::waitForBackgroundWork());
    test::pumpFor(50ms);
    EXPECT_EQ(UserDefaults::standard()->string(key), std::optional(folder));

    test::StalledLooks stall(silent);
    auto stalled = PlaceCheck::start({silent, folder});
    EXPECT_GE(answeredAfter(*stalled, 1s), 950);
    EXPECT_FALSE(stalled->look(silent));
    EXPECT_TRUE(stalled->look(folder)->isWritableFolder);
    EXPECT_EQ(PlaceCheck::runningLooks(), 1);

    // Not the bound again, whether the main thread or another waits.
    auto again = PlaceCheck::start({silent, folder});
    EXPECT_LT(answeredAfter(*again, 1s), 750);
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(again->waitFor(1s));
    EXPECT_LT(clock.elapsed(), 750);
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

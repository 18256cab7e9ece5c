#include "common/StalledPlaces.h"
#include "common/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include <sys/mount.h>

using namespace corvane;

// Run by the test below in a process of its own: mounts a stalled folder and
// dies at once, as a test ended on its clock does.
TEST(StalledMountTest, HelperMountsAndIsKilled)
{
    const QString folder = qEnvironmentVariable("CORVANE_TEST_STALLED_MOUNT_AT");
    if (folder.isEmpty())
        GTEST_SKIP() << "run by AMountEndsWithTheTestThatMadeIt";
    std::puts((new test::StalledMount(folder))->isMounted() ? "mounted" : "no mount here");
    std::fflush(stdout);
    std::raise(SIGKILL);
}

// A test killed before it lets its stalled mount go leaves no mount behind.
TEST(StalledMountTest, AMountEndsWithTheTestThatMadeIt)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("mount");
    QProcess helper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("CORVANE_TEST_STALLED_MOUNT_AT", folder);
    helper.setProcessEnvironment(environment);
    helper.start(QCoreApplication::applicationFilePath(),
                 {"--gtest_filter=StalledMountTest.HelperMountsAndIsKilled"});
    ASSERT_TRUE(helper.waitForFinished(60000));
    EXPECT_EQ(helper.exitStatus(), QProcess::CrashExit);
    const bool mounted = helper.readAllStandardOutput().contains("mounted\n");
    // Left behind, it is unmounted all the same.
    const bool left = ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH) == 0;
    if (!mounted)
        GTEST_SKIP() << "No FUSE mount here";
    EXPECT_FALSE(left);
}

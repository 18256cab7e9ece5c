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

namespace {

constexpr char kMountAt[] = "CORVANE_TEST_STALLED_MOUNT_AT";

bool isMountPoint(const QString &folder)
{
    QFile table("/proc/self/mountinfo");
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray needle = ' ' + QFile::encodeName(folder) + ' ';
    return table.readAll().contains(needle);
}

} // namespace

// Run by the test below in a process of its own: mounts a stalled folder and
// dies at once, as a test ended on its clock does.
TEST(StalledMountTest, HelperMountsAndIsKilled)
{
    const QString folder = qEnvironmentVariable(kMountAt);
    if (folder.isEmpty())
        GTEST_SKIP() << "run by AMountEndsWithTheTestThatMadeIt";
    const auto *mount = new test::StalledMount(folder);
    std::puts(mount->isMounted() ? "mounted" : "no mount here");
    std::fflush(stdout);
    std::raise(SIGKILL);
}

// A test that mounts a stalled folder and is killed before it lets go (a
// ctest timeout under a sanitizer, an interrupt) leaves no mount behind.
TEST(StalledMountTest, AMountEndsWithTheTestThatMadeIt)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("mount");
    QProcess helper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kMountAt, folder);
    helper.setProcessEnvironment(environment);
    helper.start(QCoreApplication::applicationFilePath(),
                 {"--gtest_filter=StalledMountTest.HelperMountsAndIsKilled"});
    ASSERT_TRUE(helper.waitForFinished(60000));
    EXPECT_EQ(helper.exitStatus(), QProcess::CrashExit);
    const bool mounted = helper.readAllStandardOutput().contains("mounted\n");
    const bool left = isMountPoint(folder);
    if (left)
        ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
    if (!mounted)
        GTEST_SKIP() << "No FUSE mount here";
    EXPECT_FALSE(left);
}

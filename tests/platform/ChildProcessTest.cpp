/*
 * Tests for ChildProcess, which launches a tool and reports how it ended, and for Workspace, which
 * lists, checks and ends running programs by executable path. Each ChildProcess is set up first
 * (path, arguments, directory, environment, channels, termination handler), then launched once.
 * After that it is waited on, read, interrupted or killed. Two helpers read Linux's /proc so that
 * runs can be checked for unreaped children and leftover descriptors. The Workspace tests start
 * their target programs through ChildProcess and then act on them by path.
 */
#include "common/TestSupport.h"
#include "fixtures/http/LocalHttpServer.h"
#include "platform/desktop/Workspace.h"
#include "platform/net/HttpClient.h"
#include "platform/processes/ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace corvane;
using namespace std::chrono_literals;

namespace {

// Children of this process that have ended but were not reaped.
int zombieChildren()
{
    int count = 0;
    const QString self = QString::number(getpid());
    for (const QString &entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat("/proc/" + entry + "/stat");
        // A process can end between the directory listing and this open; such an entry is skipped.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(stat.readAll());
        // The command name in parentheses may itself hold spaces or ')'. Splitting after the last
        // ')' and its following space makes fields[0] the state and fields[1] the parent's pid.
        const QStringList fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[0] == "Z" && fields[1] == self)
            ++count;
    }
    return count;
}

int openDescriptors()
{
    // Descriptor entries are symbolic links, often to targets such as sockets or pipes that are no
    // files. QDir::System is what lists those.
    return int(QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

} // namespace

TEST(ChildProcess, RunsWithArgumentsDirectoryEnvironmentAndPipes)
{
    QTemporaryDir dir;
    ChildProcess process;
    process.setExecutablePath("/bin/sh");
    // The shell prints four lines checked below in order: its directory, the variable, its own
    // command line with NULs as spaces, and what its standard input points at. It also writes to
    // standard error and exits with status 3.
    process.setArguments({"-c",
                          "pwd; echo \"$CORVANE_CHILD_TEST\"; tr '\\0' ' ' < /proc/$$/cmdline; "
                          "echo; readlink /proc/$$/fd/0; echo oops >&2; exit 3"});
    process.setWorkingDirectory(dir.path());
    // A non-ASCII value checks that the environment keeps its UTF-8 bytes intact.
    process.setEnvironmentAdditions({{"CORVANE_CHILD_TEST", "ünï"}});
    process.setStandardOutput(ChildProcess::Channel::Pipe);
    process.setStandardError(ChildProcess::Channel::Pipe);
    std::atomic<int> handled{0};
    std::atomic<int> status{-1};
    // The handler's state is atomic and awaited below with waitUntil, as the handler may run on
    // another thread.
    process.setTerminationHandler([&](const ChildProcess::Termination &termination) {
        status = termination.status;
        ++handled;
    });
    EXPECT_FALSE(process.isRunning());
    process.launch();

    // The shell exits well before the deadline, so collection ends with the child finished and
    // both pipes drained.
    const auto collected = process.collectOutput(ChildProcess::Clock::now() + 5s);
    EXPECT_TRUE(collected.finished);
    const QStringList lines = QString::fromUtf8(collected.standardOutput).split('\n');
    ASSERT_GE(lines.size(), 3);
    // Canonical paths compare equal even where the temporary directory's path runs through a
    // symbolic link.
    EXPECT_EQ(QFileInfo(lines[0]).canonicalFilePath(), QFileInfo(dir.path()).canonicalFilePath());
    EXPECT_EQ(lines[1], "ünï");
    EXPECT_TRUE(lines[2].startsWith("/bin/sh -c ")) << lines[2].toStdString();
    // A tool in a process group of its own must never read the terminal.
    ASSERT_GE(lines.size(), 4);
    // Standard input, left unset, is /dev/null rather than this process's input.
    EXPECT_EQ(lines[3], "/dev/null");
    EXPECT_EQ(collected.standardError, "oops\n");

    EXPECT_TRUE(process.waitUntilExit(5000ms));
    // The handler may still be running when waitUntilExit returns, so it is awaited on its own.
    EXPECT_TRUE(test::waitUntil([&] { return handled.load() == 1; }));
    EXPECT_EQ(status.load(), 3);
    EXPECT_FALSE(process.isRunning());
    ASSERT_TRUE(process.termination());
    EXPECT_EQ(process.termination()->reason, ChildProcess::TerminationReason::Exit);
    // A ChildProcess launches at most once; a second launch throws even after the first run ended.
    EXPECT_THROW(process.launch(), LaunchError);
}

TEST(ChildProcess, MissingExecutableIsALaunchError)
{
    ChildProcess process;
    process.setExecutablePath("/nonexistent/corvane-tool");
    try {
        process.launch();
        FAIL() << "launched a missing tool";
    } catch (const LaunchError &error) {
        // The exec failure's errno reaches the caller as a LaunchError thrown from launch itself.
        EXPECT_EQ(error.errorNumber(), ENOENT);
        EXPECT_TRUE(error.description().contains("/nonexistent/corvane-tool"));
    }
    EXPECT_FALSE(process.isRunning());
    EXPECT_FALSE(process.isLaunched());
    // A failed launch leaves no child behind to reap.
    EXPECT_EQ(zombieChildren(), 0);
}

TEST(ChildProcess, InterruptEndsASleepingChildAndTheHandlerRunsOnce)
{
    ChildProcess process;
    process.setExecutablePath("/bin/sleep");
    process.setArguments({"30"});
    std::atomic<int> handled{0};
    process.setTerminationHandler([&](const ChildProcess::Termination &) { ++handled; });
    // An interrupt before launch sends nothing and does not stop the launch that follows.
    process.interrupt();
    process.launch();
    EXPECT_TRUE(process.isRunning());
    process.interrupt();
    EXPECT_TRUE(process.waitUntilExit(5000ms));
    ASSERT_TRUE(process.termination());
    EXPECT_EQ(process.termination()->reason, ChildProcess::TerminationReason::UncaughtSignal);
    EXPECT_EQ(process.termination()->status, SIGINT);
    // After the reap the pid may belong to someone else: nothing is sent.
    process.interrupt();
    // Events are pumped so that a second handler call, had there been one, would be counted.
    test::pumpFor(50ms);
    EXPECT_EQ(handled.load(), 1);
}

TEST(ChildProcess, ManyShortRunsFromManyThreadsLeaveNoZombieOrDescriptor)
{
    const int descriptorsBefore = openDescriptors();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Eight threads of 25 runs each, 200 launches, overlap to expose races in reaping and in
    // descriptor handling.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                ChildProcess process;
                process.setExecutablePath("/bin/echo");
                process.setArguments({"hello"});
                process.setStandardOutput(ChildProcess::Channel::Pipe);
                process.launch();
                if (process.readAllStandardOutput() != "hello\n" || !process.waitUntilExit(5000ms))
                    ++failures;
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(zombieChildren(), 0);
    // Descriptors may close a moment after the runs end, so the count is polled.
    EXPECT_TRUE(test::waitUntil([&] { return openDescriptors() <= descriptorsBefore; }))
        << openDescriptors() << " descriptors, " << descriptorsBefore << " before";
}

// Whatever a library opened without close-on-exec, a file, a socket pair or
// libcurl's wake-up sockets while a request is held open, stays with us.
TEST(ChildProcess, AToolInheritsOnlyItsStandardDescriptors)
{
    // These descriptors are opened without close-on-exec. The held request also keeps the HTTP
    // client's sockets open while the tool runs.
    const int file = ::open("/dev/null", O_RDONLY);
    int pair[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    fixture::LocalHttpServer server;
    server.setReply("/held", {.held = true});
    auto client = HttpClient::makeNetworkClient();
    const auto request = client->get({server.url("/held"), {}, {30s, 60s, 1024}}, [](auto &) {});
    ASSERT_TRUE(test::waitUntil([&] { return server.heldCount() == 1; }));
    // Listed, as tools run off the main thread, by a child of the shell's own.
    QByteArray listing;
    std::thread([&] {
        ChildProcess process;
        process.setExecutablePath("/bin/sh");
        // $$ is the shell's pid, so ls, its child, lists the shell's descriptors rather than its
        // own.
        process.setArguments({"-c", "ls /proc/$$/fd"});
        process.setStandardOutput(ChildProcess::Channel::Pipe);
        process.launch();
        listing = process.collectOutput(ChildProcess::Clock::now() + 10s).standardOutput;
    }).join();
    // Exactly the three standard descriptors; any inherited one would add a line.
    EXPECT_EQ(listing.toStdString(), "0\n1\n2\n");

    // The request is cancelled before the server lets go of it, and the client is reset before the
    // test's own descriptors are closed.
    request->cancel();
    server.release();
    client.reset();
    for (const int descriptor : {file, pair[0], pair[1]})
        ::close(descriptor);
}

TEST(ChildProcess, CollectOutputStopsAtTheDeadlineWhileTheChildRuns)
{
    ChildProcess process;
    process.setExecutablePath("/bin/sh");
    // exec makes sleep take over the shell's pid, so the later interrupt reaches the sleeping
    // program itself.
    process.setArguments({"-c", "echo started; exec sleep 30"});
    process.setStandardOutput(ChildProcess::Channel::Pipe);
    process.launch();
    const auto started = ChildProcess::Clock::now();
    const auto collected = process.collectOutput(started + 300ms);
    // The bound only shows the collection did not wait for the 30-second child.
    EXPECT_LT(ChildProcess::Clock::now() - started, 20s);
    EXPECT_FALSE(collected.finished);
    EXPECT_EQ(collected.standardOutput, "started\n");
    EXPECT_TRUE(process.isRunning());
    process.interrupt();
    EXPECT_TRUE(process.waitUntilExit(5000ms));
}

TEST(ChildProcess, ALaunchOnTheMainThreadIsReportedAndKillEndsALateChild)
{
    QStringList reported;
    // Only the launch made on the main thread should be reported. The one from the worker thread
    // below is not.
    ChildProcess::setMainThreadLaunchHandler(
        [&](const QString &path, const QStringList &arguments) {
            reported << path + " " + arguments.join(' ');
        });
    ChildProcess onMain;
    onMain.setExecutablePath("/bin/sleep");
    onMain.setArguments({"30"});
    onMain.launch();
    std::thread([] {
        ChildProcess elsewhere;
        elsewhere.setExecutablePath("/bin/true");
        elsewhere.launch();
        elsewhere.waitUntilExit(10s);
    }).join();
    // The handler is cleared so that later tests' launches are not reported into this test's list.
    ChildProcess::setMainThreadLaunchHandler({});
    EXPECT_EQ(reported, QStringList{"/bin/sleep 30"});

    onMain.kill();
    ASSERT_TRUE(onMain.waitUntilExit(10s));
    EXPECT_EQ(onMain.termination()->reason, ChildProcess::TerminationReason::UncaughtSignal);
    EXPECT_EQ(onMain.termination()->status, SIGKILL);
}

TEST(Workspace, ListsExecutablesAndAbsoluteFirstArguments)
{
    ChildProcess sleeper;
    sleeper.setExecutablePath("/bin/sleep");
    sleeper.setArguments({"30"});
    sleeper.launch();

    // The launch returns once the child runs its new image; the kernel lays
    // out its arguments a moment later, and only then shows its argv[0].
    QStringList paths;
    EXPECT_TRUE(test::waitUntil([&] {
        paths = Workspace::runningExecutablePaths();
        return paths.contains("/bin/sleep");
    }));
    // The test binary itself shows up under its resolved executable path.
    EXPECT_TRUE(paths.contains(QFileInfo("/proc/self/exe").symLinkTarget()));
    // The resolved path is listed too, for systems where /bin links elsewhere.
    EXPECT_TRUE(paths.contains(QFileInfo("/bin/sleep").canonicalFilePath()));

    sleeper.interrupt();
    EXPECT_TRUE(sleeper.waitUntilExit(5000ms));
}

TEST(Workspace, EndsAnApplicationByItsExecutableAndSeesWhenItIsGone)
{
    QTemporaryDir dir;
    const QString executable = dir.filePath("Simulator");
    // A copy under its own name gives a path that only this test's two processes run.
    ASSERT_TRUE(QFile::copy("/bin/sleep", executable));
    const QString path = QFileInfo(executable).canonicalFilePath();
    ChildProcess obliging;
    obliging.setExecutablePath(executable);
    obliging.setArguments({"30"});
    obliging.launch();
    // The same program, with SIGTERM ignored.
    ChildProcess stubborn;
    stubborn.setExecutablePath("/bin/sh");
    // A signal ignored with trap stays ignored across exec, so the copied sleep ignores SIGTERM.
    stubborn.setArguments({"-c", "trap '' TERM; exec '" + executable + "' 30"});
    stubborn.launch();
    ASSERT_TRUE(
        test::waitUntil([&] { return Workspace::runningExecutablePaths().count(path) == 2; }));

    Workspace workspace;
    EXPECT_TRUE(workspace.isApplicationRunning(path));
    // Both processes get SIGTERM. Only the obliging one ends, so the application still counts as
    // running.
    EXPECT_TRUE(workspace.terminateApplication(path));
    ASSERT_TRUE(obliging.waitUntilExit(5000ms));
    EXPECT_EQ(obliging.termination()->status, SIGTERM);
    EXPECT_TRUE(workspace.isApplicationRunning(path));

    stubborn.kill();
    ASSERT_TRUE(stubborn.waitUntilExit(5000ms));
    EXPECT_TRUE(test::waitUntil([&] { return !workspace.isApplicationRunning(path); }));
    // With no process left at that path, terminateApplication reports false.
    EXPECT_FALSE(workspace.terminateApplication(path));
}

TEST(ChildProcess, AHandlerHoldingItsProcessIsReleasedAfterTheRun)
{
    std::weak_ptr<ChildProcess> weak;
    std::atomic<bool> handled{false};
    {
        auto process = std::make_shared<ChildProcess>();
        weak = process;
        process->setExecutablePath("/bin/true");
        // The handler holds a shared pointer to its own process, a cycle that breaks only if the
        // handler is dropped once the run ends.
        process->setTerminationHandler([process, &handled](const ChildProcess::Termination &) {
            handled = !process->isRunning();
        });
        process->launch();
    }
    // The process object is freed only after its run has ended and the handler has released its
    // copy.
    EXPECT_TRUE(test::waitUntil([&] { return weak.expired(); }));
    EXPECT_TRUE(handled.load());
}

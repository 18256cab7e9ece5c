/*
 * Tests a Device's screenshots, pasteboard copies, screen recordings and status bar overrides
 * against a FixtureTree that plays the toolset and simctl and logs each invocation. SetUp points
 * SystemPaths at the tree and resets the shared settings and preset repository. It also installs a
 * fake pasteboard and pins the screenshot clock, so file names are predictable. It subscribes to
 * recordingDidChange, keeping each isRecording value under m_mutex. makeDevice adds a new toolset
 * and booted device for every call and clears the log, so calls() shows only what follows.
 * TearDown stops any running recording and waits for it before tearing down the shared state.
 */
#include "common/CaptureFakes.h"
#include "common/StalledPlaces.h"
#include "common/TestSupport.h"
#include "core/CorvaneSettings.h"
#include "core/Observer.h"
#include "core/Toolset.h"
#include "fixtures/FixtureTree.h"
#include "fixtures/http/HostileReplies.h"
#include "model/Device.h"
#include "model/DeviceCapture.h"
#include "model/ScreenshotDateFormatter.h"
#include "model/StatusBarPreset.h"
#include "model/StatusBarPresetRepository.h"
#include "platform/processes/ChildProcess.h"
#include "platform/queues/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/files/PlaceCheck.h"
#include "platform/files/SystemPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QScopeGuard>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace corvane;
using namespace std::chrono_literals;

namespace {

using test::FakePasteboard;

class DeviceCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The runtime is added before the paths are published, so the devices made later can use
        // it.
        m_tree.addRuntime("iOS", "17.5");
        SystemPaths::setCurrent(m_tree.paths());
        QDir().mkpath(m_tree.paths().temporaryDir);
        QDir().mkpath(savePath());
        // Settings and the key-value store are both file-backed inside the tree, so no test
        // touches the user's own configuration.
        CorvaneSettings::resetShared(
            UserDefaults::withFile(m_tree.root() + "/config/com.quendrith.corvane.conf"),
            std::make_shared<CloudKeyValueStore>(m_tree.root() + "/Sync/KeyValueStore.json"));
        settings()->registerCommonSettings();
        // The common settings are registered before the save path is set; captures go to
        // <root>/Captures.
        settings()->setSavePath(QUrl::fromLocalFile(savePath()));
        StatusBarPresetRepository::resetShared();
        // An empty preset list, so no preset exists until a test adds one.
        test::writeFile(StatusBarPresetRepository::defaultFilePath(), "[]");

        m_pasteboard = std::make_shared<FakePasteboard>();
        Pasteboard::setGeneral(m_pasteboard);
        // The pinned clock makes every capture file name carry the same timestamp.
        ScreenshotDateFormatter::setClock(
            [] { return QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)); });
        m_recordingObserver = observeNotification(
            Device::recordingDidChange, nullptr, [this](const Notification &n, const ObjectPtr &) {
                // Notifications can arrive from the recording's own thread, hence the lock.
                std::lock_guard lock(m_mutex);
                m_recordingPosts.push_back(n.userInfo.value("isRecording").toBool());
            });
    }

    void TearDown() override
    {
        // A recording still running is stopped and awaited before the tree and settings it uses
        // are reset.
        if (m_device && m_device->recordingTask()) {
            m_device->stopRecording();
            test::waitUntil([&] { return !m_device->isRecording(); });
        }
        // The observer is invalidated before the shared objects it could be told about are reset.
        m_recordingObserver->invalidate();
        ScreenshotDateFormatter::setClock(nullptr);
        Pasteboard::setGeneral(nullptr);
        StatusBarPresetRepository::resetShared();
        CorvaneSettings::resetShared();
        SystemPaths::resetToEnvironment();
    }

    static std::shared_ptr<CorvaneSettings> settings() { return CorvaneSettings::shared(); }
    QString savePath() const { return m_tree.root() + "/Captures"; }

    // A booted iPhone of a new Xcode of that version.
    DevicePtr makeDevice(const QString &version, const QString &title = "iPhone 15")
    {
        // The counter makes each bundle name unique, so calling twice with "16.0" still adds two
        // separate toolsets.
        fixture::XcodeSpec spec;
        spec.name = "Xcode-" + version + "-" + QString::number(++m_xcodes) + ".app";
        spec.version = version;
        const QString bundle = m_tree.addXcode(spec);
        fixture::DeviceSpec device;
        device.name = title;
        device.deviceType = "iPhone 15";
        device.runtime = "iOS 17.5";
        device.booted = true;
        // Every call adds another booted device and replaces m_udid, m_toolset and m_device, so
        // helpers and TearDown always see the latest one.
        m_udid = m_tree.addDevice(device);
        // m_toolset holds the toolset; once a test resets it, the device makes no further simctl
        // calls, as the status bar and recording tests show.
        m_toolset = Toolset::make(QUrl::fromLocalFile(bundle));
        EXPECT_TRUE(m_toolset);
        m_device = Device::initFromListLine(title + " (" + m_udid + ") (Booted)",
                                            Runtime(Runtime::System::iOS, "17.5"), m_toolset);
        EXPECT_TRUE(m_device);
        // The log is cleared, so calls().at(0) is the first command issued after the device was
        // made.
        m_tree.clearLog();
        return m_device;
    }

    // The arguments of each simctl call since the device was made.
    QList<QStringList> calls() const
    {
        QList<QStringList> result;
        // Only simctl invocations count; other tools in the log are skipped.
        for (const auto &invocation : m_tree.invocations())
            if (invocation.tool == "simctl")
                result << invocation.arguments;
        return result;
    }

    int recordings() const
    {
        int count = 0;
        for (const auto &call : calls())
            count += call.contains("recordVideo") ? 1 : 0;
        return count;
    }

    // The overrides the fake device has stored under "statusBar", empty once cleared.
    QVariantMap statusBar() const { return m_tree.deviceExtras(m_udid).value("statusBar").toMap(); }

    StatusBarPresetPtr addPreset()
    {
        // A preset named "Clean" with a hyphenated carrier name; it replaces the repository's
        // whole list.
        auto preset = StatusBarPreset::make("Clean");
        preset->setCarrierName("Car-rier");
        StatusBarPresetRepository::shared()->setPresets({preset});
        return preset;
    }

    std::vector<bool> recordingPosts()
    {
        // Returns a copy taken under the lock, so the caller reads it without racing the observer.
        std::lock_guard lock(m_mutex);
        return m_recordingPosts;
    }

    bool recordingRuns()
    {
        // Waits until test::catchesInterrupt is true for the current recording task; tests call
        // this before stopping.
        return test::waitUntil([&] { return test::catchesInterrupt(m_device->recordingTask()); });
    }

    fixture::FixtureTree m_tree;
    int m_xcodes = 0;
    QString m_udid;
    std::shared_ptr<Toolset> m_toolset;
    DevicePtr m_device;
    std::shared_ptr<FakePasteboard> m_pasteboard;
    std::shared_ptr<NotificationObserver> m_recordingObserver;
    std::mutex m_mutex;
    std::vector<bool> m_recordingPosts;
};

} // namespace

TEST_F(DeviceCaptureTest, OverrideArgumentsFollowTheXcode)
{
    auto preset = StatusBarPreset::make("P");
    // The first device runs a 15.3 toolset and its override uses the preset's default values; the
    // operator name comes out as "Carrier".
    makeDevice("15.3")->setStatusBarUsing(*preset);
    ASSERT_EQ(calls().size(), 1);
    EXPECT_EQ(calls().at(0),
              QStringList({"status_bar",  m_udid,           "override", "--time",
                           "09:41",       "--dataNetwork",  "hide",     "--wifiMode",
                           "active",      "--wifiBars",     "3",        "--cellularMode",
                           "active",      "--cellularBars", "4",        "--batteryState",
                           "discharging", "--batteryLevel", "100",      "--operatorName",
                           "Carrier"}));
    EXPECT_EQ(statusBar().value("dataNetwork"), "hide");
    EXPECT_EQ(statusBar().value("time"), "09:41");

    // On 16.0, "12:05 PM" is sent as "12:05" and "lte +" as "lte+".
    preset->setTime("12:05 PM");
    preset->setDataNetwork("lte +");
    makeDevice("16.0")->setStatusBarUsing(*preset);
    EXPECT_EQ(calls().at(0).mid(3, 4), QStringList({"--time", "12:05", "--dataNetwork", "lte+"}));
    // "9:41" and "notSupported" pass through unchanged. The hyphen in "My-Carrier" becomes an
    // underscore, both in the arguments (positions 19 and 20) and in what the device stores.
    preset->setDataNetwork("notSupported");
    preset->setTime("9:41");
    preset->setCarrierName("My-Carrier");
    makeDevice("16.0")->setStatusBarUsing(*preset);
    EXPECT_EQ(calls().at(0).mid(3, 4),
              QStringList({"--time", "9:41", "--dataNetwork", "notSupported"}));
    EXPECT_EQ(calls().at(0).mid(19), QStringList({"--operatorName", "My_Carrier"}));
    EXPECT_EQ(statusBar().value("operatorName"), "My_Carrier");
    EXPECT_EQ(statusBar().value("dataNetwork"), "notSupported");

    // A 11.3 toolset gets no operator name, so the last argument is the battery level; 11.4 gets
    // it.
    makeDevice("11.3")->setStatusBarUsing(*preset);
    EXPECT_FALSE(calls().at(0).contains("--operatorName"));
    EXPECT_EQ(calls().at(0).last(), "100");
    makeDevice("11.4")->setStatusBarUsing(*preset);
    EXPECT_EQ(calls().at(0).mid(calls().at(0).size() - 2),
              QStringList({"--operatorName", "My_Carrier"}));

    m_device->resetStatusBar();
    EXPECT_EQ(calls().last(), QStringList({"status_bar", m_udid, "clear"}));
    EXPECT_TRUE(statusBar().isEmpty());
    // With the toolset gone, neither call below runs simctl, so the count stays at the override
    // and the clear.
    m_toolset.reset();
    m_device->resetStatusBar();
    m_device->setStatusBarUsing(*preset);
    EXPECT_EQ(calls().size(), 2);
}

TEST_F(DeviceCaptureTest, AutoAppliedPresetIsFoundIgnoringCase)
{
    auto preset = addPreset();
    auto device = makeDevice("15.0");
    // No preset is auto-applied yet, so nothing runs.
    device->applyAutoAppliedStatusBar();
    EXPECT_TRUE(calls().isEmpty());

    // A name matching no preset leaves the screenshot alone, with only its io call.
    settings()->setAutoAppliedStatusBar("no-such-preset");
    device->screenshot();
    ASSERT_EQ(calls().size(), 1);
    EXPECT_EQ(calls().at(0).at(0), "io");

    // The lowercased identifier still finds the preset, and its override runs before the
    // screenshot.
    settings()->setAutoAppliedStatusBar(preset->uniqueIdentifier().toLower());
    m_tree.clearLog();
    device->screenshot();
    ASSERT_EQ(calls().size(), 2);
    EXPECT_EQ(calls().at(0).mid(0, 3), QStringList({"status_bar", m_udid, "override"}));
    EXPECT_EQ(calls().at(1).at(2), "screenshot");
}

TEST_F(DeviceCaptureTest, ScreenshotArgumentsAndFileNames)
{
    // JPEG with the mask turned off gives --mask=ignored and --type=jpeg, and the file ends in
    // .jpg.
    settings()->setImageFormat("jpeg");
    settings()->setIncludeMaskInCaptures(false);
    makeDevice("15.0")->screenshot();
    const QString expected =
        savePath() + "/Simulator Screen Shot - iPhone 15 - 2024-03-05 14.07.09.jpg";
    ASSERT_EQ(calls().size(), 1);
    EXPECT_EQ(calls().at(0),
              QStringList({"io", m_udid, "screenshot", "--mask=ignored", "--type=jpeg", expected}));
    EXPECT_TRUE(QFile::exists(expected));

    // On 11.3 neither mask nor type is passed, only the target path.
    makeDevice("11.3")->screenshot();
    EXPECT_EQ(calls().at(0), QStringList({"io", m_udid, "screenshot", expected}));

    // BMP falls back to PNG, and an included mask is black. 11.10 gets these arguments, so
    // versions are compared by number, not as text.
    settings()->setImageFormat("bmp");
    settings()->setIncludeMaskInCaptures(true);
    makeDevice("11.10", "A/B")->screenshot();
    // The "/" in the title becomes "-", so the name does not create a subfolder.
    const QString slashed = savePath() + "/Simulator Screen Shot - A-B - 2024-03-05 14.07.09.png";
    EXPECT_EQ(calls().at(0),
              QStringList({"io", m_udid, "screenshot", "--mask=black", "--type=png", slashed}));
    EXPECT_TRUE(QFile::exists(slashed));
    EXPECT_FALSE(QDir(savePath() + "/Simulator Screen Shot - A").exists());

    makeDevice("15.0");
    // A shut-down device still gets exactly one io call; the fake tool then fails it.
    m_tree.shutdown(m_udid);
    m_device->screenshot();
    EXPECT_EQ(calls().size(), 1);
}

TEST_F(DeviceCaptureTest, CopyScreenshotFillsThePasteboardOnlyOnSuccess)
{
    auto device = makeDevice("15.0");
    device->copyScreenshot();
    ASSERT_EQ(calls().size(), 1);
    const QString target = calls().at(0).last();
    // The pasteboard copy is written under <root>/tmp in a corvane-screenshot- folder, always as
    // PNG with the mask ignored.
    EXPECT_TRUE(target.startsWith(m_tree.root() + "/tmp/corvane-screenshot-"));
    EXPECT_TRUE(target.endsWith(".png"));
    EXPECT_EQ(calls().at(0).mid(3, 2), QStringList({"--mask=ignored", "--type=png"}));
    const QSize size = m_pasteboard->image.size();
    EXPECT_FALSE(size.isEmpty());
    device->screenshot();
    // The pasteboard image has the size of a saved screenshot of the same screen.
    EXPECT_EQ(
        size,
        QImage(savePath() + "/Simulator Screen Shot - iPhone 15 - 2024-03-05 14.07.09.png").size());
    m_tree.clearLog();

    m_pasteboard->clears = 0;
    m_tree.shutdown(m_udid);
    // A failed copy neither clears the pasteboard nor replaces the earlier image.
    device->copyScreenshot();
    EXPECT_EQ(calls().size(), 1);
    EXPECT_EQ(m_pasteboard->clears, 0);
    EXPECT_EQ(m_pasteboard->image.size(), size);
}

// The screenshot is read as every image from outside is: the toolset is the
// user's, and one past the pixel bound is refused, not decoded.
TEST_F(DeviceCaptureTest, ACopiedScreenshotIsReadWithinTheImageBounds)
{
    const struct {
        const char *name;
        QByteArray bytes;
        QSize copied;
        QString logged;
    } cases[] = {
        {"40 megapixels", fixture::blackPng(8000, 5000), {8000, 5000}, {}},
        {"one row more", fixture::blackPng(8000, 5001), {}, "The image is too large."},
        {"a page", "<html>", {}, "The image could not be read."},
    };
    auto device = makeDevice("15.0");
    const QString file = m_tree.root() + "/screenshot.png";
    fixture::Fault fault;
    // The fault makes the fake io tool deliver this file as its screenshot; each case rewrites it.
    fault.screenshotFile = file;
    m_tree.setFault("io", fault);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile written(file);
        ASSERT_TRUE(written.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(written.write(c.bytes), c.bytes.size());
        written.close();
        m_pasteboard->clears = 0;
        Log::Capture log;
        device->copyScreenshot();
        // The pasteboard is cleared once even when the image is refused, unlike a failure of the
        // tool itself.
        EXPECT_EQ(m_pasteboard->clears, 1);
        const QImage copied = m_pasteboard->image;
        EXPECT_EQ(copied.isNull() ? QSize() : copied.size(), c.copied);
        if (!c.logged.isEmpty())
            EXPECT_TRUE(log.contains("The screenshot could not be copied: " + c.logged));
    }
}

TEST_F(DeviceCaptureTest, RecordingStartsOnceAndEndsOnInterrupt)
{
    settings()->setVideoFormat("hevc");
    auto device = makeDevice("15.0");
    // Two quick starts and a third while recording still make only one recordVideo call.
    device->startRecording();
    device->startRecording();
    ASSERT_TRUE(test::waitUntil([&] { return recordings() == 1; }));
    device->startRecording();
    EXPECT_TRUE(device->isRecording());
    // The recording arguments are the codec from settings, the internal display, the mask ignored,
    // and an .mp4 path in the save folder.
    EXPECT_EQ(
        calls().at(0),
        QStringList(
            {"io", m_udid, "recordVideo", "--codec=hevc", "--display=internal", "--mask=ignored",
             savePath() + "/Simulator Screen Recording - iPhone 15 - 2024-03-05 14.07.09.mp4"}));
    ASSERT_TRUE(recordingRuns());
    EXPECT_EQ(recordings(), 1);
    EXPECT_EQ(recordingPosts(), std::vector<bool>{true});

    Log::Capture log;
    device->stopRecording();
    // Stopping posts false after the earlier true, and leaves no task and no error in the log.
    ASSERT_TRUE(test::waitUntil([&] { return recordingPosts().size() == 2; }));
    EXPECT_EQ(recordingPosts(), (std::vector<bool>{true, false}));
    EXPECT_FALSE(device->recordingTask());
    EXPECT_FALSE(log.contains("Error recording simulator"));
}

// A stop that came before the recording process had a pid was lost, and
// simctl recorded on with nobody to stop it. It is kept and sent once simctl
// records, so the video is finished (it ends with its index).
TEST_F(DeviceCaptureTest, AStopRightAfterTheStartEndsTheRecordingWithAFinishedVideo)
{
    auto device = makeDevice("15.0");
    const QString video =
        savePath() + "/Simulator Screen Recording - iPhone 15 - 2024-03-05 14.07.09.mp4";
    const auto stopBeforeItRuns = [&] {
        // The launch is held back until the stop has been made.
        auto release = std::make_shared<DispatchSemaphore>(0);
        // The queue's first block waits on the semaphore, so the start's launch is queued behind
        // it until the stop has been made.
        Device::recordingQueue()->async([release] { release->wait(); });
        device->startRecording();
        device->stopRecording();
        release->signal();
    };
    const auto stopRightAfterItIsMade = [&] {
        device->startRecording();
        // The stop is queued right behind the launch, so it arrives just after the recording
        // process is made.
        Device::recordingQueue()->async([device] { device->stopRecording(); });
    };
    for (const auto &startAndStop :
         {std::function<void()>(stopBeforeItRuns), std::function<void()>(stopRightAfterItIsMade)}) {
        const std::size_t posts = recordingPosts().size();
        startAndStop();
        ASSERT_TRUE(test::waitUntil([&] { return recordingPosts().size() == posts + 2; }));
        EXPECT_EQ(recordingPosts().back(), false);
        EXPECT_FALSE(device->isRecording());
        const QByteArray bytes = test::readFile(video);
        // The file must end with these eight bytes, which the earlier comment calls the video's
        // index.
        EXPECT_TRUE(bytes.endsWith(QByteArray("\0\0\0\x08moov", 8))) << bytes.size();
        ASSERT_TRUE(QFile::remove(video));
    }
    // One recordVideo call for each of the two cases.
    EXPECT_EQ(recordings(), 2);
}

TEST_F(DeviceCaptureTest, OldXcodeRecordingAndErrorText)
{
    auto device = makeDevice("11.3");
    fixture::Fault fault;
    fault.stderrText = "Error Domain=SimError Code=2";
    m_tree.setFault("io", fault);
    Log::Capture log;
    device->startRecording();
    ASSERT_TRUE(test::waitUntil([&] { return recordings() == 1; }));
    // On 11.3 the call is just io, udid, recordVideo, --display=internal and the path: no codec or
    // mask.
    EXPECT_EQ(calls().at(0).mid(2, 2), QStringList({"recordVideo", "--display=internal"}));
    EXPECT_EQ(calls().at(0).size(), 5);
    ASSERT_TRUE(recordingRuns());
    device->stopRecording();
    ASSERT_TRUE(test::waitUntil([&] { return !device->isRecording(); }));
    // The log carries both the tool's usual output and the error text the fault adds.
    EXPECT_TRUE(log.contains("Error recording simulator: Recording started\nWrote video to: "));
    EXPECT_TRUE(log.contains("Error Domain=SimError Code=2"));
}

TEST_F(DeviceCaptureTest, ARemovedSimctlEndsTheRecording)
{
    auto device = makeDevice("15.0");
    Log::Capture log;
    QStringList told;
    const auto observer = observeNotification(Device::captureDidFail, nullptr,
                                              [&](const Notification &n, const ObjectPtr &) {
                                                  std::lock_guard lock(m_mutex);
                                                  told << n.userInfo.value("reason").toString();
                                              });
    const QString simctl = m_toolset->simctlPath().toLocalFile();
    // With simctl deleted the launch fails, yet posts go true and then false, so observers see the
    // recording end.
    ASSERT_TRUE(QFile::remove(simctl));
    device->startRecording();
    ASSERT_TRUE(test::waitUntil([&] { return recordingPosts().size() == 2; }));
    EXPECT_EQ(recordingPosts(), (std::vector<bool>{true, false}));
    EXPECT_FALSE(device->isRecording());
    EXPECT_TRUE(log.contains("Error recording simulator"));
    // The launch that failed is told, with why.
    ASSERT_TRUE(test::waitUntil([&] {
        std::lock_guard lock(m_mutex);
        return !told.isEmpty();
    }));
    {
        std::lock_guard lock(m_mutex);
        EXPECT_EQ(told.size(), 1);
        // The reason names the missing file, so the user can tell what is gone.
        EXPECT_TRUE(told.first().contains(QFileInfo(simctl).fileName()))
            << told.first().toStdString();
    }
    observer->invalidate();

    // Without a toolset, startRecording posts nothing, even after pumping for 30 ms.
    m_toolset.reset();
    device->startRecording();
    test::pumpFor(30ms);
    EXPECT_EQ(recordingPosts().size(), 2u);
}

// A screenshot or a recording whose save folder is gone, is no folder, or
// does not answer (a seam for a mount whose server has gone) runs no simctl
// and is told, naming the folder and the reason; the device records again.
TEST_F(DeviceCaptureTest, ACaptureWithNowhereToGoIsToldNamingTheFolderAndWhy)
{
    // Three save folders: one missing, one that is a regular file, and one whose look never
    // answers.
    const QString gone = m_tree.root() + "/Gone", file = m_tree.root() + "/File",
                  silent = m_tree.root() + "/Silent";
    ASSERT_TRUE(test::writeFile(file, "x") && QDir().mkpath(silent));
    std::vector<QVariantMap> told;
    const auto observer = observeNotification(Device::captureDidFail, nullptr,
                                              [&](const Notification &n, const ObjectPtr &) {
                                                  std::lock_guard lock(m_mutex);
                                                  told.push_back(n.userInfo);
                                              });
    const struct {
        QString folder;
        QString reason;
    } cases[] = {
        {gone, "The folder “" + gone + "” does not exist."},
        {file, "“" + file + "” is not a folder."},
        {silent, "The folder “" + silent + "” does not answer."},
    };
    auto device = makeDevice("15.0");
    for (const auto &c : cases) {
        std::optional<test::StalledLooks> stalled;
        // The stall is in place only for the silent folder's case and ends when the optional goes
        // out of scope.
        if (c.folder == silent)
            stalled.emplace(silent);
        settings()->setSavePath(QUrl::fromLocalFile(c.folder));
        for (const QString capture : {"screenshot", "recording"}) {
            SCOPED_TRACE((c.folder + " " + capture).toStdString());
            capture == "screenshot" ? device->screenshot() : device->startRecording();
            ASSERT_TRUE(test::waitUntil([&] {
                std::lock_guard lock(m_mutex);
                return !told.empty();
            }));
            std::lock_guard lock(m_mutex);
            // Exactly one notice per capture, naming the capture, the folder and the reason.
            EXPECT_EQ(told,
                      std::vector<QVariantMap>(
                          {{{"capture", capture}, {"folder", c.folder}, {"reason", c.reason}}}));
            told.clear();
        }
        // No simctl ran for any capture, and no recording was left started.
        EXPECT_TRUE(calls().isEmpty());
        EXPECT_FALSE(device->isRecording());
    }
    // With the save folder restored, recording works again on the same device.
    settings()->setSavePath(QUrl::fromLocalFile(savePath()));
    device->startRecording();
    EXPECT_TRUE(test::waitUntil([&] { return recordings() == 1; }));
    observer->invalidate();
}

// A folder the look could not reach (a mount whose server has died) is not
// said to be missing: the reason is the one the system gave.
TEST_F(DeviceCaptureTest, AFolderThatCannotBeReachedIsNotToldAsMissing)
{
    // The look reports ENOTCONN, and the reason quotes std::strerror's text for it instead of
    // saying the folder is missing; 5s is the limit passed for the look.
    PlaceCheck::setLookForTesting([](const QString &) { return PlaceLook{.error = ENOTCONN}; });
    const auto restore = qScopeGuard([] { PlaceCheck::setLookForTesting(nullptr); });
    EXPECT_EQ(saveFolderProblem(m_tree.root() + "/Dead", 5s),
              "The folder “" + m_tree.root() +
                  "/Dead” cannot be reached: " + std::strerror(ENOTCONN) + ".");
}

// The pasteboard's screenshot was left in the shared temporary folder,
// readable by every user, one file per copy. It is written in a folder only
// this user may enter, and that goes with it whether the copy reaches the
// pasteboard, the tool fails or the image is refused.
TEST_F(DeviceCaptureTest, ACopiedScreenshotLeavesNothingBehind)
{
    const QString temporary = m_tree.paths().temporaryDir;
    const QString large = m_tree.root() + "/large.png";
    ASSERT_TRUE(test::writeFile(large, fixture::blackPng(8000, 5001)));
    fixture::Fault failing;
    failing.stderrText = "Error: the screen is gone";
    fixture::Fault refused;
    refused.screenshotFile = large;
    const struct {
        const char *name;
        std::optional<fixture::Fault> fault;
        int copies;
        bool copied;
    } cases[] = {
        {"copied", std::nullopt, 20, true},
        {"the tool fails", failing, 1, false},
        {"refused by the bounds", refused, 1, false},
    };
    auto device = makeDevice("15.0");
    // Entries of the shared folder the test process's own files are not.
    const auto leftIn = [](const QString &folder) {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                      QDir::NoDotAndDotDot);
    };
    // A snapshot of the system temporary folder before the copies, so other processes' files there
    // do not count.
    const QStringList shared = leftIn(QDir::tempPath());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m_tree.clearFaults();
        if (c.fault)
            m_tree.setFault("io", *c.fault);
        m_tree.clearLog();
        for (int i = 0; i < c.copies; ++i) {
            m_pasteboard->image = QImage();
            device->copyScreenshot();
            EXPECT_EQ(m_pasteboard->image.isNull(), !c.copied);
        }
        ASSERT_EQ(calls().size(), c.copies);
        for (const QStringList &call : calls()) {
            const QFileInfo target(call.last());
            // For a target "<tmp>/corvane-screenshot-X/file.png", absolutePath is the corvane
            // folder, and dropping its last part must give the tree's temporary folder.
            EXPECT_EQ(target.absolutePath().section('/', 0, -2), temporary);
            EXPECT_TRUE(target.dir().dirName().startsWith("corvane-screenshot-"));
            // The private folder is gone after the copy, whether it succeeded, the tool failed or
            // the image was refused.
            EXPECT_FALSE(target.dir().exists());
        }
        EXPECT_EQ(leftIn(temporary), QStringList());
        EXPECT_EQ(leftIn(QDir::tempPath()), shared);
    }
}

// While simctl writes it, the folder is the user's own: no link, and no
// other user may enter it.
TEST_F(DeviceCaptureTest, TheCopiedScreenshotsFolderIsTheUsersOwn)
{
    auto device = makeDevice("15.0");
    fixture::Fault slow;
    // A one-second delay keeps simctl running long enough to inspect the folder while it is in
    // use.
    slow.delaySeconds = 1;
    m_tree.setFault("io", slow);
    std::thread copying([&] { device->copyScreenshot(); });
    const QDir temporary(m_tree.paths().temporaryDir);
    struct stat status {};
    // The folder is looked at as soon as simctl has been called with it.
    const bool seen = test::waitUntil([&] {
        return !calls().isEmpty() &&
               ::lstat(
                   QFile::encodeName(QFileInfo(calls().at(0).last()).absolutePath()).constData(),
                   &status) == 0;
    });
    copying.join();
    ASSERT_TRUE(seen);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_uid, ::geteuid());
    // Permission bits 0700: only the owner, this process's effective user, may enter.
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_FALSE(m_pasteboard->image.isNull());
    EXPECT_EQ(temporary.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// A screenshot, a pasteboard screenshot or a recording that simctl fails was
// silent. Each is told, with what simctl said.
TEST_F(DeviceCaptureTest, ACaptureThatTheToolFailsIsToldWithItsReason)
{
    // The text the fake tool gives for a device that is shut down, expected verbatim as the
    // reason.
    const QString shutDown = "An error was encountered processing the command "
                             "(domain=com.apple.CoreSimulator.SimError, code=405):\n"
                             "Unable to lookup in current state: Shutdown";
    const struct {
        const char *name;
        QString capture;
        bool booted;
        QString stderrText;
        QString reason;
    } cases[] = {
        {"screenshot of a device shut down", "screenshot", false, {}, shutDown},
        {"copy of a device shut down", "copy", false, {}, shutDown},
        {"recording of a device shut down", "recording", false, {}, shutDown},
        {"screenshot with an error said", "screenshot", true, "  Error: no display  \n",
         "Error: no display"},
        {"copy with an error said", "copy", true, "Error: no display", "Error: no display"},
    };
    std::vector<QVariantMap> told;
    const auto observer = observeNotification(Device::captureDidFail, nullptr,
                                              [&](const Notification &n, const ObjectPtr &) {
                                                  std::lock_guard lock(m_mutex);
                                                  told.push_back(n.userInfo);
                                              });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new device per case, with faults cleared, so one case's state cannot reach the next.
        auto device = makeDevice("15.0");
        m_tree.clearFaults();
        if (!c.booted)
            m_tree.shutdown(m_udid);
        fixture::Fault fault;
        // Spaces and the newline around the error text are trimmed from the reason.
        fault.stderrText = c.stderrText;
        if (!c.stderrText.isEmpty())
            m_tree.setFault("io", fault);
        if (c.capture == "screenshot")
            device->screenshot();
        else if (c.capture == "copy")
            device->copyScreenshot();
        else
            device->startRecording();
        ASSERT_TRUE(test::waitUntil([&] {
            std::lock_guard lock(m_mutex);
            return !told.empty();
        }));
        EXPECT_TRUE(test::waitUntil([&] { return !device->isRecording(); }));
        std::lock_guard lock(m_mutex);
        // These notices carry only the capture and the reason, with no folder.
        EXPECT_EQ(told, std::vector<QVariantMap>({{{"capture", c.capture}, {"reason", c.reason}}}));
        told.clear();
    }
    observer->invalidate();
}

// What a notification shows of a tool's message is its own lines, bounded.
TEST_F(DeviceCaptureTest, AToolsMessageIsTrimmedAndBounded)
{
    // Lines of 100 characters: three joined by newlines make 302 characters, cut to 299 plus "…"
    // for 300.
    const QString line(100, 'x');
    const struct {
        const char *name;
        QString message;
        QString shown;
    } cases[] = {
        {"the runner's lines", "first:| second |\n", "first:\nsecond"},
        {"lines of its own", " a\r\n\n b \n", "a\nb"},
        {"four lines at most", "1|2|3|4|5|6", "1\n2\n3\n4\n…"},
        {"300 characters at most", line + '|' + line + '|' + line + '|' + line,
         (line + '\n' + line + '\n' + line).left(299) + "…"},
        {"nothing said", " | \n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // In these cases "|" separates lines as a newline does. Blank lines are dropped, a fifth
        // line becomes "…", and blank-only input gives "".
        EXPECT_EQ(toolMessageText(c.message), c.shown);
    }
}

// A recording fails when simctl ends badly or says an error; its own lines
// and the interrupt that stops it are no failure.
TEST_F(DeviceCaptureTest, ARecordingFailsWhenSimctlEndsBadlyOrSaysAnError)
{
    using Reason = ChildProcess::TerminationReason;
    const QByteArray recorded = "Recording started\nWrote video to: /a/Error b.mp4\n";
    const struct {
        const char *name;
        ChildProcess::Termination end;
        QByteArray errorOutput;
        std::optional<QString> failure;
    } cases[] = {
        {"recorded", {Reason::Exit, 0}, recorded, std::nullopt},
        {"stopped before it set itself up", {Reason::UncaughtSignal, SIGINT}, "", std::nullopt},
        {"an error said",
         {Reason::Exit, 0},
         recorded + "Error Domain=SimError Code=2",
         "Error Domain=SimError Code=2"},
        {"a warning said", {Reason::Exit, 0}, recorded + "Warning: slow disk", std::nullopt},
        {"refused",
         {Reason::Exit, 17},
         "Metal API Validation Enabled\nThe file exists.\n",
         "The file exists."},
        {"ended badly, saying nothing",
         {Reason::Exit, 1},
         "\xff\xfe",
         "simctl ended with status 1."},
        {"killed",
         {Reason::UncaughtSignal, SIGKILL},
         "Recording started\n",
         QString("simctl was ended by signal %1 (%2).").arg(SIGKILL).arg(::strsignal(SIGKILL))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // An exit of 0, or a SIGINT before setup, is no failure. "Error" inside a file path or a
        // warning does not count, and the said error line is the reason. A refusal gives its last
        // line, a bad exit with unreadable output gives the status, and a kill names the signal.
        EXPECT_EQ(recordingFailure(c.end, c.errorOutput), c.failure);
    }
}

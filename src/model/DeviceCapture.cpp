/*
 * Screenshots, screenshot copies for the pasteboard and screen recordings of a device, made
 * through the toolset's simctl. A capture into the save folder first has saveFolderProblem vet the
 * folder; that or a failed simctl posts captureDidFail, with a reason shortened by
 * toolMessageText. A recording moves through state kept under the device's mutex: startRecording
 * marks it as starting, beginRecording builds and stores the process on the serial recording
 * queue, the launch runs on another queue, and recordingDidLaunch marks it launched. stopRecording
 * either leaves a request for recordingDidLaunch or interrupts the running process. The process's
 * termination handler ends the recording in recordingDidTerminate.
 */
#include "model/DeviceCapture.h"

#include "core/CorvaneError.h"
#include "core/CorvaneSettings.h"
#include "core/FileNames.h"
#include "core/StringHelpers.h"
#include "core/ProcessRunner.h"
#include "core/Toolset.h"
#include "core/Uuid.h"
#include "model/Device.h"
#include "model/DeviceStatusBar.h"
#include "model/ScreenshotDateFormatter.h"
#include "platform/processes/ChildProcess.h"
#include "platform/queues/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/files/PlaceCheck.h"
#include "platform/files/PrivateFolder.h"
#include "platform/files/RegularFile.h"
#include "platform/files/SystemPaths.h"
#include "platform/formats/BoundedImage.h"

#include <QBuffer>
#include <QImage>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace corvane {

namespace {

// An unknown version, as when the toolset has gone, counts as too old, so the command carries no
// mask, type or codec options.
bool capturesHaveOptions(const std::optional<QString> &xcodeVersion)
{
    return xcodeVersion && xcodeIsAtLeast(*xcodeVersion, "11.4");
}

QString maskOption(bool includeMask)
{
    return includeMask ? "--mask=black" : "--mask=ignored";
}

std::optional<QString> versionOf(const std::shared_ptr<Toolset> &toolset)
{
    return toolset ? std::optional<QString>(toolset->version()) : std::nullopt;
}

// Trailing slashes go so that exactly one separates folder and name: "/tmp/shots//" with "a.png"
// gives "/tmp/shots/a.png". A one-character folder keeps its character.
QString inFolder(const QString &folder, const QString &name)
{
    QString path = folder;
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path + '/' + name;
}

// Far more than a screenshot of the largest screen takes, held whole while
// it is read.
constexpr qint64 maximumScreenshotFileBytes = qint64(128) << 20;

// The screenshot the toolset wrote as `name` in `folder`, read within the
// bounds every image from outside is read within: the toolset is whatever
// the user chose, and what it wrote could claim any size. `why` says why
// there is none.
QImage readScreenshot(const PrivateFolder &folder, const QString &name, QString *why)
{
    RegularFile file = folder.open(name);
    // readAll gives nothing when the file cannot be read or is larger than the bound. `why` takes
    // the file's account either way, and decoding may then replace it with its own.
    std::optional<QByteArray> bytes = file.readAll(maximumScreenshotFileBytes);
    *why = file.errorDescription(QStringLiteral("The screenshot simctl wrote"),
                                 maximumScreenshotFileBytes);
    QImage image;
    if (bytes) {
        QBuffer buffer(&*bytes);
        buffer.open(QIODevice::ReadOnly);
        image = BoundedImage::read(buffer, why);
    }
    // A null image means either the read or the decode failed; it is logged here and the caller
    // posts the failure with `why`.
    if (image.isNull())
        Log::device().error("The screenshot could not be copied: %{PUBLIC}@", *why);
    return image;
}

// What a failed tool run said.
QString failureReason(const std::exception &error)
{
    // Tool and launch errors give their own description; any other exception falls back to what(),
    // read as local 8-bit text. All three go through toolMessageText, so a reason is at most four
    // lines and 300 characters.
    if (const auto *tool = dynamic_cast<const CorvaneError *>(&error))
        return toolMessageText(tool->description());
    if (const auto *launch = dynamic_cast<const LaunchError *>(&error))
        return toolMessageText(launch->description());
    return toolMessageText(QString::fromLocal8Bit(error.what()));
}

// The bounds toolMessageText keeps: lines first, then characters.
constexpr int kToolMessageLines = 4;
constexpr int kToolMessageCharacters = 300;

// How long an interrupt waits for simctl to say it records: one sent before
// it has set itself up would end it without finishing the video.
constexpr auto kRecordingReadiness = std::chrono::seconds(5);

} // namespace

// A sentence saying why captures cannot be saved in `folder`, or nothing when they can. The look
// at the folder is awaited at most `bound`, so a folder that hangs yields "does not answer"
// instead of blocking. The checks run in order: no folder, no answer, an error other than
// not-found, not found, not a folder, not writable.
std::optional<QString> saveFolderProblem(const QString &folder, std::chrono::milliseconds bound)
{
    const QString shown = SystemPaths::current().abbreviatingHome(folder);
    if (folder.isEmpty())
        return QStringLiteral("No folder is chosen to save captures in.");
    const auto check = PlaceCheck::start({folder});
    check->waitFor(bound);
    const auto look = check->look(folder);
    if (!look)
        return QStringLiteral("The folder “%1” does not answer.").arg(shown);
    // A mount whose server process has died, or a folder the user may not
    // enter, is there all the same.
    if (!look->exists && look->error != ENOENT && look->error != ENOTDIR)
        return QStringLiteral("The folder “%1” cannot be reached: %2.")
            .arg(shown, QString::fromLocal8Bit(std::strerror(look->error)));
    if (!look->exists)
        return QStringLiteral("The folder “%1” does not exist.").arg(shown);
    if (!look->isFolder)
        return QStringLiteral("“%1” is not a folder.").arg(shown);
    // A folder on a kernel file system gets its own wording, since its errno would not tell the
    // user why.
    if (!look->isWritableFolder)
        return QStringLiteral("The folder “%1” cannot be written: %2.")
            .arg(shown, look->onKernelFileSystem
                            ? QStringLiteral("it holds no files")
                            : QString::fromLocal8Bit(std::strerror(look->error)));
    return std::nullopt;
}

std::optional<QString> Device::saveFolderFor(const QString &capture)
{
    // An unset save path gives an empty folder here, which saveFolderProblem reports as no folder
    // chosen.
    const QString folder = CorvaneSettings::shared()->savePath().toLocalFile();
    const auto problem = saveFolderProblem(folder, saveFolderWait);
    if (!problem)
        return folder;
    Log::device().error("No %{public}@ saved: %{public}@", capture, *problem);
    // "folder" is included because the folder is the reason, as the header's notification contract
    // asks.
    postNotification(captureDidFail, shared_from_this(),
                     {{"capture", capture}, {"folder", folder}, {"reason", *problem}});
    return std::nullopt;
}

void Device::postCaptureFailure(const std::shared_ptr<Device> &device, const QString &capture,
                                const QString &reason)
{
    Log::device().error("No %{public}@ made: %{public}@", capture, reason);
    postNotification(captureDidFail, device, {{"capture", capture}, {"reason", reason}});
}

// Splits at pipes and line breaks, trims every piece and drops blank ones. It keeps the first
// four, adding a line "…" when more follow, so "a|b|c|d|e" gives four lines and then "…". Text
// still over 300 characters is cut at its tail with an ellipsis.
QString toolMessageText(const QString &message)
{
    static const QRegularExpression breaks(QStringLiteral("[|\\n\\r]"));
    QStringList lines;
    bool cut = false;
    for (const QString &line : message.split(breaks, Qt::SkipEmptyParts)) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty())
            continue;
        if (lines.size() == kToolMessageLines) {
            cut = true;
            break;
        }
        lines << trimmed;
    }
    QString text = lines.join('\n');
    if (cut)
        text += QStringLiteral("\n…");
    if (text.size() > kToolMessageCharacters)
        text = truncateString(kToolMessageCharacters - 1, TruncationPosition::tail,
                              QStringLiteral("…"), text);
    return text;
}

// Nothing when the recording ended well: an exit with status 0, or the end by SIGINT that stopping
// sends. Known harmless lines are dropped first: the start notice, the written-video line and
// Metal validation chatter. A good ending whose remaining output holds "Error" still fails. A
// failure prefers simctl's own words, else names the status or signal, so exit 1 with no output
// gives "simctl ended with status 1.".
std::optional<QString> recordingFailure(const ChildProcess::Termination &end,
                                        const QByteArray &errorOutput)
{
    QStringList said;
    if (const auto text = trimmedUtf8(errorOutput))
        for (const QString &line : text->split('\n')) {
            const QString trimmed = line.trimmed();
            if (trimmed.isEmpty() || trimmed == QLatin1String("Recording started") ||
                trimmed.startsWith(QLatin1String("Wrote video to:")) ||
                trimmed.contains(QLatin1String("Metal API Validation")))
                continue;
            said << trimmed;
        }
    const bool endedWell = end.reason == ChildProcess::TerminationReason::Exit
                               ? end.status == 0
                               : end.status == SIGINT;
    if (endedWell && !said.join('\n').contains(QLatin1String("Error")))
        return std::nullopt;
    if (!said.isEmpty())
        return toolMessageText(said.join('\n'));
    if (end.reason == ChildProcess::TerminationReason::Exit)
        return QStringLiteral("simctl ended with status %1.").arg(end.status);
    return QStringLiteral("simctl was ended by signal %1 (%2).")
        .arg(end.status)
        .arg(QString::fromLocal8Bit(::strsignal(end.status)));
}

// Any format other than "jpeg" gives "png", as screenshotArguments' --type does.
QString imageFileExtension(const QString &imageFormat)
{
    return imageFormat == "jpeg" ? "jpg" : "png";
}

// safeFileName covers the whole name, the device title included.
QString screenshotFileName(const QString &title, const QString &dateText,
                           const QString &imageFormat)
{
    return safeFileName("Simulator Screen Shot - " + title + " - " + dateText + "." +
                        imageFileExtension(imageFormat));
}

QString recordingFileName(const QString &title, const QString &dateText)
{
    return safeFileName("Simulator Screen Recording - " + title + " - " + dateText + ".mp4");
}

// "io UDID screenshot", then with a recent enough Xcode the mask and type options, then the path
// last. JPEG with a mask gives "io UDID screenshot --mask=black --type=jpeg path".
QStringList screenshotArguments(const QString &udid, const QString &targetPath,
                                const std::optional<QString> &xcodeVersion,
                                const QString &imageFormat, bool includeMask)
{
    QStringList arguments{"io", udid, "screenshot"};
    if (capturesHaveOptions(xcodeVersion))
        arguments << maskOption(includeMask)
                  << (imageFormat == "jpeg" ? "--type=jpeg" : "--type=png");
    return arguments << targetPath;
}

// The codec goes before --display=internal and the mask after it; any format other than "hevc"
// records H.264.
QStringList recordingArguments(const QString &udid, const QString &targetPath,
                               const std::optional<QString> &xcodeVersion,
                               const QString &videoFormat, bool includeMask)
{
    QStringList arguments{"io", udid, "recordVideo"};
    const bool options = capturesHaveOptions(xcodeVersion);
    if (options)
        arguments << (videoFormat == "hevc" ? "--codec=hevc" : "--codec=h264");
    arguments << "--display=internal";
    if (options)
        arguments << maskOption(includeMask);
    return arguments << targetPath;
}

// The folder is checked before the status bar is touched, so a bad folder changes nothing on the
// device. When the toolset has gone, the arguments are built but never run, and nothing is posted.
void Device::screenshot()
{
    const auto folder = saveFolderFor(QStringLiteral("screenshot"));
    if (!folder)
        return;
    // The preset goes on before simctl captures, so it shows in the image.
    applyAutoAppliedStatusBar();
    const auto settings = CorvaneSettings::shared();
    const QString dateText = ScreenshotDateFormatter::currentDateText();
    const QString imageFormat = settings->imageFormat();
    auto toolset = this->toolset();
    const QStringList arguments = screenshotArguments(
        udid(), inFolder(*folder, screenshotFileName(title(), dateText, imageFormat)),
        versionOf(toolset), imageFormat, settings->includeMaskInCaptures());
    if (!toolset)
        return;
    try {
        toolset->run(arguments);
    } catch (const std::exception &error) {
        postCaptureFailure(sharedAs<Device>(), QStringLiteral("screenshot"), failureReason(error));
    }
}

// No save folder is involved, so no folder check runs. Without a toolset the pasteboard is only
// emptied, and no failure is posted.
void Device::copyScreenshot()
{
    applyAutoAppliedStatusBar();
    const auto settings = CorvaneSettings::shared();
    const QString imageFormat = settings->imageFormat();
    const auto pasteboard = Pasteboard::general();
    auto toolset = this->toolset();
    if (!toolset) {
        pasteboard->clearContents();
        return;
    }
    const QString copy = QStringLiteral("copy");
    // Only this user may read the screenshot before it reaches the
    // pasteboard; the folder goes with it on every way out of here.
    QString why;
    const auto folder =
        PrivateFolder::make(SystemPaths::current().temporaryDir, "corvane-screenshot-", &why);
    if (!folder) {
        postCaptureFailure(sharedAs<Device>(), copy, why);
        return;
    }
    // A fresh name per capture, with the extension of the requested format.
    const QString name = newUuidString() + '.' + imageFileExtension(imageFormat);
    const QStringList arguments =
        screenshotArguments(udid(), folder->filePath(name), versionOf(toolset), imageFormat,
                            settings->includeMaskInCaptures());
    try {
        toolset->run(arguments);
    } catch (const std::exception &error) {
        postCaptureFailure(sharedAs<Device>(), copy, failureReason(error));
        return;
    }
    // The pasteboard is emptied only once simctl succeeded: a failed run leaves the old contents,
    // while a failed read leaves it empty.
    pasteboard->clearContents();
    const QImage image = readScreenshot(*folder, name, &why);
    if (image.isNull()) {
        postCaptureFailure(sharedAs<Device>(), copy, why);
        return;
    }
    pasteboard->writeImage(image);
}

// Read under the mutex because recordingDidTerminate clears the task from the termination
// handler's thread.
std::shared_ptr<ChildProcess> Device::recordingTask() const
{
    std::lock_guard lock(m_mutex);
    return m_recordingTask;
}

void Device::postRecordingDidChange()
{
    // isRecording takes the mutex itself, so this must not be called while holding it.
    postNotification(recordingDidChange, shared_from_this(), {{"isRecording", isRecording()}});
}

const DispatchQueuePtr &Device::recordingQueue()
{
    // Serial, so recording setups run one at a time, in the order their starts came.
    static const DispatchQueuePtr queue =
        DispatchQueue::makeSerial("com.quendrith.corvane.recording");
    return queue;
}

// A second start while a recording runs or is being set up is ignored. A stop left over from an
// earlier attempt is cleared. The status bar is applied on the caller's thread before the setup is
// queued.
void Device::startRecording()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_recordingTask || m_recordingStarting)
            return;
        m_recordingStarting = true;
        m_recordingStopRequested = false;
    }
    applyAutoAppliedStatusBar();
    std::weak_ptr<Device> weak = sharedAs<Device>();
    recordingQueue()->async([weak] {
        if (auto device = weak.lock())
            device->beginRecording();
    });
}

// Runs on the recording queue. Without a usable folder (saveFolderFor has then posted
// captureDidFail) or a toolset, the start is dropped with any stop requested meanwhile. No
// recordingDidChange is posted, since none was announced.
void Device::beginRecording()
{
    const auto folder = saveFolderFor(QStringLiteral("recording"));
    auto toolset = this->toolset();
    if (!toolset || !folder) {
        std::lock_guard lock(m_mutex);
        m_recordingStarting = false;
        m_recordingStopRequested = false;
        return;
    }
    const auto settings = CorvaneSettings::shared();
    const QString dateText = ScreenshotDateFormatter::currentDateText();
    const QStringList arguments = recordingArguments(
        udid(), inFolder(*folder, recordingFileName(title(), dateText)), versionOf(toolset),
        settings->videoFormat(), settings->includeMaskInCaptures());

    auto process = toolset->process(arguments);
    // The error output is piped both for the readiness wait in interruptWhenReady and for the
    // failure text at the end.
    process->setStandardError(ChildProcess::Channel::Pipe);
    std::weak_ptr<Device> weak = sharedAs<Device>();
    process->setTerminationHandler([weak, process](const ChildProcess::Termination &end) {
        const QByteArray errorOutput = process->readAllStandardError();
        recordingDidTerminate(weak, process, errorOutput, recordingFailure(end, errorOutput));
    });
    {
        // The process is stored before it launches so that stopRecording sees it; with
        // m_recordingLaunched false, a stop now is left for recordingDidLaunch.
        std::lock_guard lock(m_mutex);
        m_recordingTask = process;
        m_recordingStarting = false;
        m_recordingLaunched = false;
    }
    // Observers learn of the recording before its process is launched.
    postRecordingDidChange();

    DispatchQueue::userInitiated()->async([weak, process] {
        try {
            process->launch();
        } catch (const LaunchError &error) {
            // No termination will be reported; end the recording here.
            process->setTerminationHandler(nullptr);
            Log::device().error("Error recording simulator: %{PUBLIC}@", error.description());
            recordingDidTerminate(weak, process, {}, toolMessageText(error.description()));
            return;
        }
        if (auto device = weak.lock())
            device->recordingDidLaunch(process);
    });
}

// Does nothing for a process that is no longer the device's task, for instance one that ended
// already. exchange takes a stop left during setup or launch and clears it; the interrupt may wait
// here because this runs on the launch queue, not the caller's.
void Device::recordingDidLaunch(const std::shared_ptr<ChildProcess> &process)
{
    bool stop = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_recordingTask != process)
            return;
        m_recordingLaunched = true;
        stop = std::exchange(m_recordingStopRequested, false);
    }
    if (stop)
        interruptWhenReady(process, true);
}

// While the recording is being set up or launched there is no pid to signal, so only the request
// is kept. Otherwise the running process is interrupted outside the lock. With no recording this
// does nothing.
void Device::stopRecording()
{
    std::shared_ptr<ChildProcess> task;
    {
        std::lock_guard lock(m_mutex);
        if (m_recordingStarting || (m_recordingTask && !m_recordingLaunched)) {
            m_recordingStopRequested = true;
            return;
        }
        task = m_recordingTask;
    }
    if (task)
        interruptWhenReady(task, false);
}

// simctl says on its error output when it records. An interrupt before that
// waits for it (up to a bound), on this thread or, when `wait` is false, on
// another one, so that a stop never blocks its caller.
void Device::interruptWhenReady(const std::shared_ptr<ChildProcess> &process, bool wait)
{
    // A deadline of now only asks whether simctl has already written; if so the interrupt goes at
    // once. Otherwise it waits up to kRecordingReadiness and interrupts whether or not output
    // came.
    if (process->waitForStandardError(ChildProcess::Clock::now())) {
        process->interrupt();
        return;
    }
    const auto interrupt = [process] {
        process->waitForStandardError(ChildProcess::Clock::now() + kRecordingReadiness);
        process->interrupt();
    };
    if (wait)
        interrupt();
    else
        DispatchQueue::userInitiated()->async(interrupt);
}

// Static so that it runs even when the device has gone. Only the device's current process clears
// the recording state and posts recordingDidChange; a failure is posted in any case, with no
// object once the device has gone. The launch-error path passes empty error output, so only the
// failure text reports it.
void Device::recordingDidTerminate(const std::weak_ptr<Device> &weak,
                                   const std::shared_ptr<ChildProcess> &process,
                                   const QByteArray &errorOutput,
                                   const std::optional<QString> &failure)
{
    const auto text = trimmedUtf8(errorOutput);
    if (text && text->contains("Error"))
        Log::device().error("Error recording simulator: %{PUBLIC}@", *text);
    auto device = weak.lock();
    bool ended = false;
    if (device) {
        std::lock_guard lock(device->m_mutex);
        if (device->m_recordingTask == process) {
            device->m_recordingTask.reset();
            device->m_recordingLaunched = false;
            device->m_recordingStopRequested = false;
            ended = true;
        }
    }
    if (ended)
        device->postRecordingDidChange();
    if (failure)
        postCaptureFailure(device, QStringLiteral("recording"), *failure);
}

} // namespace corvane

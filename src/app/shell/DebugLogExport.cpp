/*
 * Writes the program's own log since the latest boot to a file of its own in a temporary folder,
 * then asks the user where to keep it and moves it there. The work is split by thread. On the
 * user-initiated queue, begin runs writeExport with the Environment's defaults filled in. The
 * Written result then goes to the main queue, where offerToSave shows its alert or opens the save
 * panel. A failed move reports on the main queue and may reopen the panel, so the user can keep
 * choosing until a move succeeds or they cancel.
 */
#include "app/shell/DebugLogExport.h"

#include "core/ToolsetManager.h"
#include "model/ScreenshotDateFormatter.h"
#include "platform/desktop/AlertPresenter.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/PendingSaves.h"
#include "platform/queues/DispatchQueue.h"
#include "platform/Loc.h"
#include "platform/desktop/SavePanel.h"
#include "platform/files/SystemPaths.h"
#include "platform/desktop/Workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QVersionNumber>

#include <filesystem>
#include <sys/utsname.h>
#include <system_error>

namespace corvane {

namespace {

// One mebibyte per read in copyOver, so a copy never holds the whole log in memory.
constexpr qint64 kCopyChunk = 1 << 20;

// The log file the program writes, read back; every entry in it is the
// program's own.
class LogFileStore : public LogStore {
public:
    explicit LogFileStore(QString path) : m_path(std::move(path)) {}

    // Only the readability check uses m_path; the entries come from Log itself. A file that does
    // not exist passes the check. Asking for any other subsystem gives an empty query with no
    // error.
    Query entries(const QDateTime &since, const QString &subsystem) override
    {
        Query query;
        const QFileInfo info(m_path);
        if (info.exists() && !info.isReadable()) {
            query.error = "The log file “" + m_path + "” cannot be read.";
            return query;
        }
        if (subsystem != Log::subsystem)
            return query;
        Log::readEntriesSince(since, [&](LogEntry &&entry) {
            query.entries.push_back({std::move(entry), Log::subsystem});
        });
        return query;
    }

private:
    QString m_path;
};

// The file in the temporary folder, or the alert that says why there is none.
struct Written {
    QString path;
    QString fileName;
    // When set, there is nothing to offer. The path may still name a file that was left behind.
    std::optional<AlertSpec> failure;
};

AlertSpec criticalAlert(const QString &message, const QString &informative)
{
    AlertSpec spec;
    spec.style = AlertSpec::Style::Critical;
    spec.messageText = message;
    spec.informativeText = informative;
    return spec;
}

// The header is written before the query, so a query error leaves a file holding only the header.
Written writeExport(const DebugLogExport::Environment &environment)
{
    Written written;
    const auto store = environment.openStore();
    if (!store) {
        written.failure = criticalAlert({}, "Unable to gain access to the logs.");
        return written;
    }
    // The proposed name has no random part; only the temporary file's path carries one.
    const QString name = "Corvane Debug " + ScreenshotDateFormatter::currentDateText();
    written.fileName = name + ".txt";
    // A file of its own: two exports within a second never write into one.
    QTemporaryFile file(QDir(environment.temporaryDir).filePath(name + "-XXXXXX.txt"));
    // The file must outlive this object, because the save panel moves it later.
    file.setAutoRemove(false);
    if (!file.open()) {
        written.failure = criticalAlert({}, "Unable to save log file.");
        return written;
    }
    written.path = file.fileName();
    file.write((DebugLogExport::systemLine(environment.kernelRelease()) + "\n").toUtf8());
    file.write((environment.toolsetDescription() + "\n").toUtf8());
    // Two empty lines follow the toolset line. The first entry starts straight after "Logs--", on
    // the same line.
    file.write("\n\nLogs--");

    const QDateTime since = environment.bootTime();
    const auto query = store->entries(since, Log::subsystem);
    if (query.error) {
        written.failure = criticalAlert("Unable to query the logs", *query.error);
        return written;
    }
    // The query already holds only this subsystem. The filter still drops debug entries and any
    // entry older than since.
    for (const auto &entry : query.entries)
        if (DebugLogExport::isExported(entry, since))
            file.write(DebugLogExport::entryLine(entry.entry).toUtf8());
    file.close();
    // A full disk must not hand the user a cut-off file as the export.
    if (file.error() != QFileDevice::NoError)
        written.failure = criticalAlert({}, "Unable to save log file.");
    return written;
}

void askWhereToSave(const QString &temporary, const QString &fileName);

// The log stays where it was written, and the user may pick another place.
void reportMoveFailure(const QString &temporary, const QString &fileName, const QString &chosen,
                       const QString &reason)
{
    // Choosing the first button reopens the panel with the same temporary file and name. Cancel
    // ends the loop and keeps the file where it is.
    AlertSpec spec = criticalAlert(
        loc("Unable to save log file.", "LOG_SAVE_FAILED_TITLE"),
        loc("“%1” could not be written: %2. The log is kept in “%3”.", "LOG_SAVE_FAILED_MESSAGE")
            .arg(chosen, reason, temporary));
    spec.buttons = {{loc("Choose Another Place…", "LOG_SAVE_ELSEWHERE_BUTTON")},
                    {loc("Cancel", "LOG_SAVE_CANCEL_BUTTON")}};
    if (AlertPresenter::shared()->run(spec).buttonIndex == 0)
        askWhereToSave(temporary, fileName);
}

void askWhereToSave(const QString &temporary, const QString &fileName)
{
    SavePanelSpec spec;
    spec.title = loc("Save Logs", "LOG_SAVE_PANEL_TITLE");
    spec.prompt = loc("Save", "LOG_SAVE_PANEL_PROMPT");
    spec.identifier = QStringLiteral("SaveLogs");
    spec.proposedName = fileName;
    spec.canHideExtension = true;
    // A cancelled panel leaves the file in the temporary folder.
    SavePanel::shared()->begin(spec, [temporary, fileName](const std::optional<QString> &chosen) {
        if (!chosen || chosen->isEmpty())
            return;
        // Quitting waits for the copy, which a move across file systems is.
        DispatchQueue::userInitiated()->async(
            [temporary, fileName, chosen = *chosen, pending = PendingSaves::begin()] {
                const auto failure = DebugLogExport::moveExportedLog(temporary, chosen);
                if (failure)
                    DispatchQueue::main()->async([=, reason = *failure] {
                        reportMoveFailure(temporary, fileName, chosen, reason);
                    });
            });
    });
    // Brings the program forward so the panel is in front even when another program is active.
    Workspace::shared()->activateIgnoringOtherApps();
}

void offerToSave(const Written &written)
{
    if (written.failure) {
        AlertPresenter::shared()->run(*written.failure);
        return;
    }
    askWhereToSave(written.path, written.fileName);
}

std::filesystem::path filePath(const QString &path)
{
    // Gives the file system's own bytes for the name, so names beyond ASCII reach rename as Qt
    // would open them.
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// Copies beside the destination, then renames the copy over it; the error's
// description on failure.
std::optional<QString> copyOver(const QString &from, const QString &to)
{
    // The source is removed only after the commit succeeds. A failure before that leaves the
    // exported file in the temporary folder.
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return source.errorString();
    AtomicFile target(to);
    if (!target.open())
        return target.errorString();
    while (!source.atEnd()) {
        const QByteArray chunk = source.read(kCopyChunk);
        if (chunk.isEmpty() && source.error() != QFileDevice::NoError) {
            target.discard();
            return source.errorString();
        }
        if (!target.write(chunk))
            return target.errorString();
    }
    if (!target.commit())
        return target.errorString();
    source.close();
    QFile::remove(from);
    return std::nullopt;
}

QString unameRelease()
{
    struct utsname name {};
    // A failed uname gives an empty release, which systemLine turns into "OS: 0.0.0".
    return ::uname(&name) == 0 ? QString::fromLocal8Bit(name.release) : QString();
}

} // namespace

// With no log file this returns null, and writeExport turns that into "Unable to gain access to
// the logs."
std::shared_ptr<LogStore> LogStore::local()
{
    const QString path = Log::filePath();
    if (path.isEmpty())
        return nullptr;
    return std::make_shared<LogFileStore>(path);
}

namespace DebugLogExport {

// Works on a copy, so a caller can fill only the fields it wants to replace and keep its own
// Environment unchanged.
Environment Environment::withDefaults() const
{
    Environment environment = *this;
    if (!environment.openStore)
        environment.openStore = LogStore::local;
    if (!environment.toolsetDescription)
        environment.toolsetDescription = [] {
            return ToolsetManager::shared()->debugDescription();
        };
    if (!environment.kernelRelease)
        environment.kernelRelease = unameRelease;
    if (!environment.bootTime)
        environment.bootTime = latestBoot;
    if (environment.temporaryDir.isEmpty())
        environment.temporaryDir = SystemPaths::current().temporaryDir;
    return environment;
}

void begin(const Environment &environment)
{
    // The toolset's description asks xcode-select, and the log is a file:
    // neither is for the main thread.
    DispatchQueue::userInitiated()->async([environment = environment.withDefaults()] {
        Written written = writeExport(environment);
        DispatchQueue::main()->async([written = std::move(written)] { offerToSave(written); });
    });
}

QString systemLine(const QString &kernelRelease)
{
    // For example, "6.1.0-18-amd64" gives 6, 1 and 0, and parsing stops at the suffix. For "5.15",
    // segmentAt(2) is past the end and gives 0, so the line is "OS: 5.15.0".
    const QVersionNumber version = QVersionNumber::fromString(kernelRelease);
    return QStringLiteral("OS: %1.%2.%3")
        .arg(version.segmentAt(0))
        .arg(version.segmentAt(1))
        .arg(version.segmentAt(2));
}

QString entryLine(const LogEntry &entry)
{
    // For example: "<time> name[pid:threadId] [category] message", followed by a line break.
    return ScreenshotDateFormatter::string(entry.time) + ' ' + entry.processName + '[' +
           QString::number(entry.pid) + ':' + QString::number(entry.threadId) + "] [" +
           entry.category + "] " + entry.message + '\n';
}

bool isExported(const LogStore::Entry &entry, const QDateTime &since)
{
    // An invalid since keeps entries of any time, as happens when the boot time is unknown.
    return entry.subsystem == Log::subsystem && entry.entry.level != LogLevel::Debug &&
           (!since.isValid() || entry.entry.time >= since);
}

QDateTime latestBoot()
{
    // Files under /proc report no size: read to the end, never ask atEnd().
    QFile stat("/proc/stat");
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    // readAll reads until the device returns nothing more, which works for a file that reports a
    // size of zero.
    const QByteArray text = stat.readAll();
    for (const QByteArray &line : text.split('\n')) {
        if (!line.startsWith("btime "))
            continue;
        bool ok = false;
        // Skips the six characters of "btime " and reads seconds since the epoch as UTC. A value
        // that is not a number gives an invalid time rather than going on to the next line.
        const qint64 seconds = line.mid(6).trimmed().toLongLong(&ok);
        return ok ? QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC) : QDateTime();
    }
    return {};
}

std::optional<QString> moveExportedLog(const QString &temporaryPath, const QString &chosenPath)
{
    // The user has agreed to replace a file already there: renaming over it
    // does, where a plain move would refuse.
    std::error_code error;
    // Rename is tried first; it replaces the destination in a single step when both paths are on
    // one file system.
    std::filesystem::rename(filePath(temporaryPath), filePath(chosenPath), error);
    std::optional<QString> failure;
    // Only a cross-device error falls back to copying. Any other error is returned as its system
    // message, and the temporary file stays where it was.
    if (error == std::errc::cross_device_link)
        failure = copyOver(temporaryPath, chosenPath);
    else if (error)
        failure = QString::fromStdString(error.message());
    if (failure)
        Log::general().error("Error moving logs %{PUBLIC}@", *failure);
    return failure;
}

} // namespace DebugLogExport
} // namespace corvane

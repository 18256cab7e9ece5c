/*
 * Records each running export or import as one JSON file per task, named by its task ID in the
 * state folder's "tasks" subfolder, so that a later start can find work left unfinished. record
 * checks an entry with flaw, stamps the writing process and first-write time, and on a numbered
 * first write takes a cross-process file lock, picks one past the highest stored sequence and
 * stores the entry through AtomicFile. entries reads the files back in undo order. markEnded,
 * hasEnded and clearEnded handle an "ended" note beside an import's backups through folder
 * descriptors. The test hooks for failures, the clock and the lock wait share one mutex.
 */
#include "tasks/TaskJournal.h"

#include "core/File.h"
#include "core/Uuid.h"
#include "platform/Log.h"
#include "platform/processes/ProcessRun.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/RegularFile.h"
#include "platform/files/ScratchFiles.h"
#include "platform/files/SystemPaths.h"
#include "tasks/ItemMoves.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Writing refuses and reading stops at 1 MiB, so every stored entry can be read back whole.
constexpr qint64 kMaxEntrySize = 1 << 20;
// Beside the entries; held while an entry takes its sequence.
const char *const kLockName = "sequence.lock";
// The lock is held for one look at the folder and one write: a holder that
// keeps it longer is stuck.
constexpr std::chrono::milliseconds kLockWait = std::chrono::seconds(10);

Log log()
{
    return Log("archive");
}

// Paths keep their bytes: percent-encoded, with the separators left as they are.
QString encodePath(const fs::path &path)
{
    // Each byte outside the unreserved set, apart from '/', becomes %XX, so "a b" is stored as
    // "a%20b" and decodePath gives back the same bytes. A missing or non-string value decodes to
    // an empty path.
    return QString::fromLatin1(QByteArray::fromStdString(path.native()).toPercentEncoding("/"));
}

fs::path decodePath(const QJsonValue &value)
{
    return QByteArray::fromPercentEncoding(value.toString().toLatin1()).toStdString();
}

// toJson indexes these by the enum's value and parseName turns a name back into an enum by its
// position, so the order here fixes what each stored name means.
const char *const kKinds[] = {"export", "import"};
const char *const kPhases[] = {"resetting", "copying", "removing", "restoring", "discarding"};
// Beside the backups in an import's hidden folder: a container's name is a UUID.
const char *const kEndedName = "ended";

// Exact, case-sensitive match; any text not in the table gives nullopt.
template <class Enum, size_t N>
std::optional<Enum> parseName(const QString &text, const char *const (&names)[N])
{
    for (size_t i = 0; i < N; ++i)
        if (text == QLatin1String(names[i]))
            return Enum(i);
    return std::nullopt;
}

std::mutex hooksMutex;
TaskJournal::FailureHook failureHook;

// The hook runs with hooksMutex held, so it must not call setFailureHook, setLockWait or setClock,
// or it would deadlock.
bool failureInjected(TaskJournal::Step step, const TaskJournal::Entry *entry)
{
    std::lock_guard lock(hooksMutex);
    return failureHook && failureHook(step, entry);
}

TaskJournal::Clock testClock;
std::optional<std::chrono::milliseconds> testLockWait;

std::chrono::milliseconds lockWait()
{
    std::lock_guard lock(hooksMutex);
    return testLockWait.value_or(kLockWait);
}

// Nanoseconds since the epoch: 5 s and 20 ns give 5000000020. A test clock, when set, is called
// under hooksMutex instead.
qint64 now()
{
    {
        std::lock_guard lock(hooksMutex);
        if (testClock)
            return testClock();
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Held by whoever numbers an entry, in this program or another: taken before
// the highest sequence is looked up and let go once the entry that takes the
// next one is written, so that no two entries share a number.
class SequenceLock {
public:
    // errno is cleared first so that a failed open which sets nothing is reported as EIO.
    explicit SequenceLock(const QString &folder)
    {
        const QString path = folder + '/' + kLockName;
        errno = 0;
        m_descriptor = RegularFile::openLock(path);
        if (m_descriptor < 0)
            throw TaskJournal::Error("Cannot open the task journal's lock " + path.toStdString(),
                                     folder, errno ? errno : EIO);
        const auto deadline = std::chrono::steady_clock::now() + lockWait();
        // A non-blocking attempt every 5 ms keeps the wait bounded by lockWait(), 10 s unless a
        // test sets it.
        while (::flock(m_descriptor, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) ||
                std::chrono::steady_clock::now() >= deadline) {
                // A lock still busy at the deadline is reported as ENOLCK; any other flock error
                // is passed on unchanged.
                const int error = errno == EWOULDBLOCK || errno == EINTR ? ENOLCK : errno;
                ::close(m_descriptor);
                throw TaskJournal::Error(
                    "The task journal's lock " + path.toStdString() + " stays held", folder, error);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Closing the descriptor releases the flock.
    ~SequenceLock() { ::close(m_descriptor); }
    SequenceLock(const SequenceLock &) = delete;
    SequenceLock &operator=(const SequenceLock &) = delete;

private:
    int m_descriptor = -1;
};

// As the program itself spells a path: absolute, with a name, and nothing
// that a lexical clean-up would change ("//", ".", "..", a final "/").
bool isPlainAbsolute(const fs::path &path)
{
    // "/a/../b" normalises to "/b" and "/a//b" to "/a/b", so both are rejected, as is "/a/b/",
    // which has no file name.
    return path.is_absolute() && path.has_filename() &&
           path.native() == path.lexically_normal().native();
}

// The process start, first write and sequence go out as decimal strings and are read back with
// toULongLong or toLongLong. An export entry carries only the staging folder; an import entry
// carries the phase, containers and created items.
QJsonObject toJson(const TaskJournal::Entry &entry)
{
    QJsonObject object{{"task", entry.taskID},
                       {"kind", kKinds[int(entry.kind)]},
                       {"pid", entry.processID},
                       {"started", QString::number(entry.processStart)},
                       {"first", QString::number(entry.firstWritten)},
                       {"sequence", QString::number(entry.sequence)},
                       {"archive", encodePath(entry.archive)}};
    if (entry.kind == TaskJournal::Entry::Kind::exportArchive) {
        object["staging"] = encodePath(entry.staging);
        return object;
    }
    object["phase"] = kPhases[int(entry.phase)];
    QJsonArray containers;
    for (const auto &container : entry.containers)
        containers.append(QJsonObject{{"identifier", container.identifier},
                                      {"folder", encodePath(container.folder)},
                                      {"backup", encodePath(container.backup)}});
    object["containers"] = containers;
    QJsonArray created;
    for (const auto &path : entry.created)
        created.append(encodePath(path));
    object["created"] = created;
    return object;
}

std::optional<TaskJournal::Entry> fromJson(const QJsonObject &object)
{
    using Entry = TaskJournal::Entry;
    Entry entry;
    const auto kind = parseName<Entry::Kind>(object["kind"].toString(), kKinds);
    // An entry without a phase, such as an export, reads as resetting.
    const auto phase = parseName<Entry::Phase>(object["phase"].toString("resetting"), kPhases);
    // Only the kind, the phase and a string task are required. Missing numbers read as 0 and
    // missing paths as empty; flaw is not applied here.
    if (!kind || !phase || !object["task"].isString())
        return std::nullopt;
    entry.kind = *kind;
    entry.phase = *phase;
    entry.taskID = object["task"].toString();
    entry.processID = object["pid"].toInteger();
    entry.processStart = object["started"].toString().toULongLong();
    entry.firstWritten = object["first"].toString().toLongLong();
    entry.sequence = object["sequence"].toString().toULongLong();
    entry.staging = decodePath(object["staging"]);
    entry.archive = decodePath(object["archive"]);
    for (const QJsonValue &value : object["containers"].toArray()) {
        const QJsonObject container = value.toObject();
        entry.containers.push_back({container["identifier"].toString(),
                                    decodePath(container["folder"]),
                                    decodePath(container["backup"])});
    }
    for (const QJsonValue &value : object["created"].toArray())
        entry.created.push_back(decodePath(value));
    return entry;
}

} // namespace

// Entries live in "<stateFolder>/tasks"; the devices root is what flaw checks container folders
// against.
TaskJournal::TaskJournal(const QString &stateFolder, const QString &devicesRoot)
    : m_folder(stateFolder + "/tasks"), m_devicesRoot(nativePath(devicesRoot))
{
}

TaskJournal::TaskJournal(const QString &stateFolder)
    : TaskJournal(stateFolder, SystemPaths::current().coreSimulatorDevices())
{
}

TaskJournal TaskJournal::current()
{
    const SystemPaths paths = SystemPaths::current();
    return TaskJournal(paths.stateDir, paths.coreSimulatorDevices());
}

QString TaskJournal::pathOf(const QString &taskID) const
{
    return m_folder + '/' + taskID + ".json";
}

void TaskJournal::write(Entry &entry) const
{
    record(entry, true);
}

// Restoring the phase on failure keeps the entry in memory matching what is on disk.
void TaskJournal::writePhase(Entry &entry, Entry::Phase phase) const
{
    const auto earlier = std::exchange(entry.phase, phase);
    try {
        // An entry of an earlier version keeps its place behind the numbered ones.
        record(entry, false);
    } catch (...) {
        entry.phase = earlier;
        throw;
    }
}

// The folder becomes the error's path, and the number is given in the generic category.
TaskJournal::Error::Error(const std::string &what, const QString &folder, int error)
    : fs::filesystem_error(what, nativePath(folder),
                           std::error_code(error, std::generic_category()))
{
}

namespace {

// QDir::mkpath() says only whether it made the folder.
void makeFolder(const QString &folder)
{
    errno = 0;
    if (!QDir().mkpath(folder))
        throw TaskJournal::Error("Cannot create the task journal folder " + folder.toStdString(),
                                 folder, errno ? errno : EIO);
}

} // namespace

// The entry is checked before anything is written, so a flawed one never reaches disk.
void TaskJournal::record(Entry &entry, bool numbered) const
{
    if (const auto problem = flaw(entry))
        throw Error("Not a task journal entry: " + problem->toStdString(), m_folder, EINVAL);
    // A process ID of 0 means this process, and its start time is recorded as 0 when ProcessRun
    // cannot tell it. writerIsRunning later compares this pair.
    if (entry.processID == 0) {
        entry.processID = ::getpid();
        const auto state = ProcessRun::of(entry.processID);
        entry.processStart = state ? state->start : 0;
    }
    if (entry.firstWritten == 0)
        entry.firstWritten = now();
    // An entry that is already numbered, or one stored through writePhase, skips the lock and
    // keeps its sequence, 0 included.
    if (entry.sequence != 0 || !numbered)
        return store(entry);
    // The lock lies beside the entries.
    makeFolder(m_folder);
    // The lock spans both looking up the highest sequence and the store. With 3 and 7 on disk the
    // entry gets 8, and another writer waiting on the lock then sees 8 and takes 9.
    const SequenceLock lock(m_folder);
    entry.sequence = nextSequence();
    try {
        store(entry);
    } catch (...) {
        // Resetting to 0 makes a retry number the entry again.
        entry.sequence = 0;
        throw;
    }
}

void TaskJournal::store(const Entry &entry) const
{
    const QString path = pathOf(entry.taskID);
    const QByteArray bytes = QJsonDocument(toJson(entry)).toJson(QJsonDocument::Compact);
    // What could not be read back would leave the next start nothing to undo.
    if (bytes.size() > kMaxEntrySize)
        throw Error("The task journal " + path.toStdString() + " would be too large", m_folder,
                    EFBIG);
    // A test-injected failure is reported as ENOSPC before anything is touched.
    if (failureInjected(Step::write, &entry))
        throw Error("Cannot write the task journal " + path.toStdString(), m_folder, ENOSPC);
    makeFolder(m_folder);
    AtomicFile file(path);
    // The file's own error is reported when it has one, otherwise EIO.
    if (!file.open() || !file.write(bytes) || !file.commit())
        throw Error("Cannot write the task journal " + path.toStdString(), m_folder,
                    file.error() ? file.error() : EIO);
}

// An unreadable file, or one whose sequence is missing or not a number, counts as 0, so an empty
// folder gives 1.
quint64 TaskJournal::nextSequence() const
{
    quint64 highest = 0;
    const QDir folder(m_folder);
    // A file that cannot be read is never replayed, so its place does not matter.
    for (const QString &name : folder.entryList({"*.json"}, QDir::Files))
        if (const auto bytes = RegularFile::readWhole(folder.filePath(name), kMaxEntrySize))
            highest = std::max(
                highest,
                QJsonDocument::fromJson(*bytes).object()["sequence"].toString().toULongLong());
    return highest + 1;
}

// A file already gone counts as removed. Failures are only logged, and false is returned rather
// than thrown.
bool TaskJournal::remove(const QString &taskID) const
{
    QFile file(pathOf(taskID));
    if (failureInjected(Step::remove, nullptr)) {
        log().error("Cannot remove the task journal %{public}@", file.fileName());
        return false;
    }
    if (file.remove() || !file.exists())
        return true;
    log().error("Cannot remove the task journal %{public}@: %{public}@", file.fileName(),
                file.errorString());
    return false;
}

std::vector<TaskJournal::Entry> TaskJournal::entries() const
{
    std::vector<Entry> entries;
    const QDir folder(m_folder);
    // Files are listed in name order and the sort below is stable, so entries that compare equal
    // stay in name order.
    for (const QString &name : folder.entryList({"*.json"}, QDir::Files, QDir::Name)) {
        const QString path = folder.filePath(name);
        std::optional<Entry> entry;
        if (const auto bytes = RegularFile::readWhole(path, kMaxEntrySize)) {
            const QJsonDocument document = QJsonDocument::fromJson(*bytes);
            if (document.isObject())
                entry = fromJson(document.object());
        }
        // Removing it goes by its task, so the two must agree.
        if (entry && name == entry->taskID + ".json")
            entries.push_back(*entry);
        else
            log().error("Cannot read the task journal %{public}@", path);
    }
    // Undone in the reverse order of their making: an older entry for a
    // container undoes what was there before the newer one's task began.
    // The sequence says that order whatever the clock did; entries of an
    // earlier version, which have none, came before every numbered one.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        // Numbered entries come first: sequences 2, 5 and 0 come out as 5, 2, then the unnumbered
        // one. Unnumbered entries are ordered newest first by firstWritten.
        if ((a.sequence == 0) != (b.sequence == 0))
            return a.sequence != 0;
        if (a.sequence != b.sequence)
            return a.sequence > b.sequence;
        return a.firstWritten > b.firstWritten;
    });
    return entries;
}

// The loop stops at the first folder whose note cannot be made, closed, or written out with an
// fsync of the folder. A test failure at markEnded makes no note at all and yields absent.
TaskJournal::Note TaskJournal::markEnded(const Entry &entry,
                                         const std::vector<int> &hiddenFolders) const
{
    std::vector<int> noted;
    bool whole = !failureInjected(Step::markEnded, &entry);
    for (auto hidden = hiddenFolders.begin(); whole && hidden != hiddenFolders.end(); ++hidden) {
        const int note =
            failsForTesting(FileCall::create)
                ? -1
                : ::openat(*hidden, kEndedName, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (note < 0)
            break;
        // A folder is recorded before its close and fsync are checked, so a note whose write-out
        // failed is still cleared below.
        noted.push_back(*hidden);
        whole = ::close(note) == 0 && !failsForTesting(FileCall::sync) && ::fsync(*hidden) == 0;
    }
    if (whole && noted.size() == hiddenFolders.size())
        return Note::made;
    // One that a power loss could undo could still be seen in this run and
    // the next: what it says must not be taken.
    bool removed = true;
    for (const int hidden : noted)
        removed = clearEnded(hidden) && removed;
    log().error("Cannot note beside the backups of task %{public}@ that it has ended%{public}@",
                entry.taskID, removed ? "" : ", nor remove the note that it could not finish");
    return removed ? Note::absent : Note::lingering;
}

bool TaskJournal::hasEnded(int hiddenFolder)
{
    struct stat info {};
    // Only a regular file counts; a link or folder named "ended" does not, and a link is not
    // followed.
    return ::fstatat(hiddenFolder, kEndedName, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(info.st_mode);
}

bool TaskJournal::clearEnded(int hiddenFolder)
{
    // A note that was never there counts as cleared.
    if ((failsForTesting(FileCall::unlink) || ::unlinkat(hiddenFolder, kEndedName, 0) != 0) &&
        errno != ENOENT)
        return false;
    // At best: the note that went is gone from disk as well.
    ::fsync(hiddenFolder);
    return true;
}

// With a process table, a matching start time is also needed, so a reused process ID does not
// count as the writer. Without one, EPERM from kill still means a process with that ID exists.
bool TaskJournal::writerIsRunning(const Entry &entry)
{
    if (entry.processID <= 0)
        return false;
    if (const auto state = ProcessRun::of(entry.processID))
        return state->start == entry.processStart && !state->ended;
    // Without a process table to read, a live process with that ID counts.
    return ::kill(pid_t(entry.processID), 0) == 0 || errno == EPERM;
}

// "/x/a.zip" for task T gives "/x/.export-T".
fs::path TaskJournal::stagingFolder(const fs::path &archive, const QString &taskID)
{
    return archive.parent_path() / (".export-" + taskID).toStdString();
}

// "/p/C" for task T gives "/p/.import-T/C", so one task's backups share one hidden folder.
fs::path TaskJournal::backupFolder(const fs::path &container, const QString &taskID)
{
    return container.parent_path() / (".import-" + taskID).toStdString() / container.filename();
}

namespace {

// "<root>/<UDID>/data/Containers/Data/Application/<UUID>" for the data
// container, ".../Shared/AppGroup/<UUID>" for a group's, as the simulators
// lay them out.
bool isSimulatorContainer(const fs::path &folder, const QString &identifier, const fs::path &root)
{
    // The path below the root must have exactly six components. Any identifier other than the data
    // container's must lie in Shared/AppGroup, and both UUID components must parse.
    if (!root.is_absolute() || !isWithin(folder, root))
        return false;
    std::vector<QString> names;
    for (const fs::path &name :
         folder.lexically_normal().lexically_relative(root.lexically_normal()))
        names.push_back(displayPath(name));
    const bool data = identifier == File::dataContainerIdentifier;
    return names.size() == 6 && parseUuid(names[0]) && names[1] == "data" &&
           names[2] == "Containers" && names[3] == (data ? "Data" : "Shared") &&
           names[4] == (data ? "Application" : "AppGroup") && parseUuid(names[5]);
}

} // namespace

// Gives a description of the first problem found, or nullopt. The task ID must be a UUID spelled
// exactly as uuidString spells it. An export is checked only for its archive and its staging
// folder.
std::optional<QString> TaskJournal::flaw(const Entry &entry) const
{
    const auto uuid = parseUuid(entry.taskID);
    if (!uuid || uuidString(*uuid) != entry.taskID)
        return "the task " + entry.taskID;
    const auto odd = [](const char *what, const fs::path &path) {
        return QString("the %1 %2").arg(what, displayPath(path));
    };
    if (!isPlainAbsolute(entry.archive))
        return odd("archive", entry.archive);
    if (entry.kind == Entry::Kind::exportArchive) {
        if (entry.staging.native() != stagingFolder(entry.archive, entry.taskID).native())
            return odd("hidden folder", entry.staging);
        return std::nullopt;
    }
    for (const auto &container : entry.containers) {
        // "group.a/b" is rejected because of the '/', and any other identifier must start with
        // "group.".
        if (container.identifier != File::dataContainerIdentifier &&
            (!container.identifier.startsWith("group.") || container.identifier.contains('/')))
            return "the container " + container.identifier;
        if (!isPlainAbsolute(container.folder))
            return odd("container folder", container.folder);
        if (!isSimulatorContainer(container.folder, container.identifier, m_devicesRoot))
            return odd("folder, no simulator's container,", container.folder);
        if (container.backup.native() != backupFolder(container.folder, entry.taskID).native())
            return odd("backup", container.backup);
    }
    // Each created item must lie within one of the entry's containers, so an entry with created
    // items and no containers is always flawed.
    for (const auto &path : entry.created)
        if (!isPlainAbsolute(path) ||
            std::none_of(entry.containers.begin(), entry.containers.end(),
                         [&](const auto &container) { return isWithin(path, container.folder); }))
            return odd("item", path);
    return std::nullopt;
}

void TaskJournal::setFailureHook(FailureHook hook)
{
    std::lock_guard lock(hooksMutex);
    failureHook = std::move(hook);
}

void TaskJournal::setLockWait(std::optional<std::chrono::milliseconds> wait)
{
    std::lock_guard lock(hooksMutex);
    testLockWait = wait;
}

void TaskJournal::sweepScratch() const
{
    ScratchFiles::sweepOnce(QFile::encodeName(m_folder).toStdString());
}

// Once set, the clock also dates every entry's first write, and it is called under hooksMutex.
void TaskJournal::setClock(Clock newClock)
{
    std::lock_guard lock(hooksMutex);
    testClock = std::move(newClock);
}

} // namespace corvane

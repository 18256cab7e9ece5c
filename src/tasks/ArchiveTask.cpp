/*
 * The work that an export and an import of application data share. It turns errors into row
 * sentences, opens the archive and its container folders, and gathers the entries below each root.
 * It then copies each gathered entry under file coordination. A body opens the folders
 * (openFolder, containerFoldersAreReal, addArchiveRoots), then gatherFiles, which raises
 * totalCount once per entry. It calls copyEntry for each entry, and at the end calls
 * applyFolderAttributes on success or finishFailed on failure. Between those calls the copies
 * share m_sources, m_openFolders, m_madeFolders and m_last, a fast path for consecutive files in
 * the same two folders, and they count what they pass over for the final text.
 */
#include "tasks/ArchiveTask.h"

#include "model/Application.h"
#include "model/Container.h"
#include "platform/desktop/AlertPresenter.h"
#include "platform/queues/DispatchQueue.h"
#include "platform/files/FileCoordinator.h"
#include "platform/Loc.h"
#include "platform/desktop/Workspace.h"
#include "tasks/ItemMoves.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <string>
#include <string_view>

namespace corvane {

namespace fs = std::filesystem;

namespace {

// The only top-level names an export takes from the data container; exportedNames gives an empty
// span for any other container.
constexpr std::string_view kExportedTopLevelNames[] = {"Library", "Documents"};

// What an import says of an archive entry that is gone, or another, since the
// gathering: what it would copy is no longer what was checked.
class ArchiveChanges : public std::error_category {
public:
    const char *name() const noexcept override { return "corvane.archive"; }
    std::string message(int) const override { return "the archive is no longer what was checked"; }
};

// One static instance, so becauseOf can tell an archive-changed error apart by comparing its
// category.
const std::error_category &archiveChanges()
{
    static const ArchiveChanges category;
    return category;
}

std::error_code archiveChanged()
{
    // Code 1 is the only value made in this category; message() ignores the value anyway.
    return {1, archiveChanges()};
}

// The type an entry's item must still have when it is copied.
mode_t typeOf(GatheredItems::Kind kind)
{
    // The file-type bits copyItem checks the item against when it copies, so a file that became a
    // folder (say) is not copied as gathered.
    switch (kind) {
    case GatheredItems::Kind::folder: return S_IFDIR;
    case GatheredItems::Kind::file: return S_IFREG;
    case GatheredItems::Kind::link: return S_IFLNK;
    case GatheredItems::Kind::special: break;
    }
    // A special entry, and any value the switch does not list, expects the FIFO type bits.
    return S_IFIFO;
}

bool isContainerFolderName(const QString &name)
{
    // A top-level archive name counts as a container folder when it is the data container's name
    // or starts with "group.": "group.demo" counts, "groups" does not.
    return name == File::dataContainerIdentifier || name.startsWith("group.");
}

// Reads one item and writes another under one coordination.
template <class Accessor>
void coordinate(FileCoordinator &coordinator, const ItemLocation &reading,
                const ItemLocation &writing, Accessor &&accessor)
{
    // Both locations go to the coordinator as native paths, and the accessor is forwarded
    // unchanged.
    coordinator.coordinateReadingAndWriting(reading.native(), writing.native(),
                                            std::forward<Accessor>(accessor));
}

// Why a call failed, as the end of a sentence.
QString becauseOf(const std::error_code &code)
{
    // Checked by category first, so this category's code 1 is never taken for the errno of the
    // same number.
    if (code.category() == archiveChanges())
        return loc("the archive is no longer what was checked", "");
    // Only errno-style categories go through the table; ENOSPC and EDQUOT both read "the disk is
    // full", EACCES and EPERM both "it is not allowed".
    if (code.category() == std::generic_category() || code.category() == std::system_category()) {
        switch (code.value()) {
        case EROFS: return loc("the disk is read-only", "");
        case ENOSPC:
        case EDQUOT: return loc("the disk is full", "");
        case EACCES:
        case EPERM: return loc("it is not allowed", "");
        case EIO: return loc("the disk reported an error", "");
        case ELOOP: return loc("a link is in the way", "");
        case EXDEV: return loc("it lies on another file system", "");
        case EBUSY: return loc("it is in use (a mount point, say)", "");
        case EFBIG: return loc("it would be too large", "");
        case ENOLCK: return loc("another program holds its lock", "");
        default: break;
        }
    }
    // Any other code falls back on its system message with its first letter lowered to end a
    // sentence: "No such file or directory" becomes "no such file or directory".
    QString text = QString::fromLocal8Bit(code.message());
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

} // namespace

ItemError::ItemError(const fs::filesystem_error &error, QString item, Doing doing)
    : fs::filesystem_error(error), m_item(std::move(item)), m_doing(doing)
{
}

QString ItemError::sentence() const
{
    // An existing item gets this sentence whatever the task was doing, so the Doing is not used
    // here.
    if (code() == std::errc::file_exists)
        return loc("%1 is already there.", "").arg(m_item);
    QString text;
    switch (m_doing) {
    case Doing::copying: text = loc("%1 could not be copied: %2.", ""); break;
    case Doing::writing: text = loc("%1 cannot be written: %2.", ""); break;
    case Doing::reading: text = loc("%1 cannot be read: %2.", ""); break;
    case Doing::settingAside: text = loc("%1 could not be set aside: %2.", ""); break;
    }
    // For example, copying "tmp/keep" with ENOSPC reads "tmp/keep could not be copied: the disk is
    // full."
    return text.arg(m_item, becauseOf(code()));
}

QString ItemError::sentence(const fs::filesystem_error &error, Doing doing)
{
    // The second path wins when there is one, so a two-path error names where the item was going.
    const fs::path &item = error.path2().empty() ? error.path1() : error.path2();
    if (!item.empty())
        return ItemError(error, displayPath(item), doing).sentence();
    // With no path at all, only the reason is left, its first letter raised and a period added:
    // "The disk is full."
    QString text = becauseOf(error.code());
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text + '.';
}

ArchiveTask::ArchiveTask(std::shared_ptr<Application> application)
    : m_application(std::move(application)), m_created(QDateTime::currentDateTime()),
      m_journal(TaskJournal::current())
{
    // Taken from the application once, when the task is made.
    setLocalizedDescription(m_application->descriptionText());
    // No update is posted: nobody can be observing a task being made.
}

std::optional<QUrl> ArchiveTask::url() const
{
    // The mutex, shared with setUrl, lets the URL be read from another thread while the body sets
    // it.
    std::lock_guard lock(m_urlMutex);
    return m_url;
}

void ArchiveTask::setUrl(const QUrl &url)
{
    std::lock_guard lock(m_urlMutex);
    m_url = url;
}

const ArchiveTaskInfo &ArchiveTask::info() const
{
    // Only the first call builds the description; every later one returns the same object, dated
    // when the task was made rather than when it was asked.
    std::call_once(m_infoOnce, [this] { m_info = makeInfo(*m_application, m_created); });
    return *m_info;
}

std::vector<std::shared_ptr<Container>> ArchiveTask::containersOf(Application &application)
{
    std::vector<std::shared_ptr<Container>> containers = application.groupContainers();
    // Put at the front, so the data container comes first and the group containers follow in their
    // own order.
    if (auto data = application.dataContainer())
        containers.insert(containers.begin(), std::move(data));
    return containers;
}

FileCoordinator &ArchiveTask::fileCoordinator() const
{
    // Asked for each item copied.
    static FileCoordinator &coordinator = FileCoordinator::shared(coordinatorPurpose);
    // The function-local static is bound once per process, so every task uses the same
    // coordinator.
    return coordinator;
}

Log ArchiveTask::log()
{
    return Log("archive");
}

void ArchiveTask::reveal()
{
    const auto archive = url();
    // Nothing happens before the task can be inspected or while it has no archive URL.
    if (!canInspect() || !archive)
        return;
    Workspace::shared()->revealFile(QDir::cleanPath(archive->toLocalFile()));
}

void ArchiveTask::refuse(const QString &text)
{
    // The reason is posted in an update of its own before the cancel is set and posted.
    setLocalisedDetailDescription(text);
    postDidUpdate();
    setCancelled(true);
    postDidUpdate();
}

void ArchiveTask::refuseWhileBusy(const QString &title, const QString &advice)
{
    log().notice("Not starting on %{public}@: %{public}@", localizedDescription().value_or(""),
                 title);
    AlertSpec spec;
    spec.style = AlertSpec::Style::Warning;
    spec.messageText = title;
    spec.informativeText = advice;
    // The alert is shown later on the main queue; the spec is captured by value, so it outlives
    // this call.
    DispatchQueue::main()->async([spec] { AlertPresenter::shared()->run(spec); });
    refuse(title);
}

OpenFolderPtr ArchiveTask::openFolder(const fs::path &path)
{
    // O_DIRECTORY makes the open fail on anything that is not a folder, and the Descriptor owns
    // the result.
    Descriptor descriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (descriptor.get() < 0) {
        // Only ENOENT means "nothing there"; any other errno, such as ENOTDIR for a file at the
        // path, throws.
        if (errno == ENOENT)
            return nullptr;
        throw fs::filesystem_error("cannot open", path,
                                   std::error_code(errno, std::generic_category()));
    }
    return std::make_shared<const OpenFolder>(std::move(descriptor), path);
}

bool ArchiveTask::containerFoldersAreReal(const OpenFolder &archive)
{
    try {
        // A listing or mode read that throws also makes the archive count as not real, so this
        // never throws.
        for (const std::string &name : namesIn(archive.descriptor(), archive.path())) {
            const QString shown = displayPath(name);
            // Names other than container folders are not looked at; a single container name that
            // is not a folder fails the whole archive.
            if (isContainerFolderName(shown) &&
                !S_ISDIR(itemModeAt(archive.descriptor(), name, archive.path() / name))) {
                log().error("The archive %{public}@ holds %{public}@, which is no folder",
                            displayPath(archive.path()), shown);
                return false;
            }
        }
    } catch (const fs::filesystem_error &) {
        return false;
    }
    return true;
}

void ArchiveTask::addArchiveRoots(GatheredItems &items, const OpenFolder &archive)
{
    for (const std::string &name : namesIn(archive.descriptor(), archive.path())) {
        const QString shown = displayPath(name);
        if (!isContainerFolderName(shown))
            continue;
        auto folder = archive.child(name);
        if (!folder) {
            const int error = errno;
            // ENOENT, ENOTDIR and ELOOP mean the folder was removed or replaced since the check,
            // so they become the archive-changed error; any other errno is kept as it is.
            const bool changed = error == ENOENT || error == ENOTDIR || error == ELOOP;
            throw ItemError(
                fs::filesystem_error("cannot open", archive.path() / name,
                                     changed ? archiveChanged()
                                             : std::error_code(error, std::generic_category())),
                shown, ItemError::Doing::copying);
        }
        items.addRoot(std::move(folder), shown);
    }
}

std::span<const std::string_view> ArchiveTask::exportedNames(const QString &containerIdentifier)
{
    // Any other container gets the empty span, which lets the gathering take all its top-level
    // names.
    if (containerIdentifier == File::dataContainerIdentifier)
        return kExportedTopLevelNames;
    return {};
}

void ArchiveTask::gatherFiles(GatheredItems &items, GatheredItems::Index root,
                              std::span<const std::string_view> topLevelNames,
                              const QString &progressText)
{
    // Called for each entry the walk accepts: it adds one to the total and posts it, and a false
    // result after a cancel ends the walk.
    const auto accepted = [&] {
        // One update says both: the count, and the text with it, made when
        // it is read.
        setLocalisedDetailDescription(progressText, addToTotalCount());
        postDidUpdate();
        return !isCancelled();
    };
    // The whole walk of one root runs under a single read coordination of that root's folder path.
    File::coordinator().coordinateReadingPath(displayPath(items.roots()[root].folder->path()), [&] {
        // The step hook runs after each folder is listed, so a test can change the tree mid-walk.
        items.gather(root, topLevelNames, accepted, [this] { reached(Step::listed); });
    });
}

void ArchiveTask::copyEntry(const GatheredItems &items, GatheredItems::Index entry,
                            const ItemLocation &target)
{
    try {
        copyItem(items, entry, target);
    } catch (const ItemError &) {
        throw;
    } catch (const fs::filesystem_error &error) {
        // Any other disk error is named by the entry's shown path, with a trailing slash dropped:
        // "tmp/" becomes "tmp".
        QString item = items.shownPath(entry);
        if (item.endsWith('/'))
            item.chop(1);
        throw ItemError(error, item, ItemError::Doing::copying);
    }
}

void ArchiveTask::passOverGone(const GatheredItems &items, GatheredItems::Index entry)
{
    // When a gone entry fails the task, the error carries the archive-changed code, and copyEntry
    // then wraps it in an ItemError that names the entry.
    if (goneEntryFails())
        throw fs::filesystem_error("item changed since it was gathered", items.path(entry),
                                   archiveChanged());
    ++m_passedOver.vanishedFiles;
    log().notice("Not copying %{public}@: it vanished since it was gathered",
                 displayPath(items.path(entry)));
}

void ArchiveTask::copyItem(const GatheredItems &items, GatheredItems::Index index,
                           const ItemLocation &target)
{
    const GatheredItems::Entry &entry = items[index];
    // Reached again through the folders the gathering opened, each checked
    // to be the one it listed.
    const OpenFolderPtr folder = m_sources.open(items, entry.root, entry.parent);
    // No folder means one of the entry's folders is gone or changed since the gathering, so the
    // entry counts as gone.
    if (!folder)
        return passOverGone(items, index);
    // Mostly the file lies beside the last one copied.
    if (entry.kind != GatheredItems::Kind::folder && m_last.holds(folder, target)) {
        // Only files, links and special files take the fast path, and the target's last component
        // is the name they get.
        const char *name = items.name(index);
        return passOver(
            copyBetweenLastFolders(name, target.components().back(), typeOf(entry.kind)), items,
            index, m_last.sourcePath);
    }
    // The long way: the entry is addressed by its name inside the folder that was just reopened.
    const ItemLocation source(folder, std::vector<std::string>{items.name(index)});
    auto &coordinator = fileCoordinator();

    if (entry.kind == GatheredItems::Kind::folder) {
        bool gone = false;
        coordinate(coordinator, source, target, [&] {
            ItemLocation::Attributes attributes;
            try {
                // A source folder that vanished counts as gone; any other read error propagates
                // out of the coordination.
                attributes = itemAttributes(source);
            } catch (const fs::filesystem_error &error) {
                if (error.code() != std::errc::no_such_file_or_directory)
                    throw;
                gone = true;
                return;
            }
            // A type that is read but is not a folder also counts as gone; a zero type is let
            // through.
            if (attributes.type != 0 && !S_ISDIR(attributes.type)) {
                gone = true;
                return;
            }
            // Only a folder made here is noted, with its source's attributes for
            // applyFolderAttributes; one that was already there is left as it is.
            if (target.makeDirectory(&m_openFolders))
                m_madeFolders.emplace_back(target, attributes);
        });
        // The gone entry is handled after the coordination has returned, so a throw from
        // passOverGone leaves it first.
        if (gone)
            passOverGone(items, index);
        return;
    }

    const ItemLocation sourceFolder = source.parent();
    const ItemLocation targetFolder = target.parent();
    // A folder that this copy went through is there already.
    if (!targetFolder.isKeptIn(m_openFolders))
        coordinate(coordinator, sourceFolder, targetFolder, [&] {
            // Mostly the folder is there already: its source is only read for one made here.
            if (!targetFolder.makeDirectory(&m_openFolders))
                return;
            // Any exception is swallowed here, so the file is still copied.
            try {
                m_madeFolders.emplace_back(targetFolder, itemAttributes(sourceFolder));
            } catch (const std::exception &) {
                // The folder keeps the default attributes then.
            }
        });
    // Overwritten by the copy's result; the default only stands if the accessor does not run.
    ItemLocation::Copy copied = ItemLocation::Copy::copied;
    coordinate(coordinator, source, target,
               [&] { copied = source.copyItem(target, &m_openFolders, typeOf(entry.kind)); });
    // After a long-way copy, the two folders are noted so that the next file between them takes
    // the fast path.
    keepLastFolders(folder, target);
    passOver(copied, items, index, source.native());
}

void ArchiveTask::passOver(ItemLocation::Copy copied, const GatheredItems &items,
                           GatheredItems::Index index, std::string_view source)
{
    // Copied needs nothing; a special item is counted and logged; missing and changed are both
    // treated as gone.
    switch (copied) {
    case ItemLocation::Copy::copied: break;
    case ItemLocation::Copy::special:
        ++m_passedOver.specialFiles;
        log().notice("Not copying %{public}@: it is a socket, a pipe or a device",
                     displayPath(std::string(source)));
        break;
    case ItemLocation::Copy::missing:
    case ItemLocation::Copy::changed: passOverGone(items, index); break;
    }
}

bool ArchiveTask::LastFolders::holds(const OpenFolderPtr &from, const ItemLocation &target) const
{
    const auto &way = target.components();
    // The source is compared by pointer identity, and the target by root and by being one level
    // below targetWay. For example, targetWay {"Library","Caches"} holds
    // {"Library","Caches","a.db"} but not {"Library","Caches","x","b"}.
    return source && from == source && target.rootFolder() == targetRoot &&
           way.size() == targetWay.size() + 1 &&
           std::equal(targetWay.begin(), targetWay.end(), way.begin());
}

void ArchiveTask::LastFolders::clear()
{
    source.reset();
    targetRoot.reset();
    targetWay.clear();
    // Assigning an empty Descriptor releases the one held for the last target folder.
    target = Descriptor();
}

void ArchiveTask::keepLastFolders(const OpenFolderPtr &source, const ItemLocation &target)
{
    // Cleared first, so every early return below leaves no stale fast path.
    m_last.clear();
    // Only below a folder opened already: one reached by its path is looked
    // up again each time.
    if (!target.rootFolder() || target.components().empty())
        return;
    const ItemLocation targetFolder = target.parent();
    try {
        // Opened through m_openFolders; if it cannot be opened, m_last stays cleared.
        m_last.target = targetFolder.openFolder(m_openFolders);
    } catch (const fs::filesystem_error &) {
        // The next file takes the long way too.
        return;
    }
    m_last.source = source;
    m_last.targetRoot = target.rootFolder();
    m_last.targetWay = targetFolder.components();
    // Ensures the path ends in one slash and records its length: "/a/b" becomes "/a/b/" with
    // length 5, "/" stays as it is, and an empty path becomes "/".
    const auto withSlash = [](std::string &path, size_t &length, std::string folder) {
        path = std::move(folder);
        if (path.empty() || path.back() != '/')
            path += '/';
        length = path.size();
    };
    withSlash(m_last.sourcePath, m_last.sourceLength, source->path().native());
    withSlash(m_last.targetPath, m_last.targetLength, targetFolder.native());
}

ItemLocation::Copy ArchiveTask::copyBetweenLastFolders(const char *name,
                                                       const std::string &targetName,
                                                       mode_t expected)
{
    // Each path is cut back to its folder prefix before the name is added: with prefix "/a/b/"
    // (5), "x" gives "/a/b/x", and the next name "y" gives "/a/b/y".
    m_last.sourcePath.resize(m_last.sourceLength);
    m_last.sourcePath += name;
    m_last.targetPath.resize(m_last.targetLength);
    m_last.targetPath += targetName;
    ItemLocation::Copy copied = ItemLocation::Copy::copied;
    // The locks use the full paths, while the copy itself works from the two held folder
    // descriptors and the bare names.
    fileCoordinator().coordinateReadingAndWriting(m_last.sourcePath, m_last.targetPath, [&] {
        copied = ItemLocation::copyItemAt(m_last.source->descriptor(), name, m_last.target.get(),
                                          targetName.c_str(), expected, m_last.sourcePath,
                                          m_last.targetPath);
    });
    return copied;
}

QString ArchiveTask::withPassedOver(const QString &text) const
{
    const QLocale locale;
    QStringList clauses;
    // A count of 1 takes the singular wording, a larger one is formatted for the locale, and zero
    // adds no clause.
    if (const auto count = m_passedOver.specialFiles; count == 1)
        clauses << loc("1 special file was not copied", "");
    else if (count > 1)
        clauses
            << loc("%1 special files were not copied", "").arg(locale.toString(qlonglong(count)));
    if (const auto count = m_passedOver.vanishedFiles; count == 1)
        clauses << loc("1 file vanished while copying and was not copied", "");
    else if (count > 1)
        clauses << loc("%1 files vanished while copying and were not copied", "")
                       .arg(locale.toString(qlonglong(count)));
    if (clauses.isEmpty())
        return text;
    // A trailing period is dropped before the clauses are joined: "Data import completed." with
    // one special file reads "Data import completed; 1 special file was not copied."
    QString sentence = text;
    if (sentence.endsWith('.'))
        sentence.chop(1);
    return loc("%1; %2.", "").arg(sentence, clauses.join("; "));
}

void ArchiveTask::applyFolderAttributes()
{
    // The fast path, the held folders and the reopened sources are let go before any attributes
    // are set.
    m_last.clear();
    m_openFolders.clear();
    m_sources.clear();
    // Walked in reverse order of making; a folder is made before those inside it, so the inner
    // folders get their attributes before their parent does.
    for (auto folder = m_madeFolders.rbegin(); folder != m_madeFolders.rend(); ++folder)
        folder->first.applyAttributes(folder->second);
    m_madeFolders.clear();
}

void ArchiveTask::showEntry(const QString &text, const GatheredItems &items,
                            GatheredItems::Index entry)
{
    // The name is passed separately, so the text is filled in when it is read.
    setLocalisedDetailDescription(text, items.name(entry));
}

void ArchiveTask::finishCompleted(const QString &text)
{
    // A task with no counted work is set to one of one, so it shows as finished.
    if (totalCount() < 1) {
        setTotalCount(1);
        setCompletedCount(1);
    }
    setFinished(true);
    const QString shown = withPassedOver(text);
    // The log line is written only when something was passed over, which is what makes the text
    // change.
    if (shown != text)
        log().notice("%{public}@: %{public}@", localizedDescription().value_or(""), shown);
    setLocalisedDetailDescription(shown);
    postDidUpdate();
    const auto archive = url();
    // Inspecting is offered only when the archive exists on disk at the end, and this is posted in
    // a second update.
    setCanInspect(archive && QFileInfo::exists(archive->toLocalFile()));
    postDidUpdate();
}

QString ArchiveTask::withReason(const QString &text, const std::exception &error,
                                ItemError::Doing doing)
{
    return text + ' ' + reasonFor(error, doing);
}

QString ArchiveTask::reasonFor(const std::exception &error, ItemError::Doing doing)
{
    // Checked first: an ItemError is also a filesystem_error and would otherwise lose the item's
    // shown name.
    if (const auto *named = dynamic_cast<const ItemError *>(&error))
        return named->sentence();
    if (const auto *journal = dynamic_cast<const TaskJournal::Error *>(&error))
        return loc("Its progress cannot be noted in %1: %2.", "")
            .arg(displayPath(journal->path1()), becauseOf(journal->code()));
    // Any other disk error is named by its own path, as `doing` would act on it.
    if (const auto *disk = dynamic_cast<const fs::filesystem_error *>(&error))
        return ItemError::sentence(*disk, doing);
    // Anything else falls back on its what() text.
    return loc("Something unexpected went wrong: %1.", "")
        .arg(QString::fromLocal8Bit(error.what()));
}

void ArchiveTask::finishFailed(const QString &cancelledText, const QString &failedText,
                               const char *logFormat, const std::exception &error)
{
    // What the copies made is removed or left as it is: no folder of it is
    // given its attributes, nor held open while the row stays.
    m_last.clear();
    m_openFolders.clear();
    m_sources.clear();
    m_madeFolders.clear();
    // A cancel writes no log line and does not mark the task as failed.
    if (isCancelled()) {
        setLocalisedDetailDescription(cancelledText);
    } else {
        log().error(logFormat, QString::fromLocal8Bit(error.what()));
        setFailed(true);
        setLocalisedDetailDescription(failedText);
    }
    postDidUpdate();
}

ItemLocation::Attributes ArchiveTask::itemAttributes(const ItemLocation &location) const
{
    // By default the attributes are read from the location itself; a subclass may override this.
    return location.attributes();
}

} // namespace corvane

#include "tasks/ImportTask.h"

#include "model/Application.h"
#include "model/Container.h"
#include "platform/queues/DispatchQueue.h"
#include "platform/Loc.h"
#include "tasks/ContainerPlace.h"
#include "tasks/ItemMoves.h"
#include "tasks/TaskRecovery.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

namespace corvane {

namespace fs = std::filesystem;

namespace {

using Index = GatheredItems::Index;

// The first item on the way from the container folder to where an entry goes
// that is not there yet: what copying the entry creates lies in it. Looked
// for below the container as it was opened, folder by folder, so that no
// path grows too long to look up. Entries come folder by folder, so the last
// folder's answer is kept: one look per entry instead of one per component.
class FirstMissing {
public:
    // Nothing when nothing is missing; else valid until the next call.
    const fs::path *operator()(const ContainerPlace &place, const GatheredItems &items, Index entry)
    {
        const fs::path &container = place.container().folder;
        // All of it lies in a container that is not there yet.
        if (!place.folder())
            return &container;
        const Index folder = items[entry].parent;
        if (&place != m_place || folder != m_folder || items[entry].root != m_root) {
            m_place = &place;
            m_folder = folder;
            m_root = items[entry].root;
            find(place, items);
        }
        // The entries of a missing folder all lead to it.
        if (m_missing)
            return &*m_missing;
        const int descriptor =
            m_descriptor.get() >= 0 ? m_descriptor.get() : place.folder()->descriptor();
        struct stat info {};
        // Something that cannot be looked at is in the way: nothing is made there.
        if (m_blocked ||
            ::fstatat(descriptor, items.name(entry), &info, AT_SYMLINK_NOFOLLOW) == 0 ||
            errno != ENOENT)
            return nullptr;
        m_item = container / items.relativePath(entry);
        return &m_item;
    }

private:
    void find(const ContainerPlace &place, const GatheredItems &items)
    {
        m_missing.reset();
        m_blocked = false;
        m_descriptor = Descriptor();
        if (m_folder == GatheredItems::none)
            return;
        fs::path relative;
        int at = place.folder()->descriptor();
        Descriptor next;
        for (const std::string &name : items.components(m_folder)) {
            relative /= name;
            Descriptor opened(
                ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (opened.get() < 0) {
                struct stat info {};
                if (::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
                    m_missing = place.container().folder / relative;
                else
                    m_blocked = true;
                return;
            }
            next = std::move(opened);
            at = next.get();
        }
        m_descriptor = std::move(next);
    }

    const ContainerPlace *m_place = nullptr;
    Index m_folder = GatheredItems::none;
    Index m_root = GatheredItems::none;
    // The entries' folder in the container, when it is there.
    Descriptor m_descriptor;
    std::optional<fs::path> m_missing;
    bool m_blocked = false;
    fs::path m_item;
};

// The place of the container an archive folder goes to, if the application
// has it.
ContainerPlace *placeFor(const QString &containerIdentifier, ContainerPlaces &places)
{
    if (containerIdentifier != Container::dataContainerIdentifier &&
        !containerIdentifier.startsWith("group."))
        return nullptr;
    const auto place = std::find_if(places.begin(), places.end(), [&](const auto &candidate) {
        return candidate.container().identifier == containerIdentifier;
    });
    return place == places.end() ? nullptr : &*place;
}

// The place each root of the gathering goes to, if any.
std::vector<ContainerPlace *> placesOfRoots(const GatheredItems &items, ContainerPlaces &places)
{
    std::vector<ContainerPlace *> found;
    for (const auto &root : items.roots())
        found.push_back(placeFor(root.containerIdentifier, places));
    return found;
}

// What copying the entries makes outside what the reset's erase removes:
// the first missing item on the way to each destination. The reset changes
// none of it, so it is known before anything is touched, and a roll-back
// finds the rest by the erase's own rule.
std::vector<fs::path> madeBeyondTheReset(const GatheredItems &items, ContainerPlaces &places)
{
    const std::vector<ContainerPlace *> placeOf = placesOfRoots(items, places);
    std::vector<fs::path> made;
    std::set<fs::path> noted;
    FirstMissing firstMissing;
    fs::path judged;
    for (Index entry = 0; entry < items.size(); ++entry) {
        const ContainerPlace *place = placeOf[items[entry].root];
        if (!place)
            continue;
        const fs::path &folder = place->container().folder;
        const fs::path *missing = firstMissing(*place, items, entry);
        // The entries of a missing folder all lead to it: it is judged once.
        if (!missing || missing->native() == judged.native())
            continue;
        judged = *missing;
        const fs::path relative = missing->lexically_relative(folder);
        const bool isFolder = items[entry].kind == GatheredItems::Kind::folder ||
                              relative.native() != items.relativePath(entry);
        if (*missing != folder && Container::erases(items.rootOf(entry).containerIdentifier,
                                                    displayPath(relative) + (isFolder ? "/" : "")))
            continue;
        bool inNoted = false;
        for (fs::path path = *missing; !inNoted; path = path.parent_path()) {
            inNoted = noted.count(path) > 0;
            if (path == folder || !path.has_relative_path())
                break;
        }
        if (!inNoted) {
            noted.insert(*missing);
            made.push_back(*missing);
        }
    }
    return made;
}

// The container an entry goes to, made when it was not there; an ItemError
// names it when it cannot be.
const OpenFolderPtr &madeContainer(ContainerPlace &place)
{
    try {
        return place.madeContainer();
    } catch (const fs::filesystem_error &error) {
        throw ItemError(error, displayPath(place.container().folder), ItemError::Doing::writing);
    }
}

// Where the opened folder is now, as the kernel tells: it is what the import
// reads, wherever its path led when it was chosen. Its path when that cannot
// be told.
fs::path whereNow(const OpenFolder &folder)
{
    std::error_code error;
    const fs::path now =
        fs::read_symlink("/proc/self/fd/" + std::to_string(folder.descriptor()), error);
    return !error && now.is_absolute() ? now : folder.path();
}

AlertSpec linkedContainerAlert(const QString &folder)
{
    AlertSpec spec;
    spec.style = AlertSpec::Style::Warning;
    spec.messageText = loc("The application's data is reached through a link", "");
    spec.informativeText =
        loc("“%1” is a link, or lies in a folder that is one, so replacing the data would change "
            "the files it leads to. Nothing was changed.",
            "")
            .arg(folder);
    return spec;
}

// The first container that was not a real folder reached from the devices
// folder through real folders when its place was opened. One that the disk
// would not open for another reason (a folder that may not be searched, a
// failing disk) fails the import with that reason instead.
std::optional<fs::path> linkedPlace(const ContainerPlaces &places)
{
    for (const ContainerPlace &place : places) {
        if (place.folderIsOurs())
            continue;
        const fs::path &folder = place.container().folder;
        const int error = place.reachError();
        if (error != 0 && error != ELOOP && error != ENOTDIR)
            throw ItemError(fs::filesystem_error("cannot open", folder,
                                                 std::error_code(error, std::generic_category())),
                            displayPath(folder), ItemError::Doing::writing);
        return folder;
    }
    return std::nullopt;
}

void refuseLinked(const fs::path &linked, const fs::path &devicesRoot)
{
    ArchiveTask::log().error(
        "Refusing to import into %{public}@: it is not a folder reached from %{public}@ "
        "through folders only",
        displayPath(linked), displayPath(devicesRoot));
    DispatchQueue::main()->async([spec = linkedContainerAlert(displayPath(linked))] {
        AlertPresenter::shared()->run(spec);
    });
}

} // namespace

ImportTask::ImportTask(std::shared_ptr<Application> application)
    : ArchiveTask(std::move(application))
{
    setLocalisedDetailDescription(loc("Waiting to Start…", ""));
}

std::optional<fs::path>
ImportTask::containerHolding(const fs::path &archive,
                             const std::vector<std::shared_ptr<Container>> &containers)
{
    // Compared as the disk resolves them, so that a link to either counts.
    // What cannot be resolved (a loop of links, a folder that cannot be
    // searched) might lie anywhere: it is not taken as lying elsewhere.
    const auto resolve = [](const fs::path &path) -> std::optional<fs::path> {
        std::error_code error;
        fs::path resolved = fs::weakly_canonical(path, error);
        if (!error && !resolved.empty())
            return resolved;
        log().error("Cannot tell where %{public}@ lies: %{public}@", displayPath(path),
                    QString::fromStdString(error.message()));
        return std::nullopt;
    };
    const auto resolved = resolve(archive);
    for (const auto &container : containers) {
        const fs::path given = nativePath(container->url());
        const auto folder = resolve(given);
        if (!resolved || !folder)
            return given;
        if (isWithin(*resolved, *folder) || isWithin(*folder, *resolved))
            return folder;
    }
    return std::nullopt;
}

AlertSpec ImportTask::archiveInsideAlert(const QString &archiveName)
{
    AlertSpec spec;
    spec.style = AlertSpec::Style::Warning;
    spec.messageText = loc("The archive lies inside the application's data", "");
    spec.informativeText =
        loc("Replacing the data would empty the folder that holds “%1”. Move the archive "
            "elsewhere, then replace the data from there.",
            "")
            .arg(archiveName);
    return spec;
}

void ImportTask::run(const std::vector<std::shared_ptr<Container>> &containers, const QUrl &url)
{
    setLocalisedDetailDescription(loc("Opening archive…", ""));
    postDidUpdate();
    setUrl(url);
    // Folders the user chose need no grant on this system.

    // A refused archive leaves the application running.
    setLocalisedDetailDescription(loc("Validating archive…", ""));
    postDidUpdate();
    const fs::path archive = nativePath(url);
    // Opened once: what is checked here is what is gathered and copied,
    // wherever the archive's path leads later.
    OpenFolderPtr archiveFolder;
    try {
        archiveFolder = openFolder(archive);
    } catch (const fs::filesystem_error &error) {
        log().error("Cannot open the archive %{public}@: %{public}@", displayPath(archive),
                    QString::fromLocal8Bit(error.what()));
    }
    if (!archiveFolder)
        return refuse(loc("Archive is not valid.", ""));
    reached(Step::opened);
    const auto description = readInfo(*archiveFolder);
    if (!description || !isValid(*description, *application()) ||
        !containerFoldersAreReal(*archiveFolder))
        return refuse(loc("Archive is not valid.", ""));
    if (const auto holder = containerHolding(whereNow(*archiveFolder), containers)) {
        log().error("Refusing to import %{public}@: it may lie in %{public}@, which the import "
                    "empties",
                    displayPath(archive), displayPath(*holder));
        DispatchQueue::main()->async([spec = archiveInsideAlert(displayPath(archive.filename()))] {
            AlertPresenter::shared()->run(spec);
        });
        return refuse(loc("The archive lies inside the application's data.", ""));
    }

    TaskJournal::Entry entry;
    entry.kind = TaskJournal::Entry::Kind::importArchive;
    entry.taskID = taskIDString();
    entry.archive = archive;
    for (const auto &container : containers) {
        const fs::path folder = nativePath(container->url());
        entry.containers.push_back(
            {container->identifier(), folder, TaskJournal::backupFolder(folder, entry.taskID)});
    }
    ContainerPlaces places;
    bool journaled = false;
    // What the step under way does to the item a failure of the disk names.
    using Doing = ItemError::Doing;
    Doing doing = Doing::reading;
    try {
        GatheredItems items;
        addArchiveRoots(items, *archiveFolder);
        for (Index root = 0; root < items.roots().size() && !isCancelled(); ++root)
            gatherFiles(items, root, {}, loc("Gathering files for import (%@)…", ""));
        reached(Step::gathered);
        if (isCancelled())
            throw Cancelled();
        // Each container is looked up by its path here, once: from now on
        // every step reaches it through what is opened here, so that a link
        // put in its place, or in that of a folder on its way, is never
        // followed.
        places = ContainerPlace::openAll(entry, journal().devicesRoot());
        // A link found here leaves the application running.
        if (const auto linked = linkedPlace(places)) {
            refuseLinked(*linked, journal().devicesRoot());
            return refuse(loc("The application's data is reached through a link.", ""));
        }
        application()->terminate();
        // Noted before anything is moved or made, so that a start after a
        // kill finds it; an entry that cannot be noted fails the import here.
        entry.created = madeBeyondTheReset(items, places);
        journal().write(entry);
        journaled = true;
        doing = Doing::writing;
        for (ContainerPlace &place : places)
            place.makeFolders();
        setLocalisedDetailDescription(loc("Resetting data containers…", ""));
        postDidUpdate();
        // The data container first, then each group's; the first failure stops it.
        doing = Doing::settingAside;
        for (ContainerPlace &place : places)
            place.reset();
        doing = Doing::writing;
        syncContainers(places);
        journal().writePhase(entry, TaskJournal::Entry::Phase::copying);
        reached(Step::reset);
        copy(items, places);
        applyFolderAttributes();
        if (isCancelled())
            throw Cancelled();
        // Until the import is noted as done, a cancel still puts everything
        // back, also while the copies are written out, which can take long.
        setLocalisedDetailDescription(loc("Saving the imported data…", ""));
        postDidUpdate();
        syncContainers(places);
        if (isCancelled())
            throw Cancelled();
    } catch (const std::exception &error) {
        const QString later = journaled ? rollBack(entry, places) : QString();
        finishFailed(withNextStart(loc("Data import cancelled.", ""), later),
                     withNextStart(withReason(loc("Data import failed.", ""), error, doing), later),
                     "Error importing archive: %{PUBLIC}@", error);
        return;
    }

    if (const auto unnoted = discardBackups(entry, places)) {
        // The journal still says copying, so the next start puts the old data
        // back: the import must not be reported as done.
        finishFailed(
            loc("Data import cancelled.", ""),
            withNextStart(loc("Data import failed.", "") + ' ' + *unnoted, undoneAtNextStart()),
            "Error importing archive: %{PUBLIC}@",
            std::runtime_error("its completion cannot be noted"));
        return;
    }
    finishCompleted(loc("Data import completed.", ""));
}

QString ImportTask::undoneAtNextStart()
{
    return loc("The next start of Corvane removes what it copied in and puts back the data it "
               "replaced.",
               "");
}

QString ImportTask::withNextStart(const QString &text, const QString &later)
{
    return later.isEmpty() ? text : text + ' ' + later;
}

void ImportTask::syncContainers(const ContainerPlaces &places)
{
    // Each file system once: the containers mostly share one.
    std::vector<dev_t> synced;
    for (const ContainerPlace &place : places)
        place.sync(&synced);
}

std::optional<QString> ImportTask::discardBackups(TaskJournal::Entry &entry,
                                                  ContainerPlaces &places)
{
    using Phase = TaskJournal::Entry::Phase;
    // No longer stopped by a cancel: the import is as good as done.
    setLocalisedDetailDescription(loc("Finishing the import…", ""));
    postDidUpdate();
    // From here on a start after a kill finishes the import instead. Without
    // an entry there is nothing to finish or undo either.
    bool noted = true, removed = false;
    QString unnoted;
    try {
        journal().writePhase(entry, Phase::discarding);
    } catch (const std::exception &error) {
        log().error("%{public}@", QString::fromLocal8Bit(error.what()));
        unnoted = reasonFor(error);
        noted = false;
        removed = journal().remove(entry.taskID);
    }
    if (!noted && !removed) {
        // The journal still says the import is copying, and the next start
        // puts these backups back: deleting them now would leave it nothing
        // to put. Nothing beside them may say otherwise, as a start takes no
        // note over an entry that says copying.
        log().error("Cannot note that the import of task %{public}@ is complete; the data it "
                    "replaced stays where it is",
                    entry.taskID);
        TaskRecovery::Outcome outcome;
        outcome.waiting = backupsOf(places);
        outcome.finished = false;
        leaveEntry(outcome);
        return unnoted;
    }
    TaskJournal::Entry finished = entry;
    finished.phase = Phase::discarding;
    auto outcome = TaskRecovery::undo(finished, places, journal(), TaskRecovery::By::task);
    if (noted) {
        if (outcome.finished && TaskRecovery::forget(finished, places, journal()))
            TaskRecovery::report(outcome);
        else
            leaveEntry(outcome, Phase::discarding);
        return std::nullopt;
    }
    // No entry says to delete what could not be deleted now: it stays for good.
    outcome.kept << std::exchange(outcome.undeleted, {});
    TaskRecovery::report(outcome);
    return std::nullopt;
}

QStringList ImportTask::backupsOf(const ContainerPlaces &places)
{
    QStringList backups;
    for (const ContainerPlace &place : places)
        if (place.backupIsOurs())
            backups << displayPath(place.container().backup);
    return backups;
}

void ImportTask::leaveEntry(const TaskRecovery::Outcome &outcome, TaskJournal::Entry::Phase phase)
{
    // A later step of a finished import touches nothing but its backups.
    if (phase != TaskJournal::Entry::Phase::discarding)
        setLeftEntryUnfinished();
    TaskRecovery::report(outcome);
}

void ImportTask::copy(const GatheredItems &items, ContainerPlaces &places)
{
    const QString importing = loc("Importing %@…", "");
    const std::vector<ContainerPlace *> placeOf = placesOfRoots(items, places);
    for (Index entry = 0; entry < items.size(); ++entry) {
        if (isCancelled())
            throw Cancelled();
        if (ContainerPlace *place = placeOf[items[entry].root]) {
            showEntry(importing, items, entry);
            postDidUpdate();
            // A cancel that this update's observers saw stops before the copy.
            if (isCancelled())
                throw Cancelled();
            copyEntry(items, entry, ItemLocation(madeContainer(*place), items.components(entry)));
        }
        // An entry of a group the application lacks is passed over, and
        // counts as done so that the task can finish.
        addToCompletedCount();
        // The next entry's update says that this one is done too.
        if (entry + 1 == items.size())
            postDidUpdate();
    }
}

QString ImportTask::rollBack(TaskJournal::Entry &entry, ContainerPlaces &places)
{
    setLocalisedDetailDescription(loc("Putting back the replaced data…", ""));
    postDidUpdate();
    const auto outcome = TaskRecovery::undo(entry, places, journal(), TaskRecovery::By::task);
    const bool forgotten = outcome.finished && TaskRecovery::forget(entry, places, journal());
    if (forgotten)
        TaskRecovery::report(outcome);
    else
        leaveEntry(outcome, entry.phase);
    // What the row promises: the next start finishes the work, or the data
    // stays where it is now.
    if (!outcome.waiting.isEmpty() && !forgotten)
        return undoneAtNextStart();
    if (outcome.kept.isEmpty())
        return {};
    QStringList quoted;
    for (const QString &folder : outcome.kept)
        quoted << loc("“%1”", "").arg(folder);
    return loc("The data it replaced is kept in %1.", "").arg(quoted.join(", "));
}

} // namespace corvane

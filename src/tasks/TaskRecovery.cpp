#include "tasks/TaskRecovery.h"

#include "core/File.h"
#include "tasks/ContainerClaims.h"
#include "model/Container.h"
#include "platform/queues/DispatchQueue.h"
#include "platform/Loc.h"
#include "platform/Log.h"
#include "tasks/ContainerPlace.h"
#include "tasks/ItemMoves.h"

#include <unistd.h>

#include <algorithm>
#include <exception>

namespace corvane {

namespace fs = std::filesystem;

namespace {

using Entry = TaskJournal::Entry;

Log log()
{
    return Log("archive");
}

void removeLogged(const fs::path &path, const char *what)
{
    if (!itemExists(path))
        return;
    removeTree(path);
    log().info("%{public}@ %{public}@", what, displayPath(path));
}

QString describe(const std::exception &error)
{
    return QString::fromLocal8Bit(error.what());
}

TaskRecovery::Outcome unfinished()
{
    TaskRecovery::Outcome outcome;
    outcome.finished = false;
    return outcome;
}

// Puts an old archive that an export stepped aside back in its place, and
// deletes the unfinished one.
TaskRecovery::Outcome undoExport(const Entry &entry)
{
    TaskRecovery::Outcome outcome;
    const fs::path aside = asidePath(entry.staging);
    if (itemExists(aside)) {
        try {
            if (!itemExists(entry.archive)) {
                moveItem(aside, entry.archive);
                log().info("Put the archive %{public}@ back", displayPath(entry.archive));
            } else if (itemExists(entry.staging)) {
                // The new archive never took the old one's place: what is
                // there now is not the export's.
                log().error("Cannot put the archive %{public}@ back: something else is there",
                            displayPath(entry.archive));
            } else {
                removeLogged(aside, "Deleted the replaced archive");
            }
        } catch (const std::exception &error) {
            log().error("Cannot put the archive %{public}@ back: %{public}@",
                        displayPath(entry.archive), describe(error));
        }
    }
    if (itemExists(aside)) {
        // It may go back at a later start; until then it is named, and the
        // unfinished archive stays to show that it never took its place.
        outcome.waiting << displayPath(aside);
        outcome.archives << displayPath(entry.archive);
        outcome.finished = false;
        return outcome;
    }
    try {
        removeLogged(entry.staging, "Deleted the unfinished archive");
    } catch (const std::exception &error) {
        log().error("Cannot delete the unfinished archive %{public}@: %{public}@",
                    displayPath(entry.staging), describe(error));
        outcome.archives << displayPath(entry.archive);
        outcome.finished = false;
    }
    return outcome;
}

// Names what is left alone, and why.
void logLeftAlone(const ContainerPlace &place, const QString &taskID)
{
    const auto &container = place.container();
    const fs::path &odd = !place.hiddenIsOurs()   ? container.backup.parent_path()
                          : !place.backupIsOurs() ? container.backup
                                                  : container.folder;
    log().error("The import of task %{public}@ left no folder of its own at %{public}@; "
                "%{public}@ is left alone",
                taskID, displayPath(odd), displayPath(container.folder));
}

// What a record describes must be on disk before the record is.
void syncContainers(const std::vector<ContainerPlace *> &places)
{
    // Each file system once: the containers mostly share one.
    std::vector<dev_t> synced;
    for (const ContainerPlace *place : places)
        place->sync(&synced);
}

// The notes of the places' hidden folders, one for each folder.
std::vector<int> hiddenFolders(const std::vector<ContainerPlace *> &places)
{
    std::vector<int> folders;
    std::vector<fs::path> seen;
    for (const ContainerPlace *place : places) {
        const fs::path hidden = place->container().backup.parent_path();
        if (place->hidden() && std::find(seen.begin(), seen.end(), hidden) == seen.end()) {
            seen.push_back(hidden);
            folders.push_back(place->hidden()->descriptor());
        }
    }
    return folders;
}

TaskRecovery::Outcome undoDiscarding(const Entry &entry, ContainerPlaces &places)
{
    TaskRecovery::Outcome outcome;
    for (ContainerPlace &place : places) {
        if (!place.hiddenIsOurs()) {
            if (place.hiddenIsThere())
                logLeftAlone(place, entry.taskID);
            continue;
        }
        try {
            place.deleteBackup();
        } catch (const std::exception &error) {
            // The entry stays, so that the data stays named.
            log().error("Cannot delete %{public}@: %{public}@",
                        displayPath(place.container().backup), describe(error));
            outcome.undeleted << displayPath(place.container().backup);
            outcome.finished = false;
        }
        if (!place.removeHidden())
            outcome.finished = false;
    }
    return outcome;
}

// Deletes a backup that holds none of the user's data, only folders that
// are in the container too, rather than name it as holding the data; until
// it is gone, the entry stays. Whether it held none.
bool deleteIfNoData(ContainerPlace &place, const QString &taskID, TaskRecovery::Outcome &outcome)
{
    if (place.backupHoldsData())
        return false;
    try {
        place.deleteBackup();
    } catch (const std::exception &error) {
        log().error("Cannot delete the folders left in %{public}@ by task %{public}@: %{public}@",
                    displayPath(place.container().backup), taskID, describe(error));
        outcome.finished = false;
    }
    return true;
}

// Names a backup that stays where it is for good while it holds any data.
void keep(ContainerPlace &place, const QString &taskID, TaskRecovery::Outcome &outcome)
{
    if (!deleteIfNoData(place, taskID, outcome))
        outcome.kept << displayPath(place.container().backup);
}

// Puts the backup back. What failed to go back waits for a later start (the
// entry stays, and so does any note that the task ended); what something
// else stands in the way of stays for good.
void putBack(ContainerPlace &place, const QString &taskID, TaskRecovery::Outcome &outcome)
{
    const auto result = place.putBack();
    if (result.failed) {
        if (!deleteIfNoData(place, taskID, outcome)) {
            outcome.waiting << displayPath(place.container().backup);
            outcome.finished = false;
        }
    } else if (result.blocked) {
        keep(place, taskID, outcome);
    }
}

TaskRecovery::Outcome undoImport(Entry &entry, ContainerPlaces &places, const TaskJournal &journal,
                                 TaskRecovery::By by)
{
    using Phase = Entry::Phase;
    if (entry.phase == Phase::discarding)
        return undoDiscarding(entry, places);

    TaskRecovery::Outcome outcome;
    // Each container on its own: one that cannot be undone costs itself,
    // not the others.
    std::vector<ContainerPlace *> usable;
    // Containers whose task noted that it ended, once nothing it copied in
    // was left in them: only what the backup still holds goes back.
    std::vector<ContainerPlace *> ended;
    for (ContainerPlace &place : places) {
        // A note that the task ended says the containers are the user's
        // again; not over an entry that says copying, which the note may
        // never have been meant to outlast.
        if (place.hasEnded() && entry.phase != Phase::copying) {
            // What is in the container now may be what the user made since:
            // nothing is removed, and nothing goes where something is.
            if (place.folderIsOurs() && place.backupIsOurs()) {
                log().notice("The import of task %{public}@ had ended: what %{public}@ holds is "
                             "left as it is, and what it replaced goes back beside it",
                             entry.taskID, displayPath(place.container().folder));
                ended.push_back(&place);
            } else if (place.backupIsOurs()) {
                logLeftAlone(place, entry.taskID);
                keep(place, entry.taskID, outcome);
            } else if (!place.removeEmptyBackup()) {
                outcome.finished = false;
            }
            continue;
        }
        const bool ours = place.folderIsOurs() && place.backupIsOurs();
        const bool filled = entry.phase == Phase::copying || entry.phase == Phase::removing;
        if (!ours && (filled || place.backupIsOurs() || place.hiddenIsThere()))
            logLeftAlone(place, entry.taskID);
        if (ours)
            usable.push_back(&place);
        else if (place.backupIsOurs())
            keep(place, entry.taskID, outcome);
    }
    const auto backups = [&](QStringList &list) {
        for (const ContainerPlace *place : usable)
            list << displayPath(place->container().backup);
    };
    const auto leaveForLater = [&](const char *step, const std::exception &error) {
        log().error("Cannot note that the import of task %{public}@ is %{public}@, so its "
                    "backups stay where they are: %{public}@",
                    entry.taskID, step, describe(error));
        backups(outcome.waiting);
        outcome.finished = false;
        return outcome;
    };

    if (!usable.empty() && (entry.phase == Phase::copying || entry.phase == Phase::removing)) {
        // Until something goes back, a later start can take every step
        // again: what cannot be noted, or done, is left to it.
        try {
            if (entry.phase == Phase::copying)
                journal.writePhase(entry, Phase::removing);
        } catch (const std::exception &error) {
            return leaveForLater("being undone", error);
        }
        bool removed = true;
        for (ContainerPlace *place : usable) {
            try {
                place->removeImported(entry.created);
            } catch (const std::exception &error) {
                log().error("Cannot remove all the import copied into %{public}@: %{public}@",
                            displayPath(place->container().folder), describe(error));
                removed = false;
            }
        }
        if (!removed) {
            // Nothing goes back among what the import copied in: a later
            // start removes the rest first.
            backups(outcome.waiting);
            outcome.finished = false;
            return outcome;
        }
        // Once anything is back, a replay must not remove it again: that is
        // noted in the journal, or else by the task beside the backups.
        try {
            syncContainers(usable);
            journal.writePhase(entry, Phase::restoring);
        } catch (const std::exception &error) {
            const auto note = by == TaskRecovery::By::task
                                  ? journal.markEnded(entry, hiddenFolders(usable))
                                  : TaskJournal::Note::absent;
            // A note not on disk whole may or may not stop a later start
            // from removing what is in the containers: nothing goes back
            // now. Either way a later start puts the backups back.
            if (note != TaskJournal::Note::made)
                return leaveForLater("putting its backups back", error);
        }
    }

    usable.insert(usable.end(), ended.begin(), ended.end());
    for (ContainerPlace *place : usable)
        putBack(*place, entry.taskID, outcome);
    try {
        syncContainers(usable);
    } catch (const std::exception &error) {
        log().error("%{public}@", describe(error));
        outcome.finished = false;
    }
    for (ContainerPlace &place : places)
        if (place.hiddenIsOurs() && !place.removeHidden())
            outcome.finished = false;
    return outcome;
}

// An entry that is not as its task would have written it is left alone:
// nothing it names is taken for the task's own.
bool isFlawed(const Entry &entry, const TaskJournal &journal)
{
    const auto flaw = journal.flaw(entry);
    if (flaw)
        log().error("The journal entry of task %{public}@ names %{public}@, which the task would "
                    "not; it is left alone",
                    entry.taskID, *flaw);
    return flaw.has_value();
}

bool overlaps(const std::vector<fs::path> &folders, const std::vector<fs::path> &others)
{
    return std::any_of(folders.begin(), folders.end(), [&](const fs::path &folder) {
        return std::any_of(others.begin(), others.end(), [&](const fs::path &other) {
            return isWithin(folder, other) || isWithin(other, folder);
        });
    });
}

// What waits for the next start when an entry's folders cannot be held for
// its undo: an import's backups and an export's replaced archive.
TaskRecovery::Outcome leftUnclaimed(const Entry &entry, const TaskJournal &journal)
{
    TaskRecovery::Outcome outcome;
    outcome.finished = false;
    if (entry.kind == Entry::Kind::exportArchive) {
        if (itemExists(asidePath(entry.staging)))
            outcome.waiting << displayPath(asidePath(entry.staging));
        outcome.archives << displayPath(entry.archive);
        return outcome;
    }
    // Once the import copies in, its containers wait for the undo also where
    // the reset found nothing to keep.
    const bool filled =
        entry.phase == Entry::Phase::copying || entry.phase == Entry::Phase::removing;
    for (const ContainerPlace &place : ContainerPlace::openAll(entry, journal.devicesRoot()))
        if (place.backupIsOurs() && (filled || !place.backupIsEmpty()))
            (entry.phase == Entry::Phase::discarding ? outcome.undeleted : outcome.waiting)
                << displayPath(place.container().backup);
    return outcome;
}

QString refusalReason(ContainerClaims::Refusal::Reason reason)
{
    using Reason = ContainerClaims::Refusal::Reason;
    switch (reason) {
    case Reason::running: return QStringLiteral("a task of this program holds them");
    case Reason::waiting: return QStringLiteral("they wait for the next start");
    case Reason::elsewhere: return QStringLiteral("another program holds them");
    case Reason::unlockable: break;
    }
    return QStringLiteral("their lock files cannot be made");
}

QString sectioned(const QString &text, const QStringList &folders)
{
    return folders.isEmpty() ? QString() : text + "\n\n" + folders.join('\n');
}

} // namespace

void TaskRecovery::Outcome::add(const Outcome &other)
{
    kept << other.kept;
    waiting << other.waiting;
    undeleted << other.undeleted;
    archives << other.archives;
    finished = finished && other.finished;
}

bool TaskRecovery::Outcome::isEmpty() const
{
    return kept.isEmpty() && waiting.isEmpty() && undeleted.isEmpty() && archives.isEmpty();
}

TaskRecovery::Outcome TaskRecovery::undo(Entry &entry, const TaskJournal &journal, By by)
{
    ContainerPlaces places = ContainerPlace::openAll(entry, journal.devicesRoot());
    return undo(entry, places, journal, by);
}

TaskRecovery::Outcome TaskRecovery::undo(Entry &entry, ContainerPlaces &places,
                                         const TaskJournal &journal, By by)
{
    if (isFlawed(entry, journal))
        return unfinished();
    return entry.kind == Entry::Kind::importArchive ? undoImport(entry, places, journal, by)
                                                    : undoExport(entry);
}

bool TaskRecovery::forget(const Entry &entry, const TaskJournal &journal)
{
    ContainerPlaces places = ContainerPlace::openAll(entry, journal.devicesRoot());
    return forget(entry, places, journal);
}

bool TaskRecovery::forget(const Entry &entry, ContainerPlaces &places, const TaskJournal &journal)
{
    if (!journal.remove(entry.taskID))
        return false;
    // Only now: a note that the task ended must outlive its entry.
    bool left = false;
    for (ContainerPlace &place : places) {
        bool noted = false;
        if (place.hidden() && !TaskJournal::clearEnded(place.hidden()->descriptor())) {
            log().error("Cannot remove the note beside %{public}@",
                        displayPath(place.container().backup));
            noted = true;
        }
        // One that holds a backup kept for good stays with it.
        left = !place.removeHidden() || (noted && !place.backupIsOurs()) || left;
    }
    if (left) {
        // A hidden folder that holds nothing of the user's stays: an entry
        // that names only what is left to delete, and touches no container,
        // has a later start remove it.
        Entry rest = entry;
        try {
            journal.writePhase(rest, Entry::Phase::discarding);
        } catch (const std::exception &error) {
            log().error("The hidden folders of task %{public}@ stay: %{public}@", entry.taskID,
                        describe(error));
        }
    }
    return true;
}

std::vector<fs::path> TaskRecovery::foldersOf(const Entry &entry)
{
    if (entry.kind == Entry::Kind::exportArchive)
        return {entry.archive};
    std::vector<fs::path> folders;
    for (const auto &container : entry.containers)
        folders.push_back(container.folder);
    return folders;
}

bool TaskRecovery::waitsFor(const TaskJournal &journal, const std::vector<fs::path> &folders)
{
    // Compared as the disk resolves them, as claims are.
    const auto wanted = ContainerClaims::resolved(folders);
    for (const Entry &entry : journal.entries()) {
        // A finished import's entry names only backups; one no task would
        // write is never undone, and would hold its folders for good.
        if (entry.kind == Entry::Kind::importArchive && entry.phase == Entry::Phase::discarding)
            continue;
        if (journal.flaw(entry))
            continue;
        if (overlaps(ContainerClaims::resolved(foldersOf(entry)), wanted)) {
            log().notice("The entry of task %{public}@ is not finished: its folders wait for "
                         "the next start",
                         entry.taskID);
            return true;
        }
    }
    return false;
}

TaskRecovery::Outcome TaskRecovery::recover(const TaskJournal &journal)
{
    ContainerClaims claims;
    return recover(journal, claims);
}

TaskRecovery::Outcome TaskRecovery::recover(const TaskJournal &journal, ContainerClaims &claims)
{
    // A write cut short by a kill or a full disk left its scratch file.
    journal.sweepScratch();
    Outcome report;
    // Folders of newer entries that are not finished: an older entry of one
    // of them would undo what lies beneath the newer one's work.
    std::vector<fs::path> pending;
    for (Entry &entry : journal.entries()) {
        if (isFlawed(entry, journal))
            continue;
        const auto folders = foldersOf(entry);
        const auto claim = [&] {
            return claims.claim(folders, loc("Data an earlier task left is being put back.", ""));
        };
        if (overlaps(folders, pending)) {
            log().notice("Setting the entry of task %{public}@ aside until the newer one of its "
                         "folders is finished",
                         entry.taskID);
            if (auto held = claim(); std::holds_alternative<ContainerClaims::Claim>(held))
                claims.retain(std::move(std::get<ContainerClaims::Claim>(held)));
            else
                claims.hold(folders,
                            loc("Data an earlier task left waits for the next start.", ""));
            continue;
        }
        pending.insert(pending.end(), folders.begin(), folders.end());
        if (TaskJournal::writerIsRunning(entry))
            continue;
        auto held = claim();
        if (const auto *refusal = std::get_if<ContainerClaims::Refusal>(&held)) {
            // Whatever kept the folders from being held for the undo, they
            // stay as the entry describes them until a start can undo it: no
            // task of this run may take them meanwhile.
            log().error("Leaving the entry of task %{public}@ for the next start: its folders "
                        "cannot be held, as %{public}@",
                        entry.taskID, refusalReason(refusal->reason));
            if (entry.phase != Entry::Phase::discarding || entry.kind != Entry::Kind::importArchive)
                claims.hold(folders,
                            loc("Data an earlier task left waits for the next start.", ""));
            report.add(leftUnclaimed(entry, journal));
            continue;
        }
        log().notice("Undoing the %{public}@ of task %{public}@, which was cut short",
                     entry.kind == Entry::Kind::importArchive ? "import" : "export", entry.taskID);
        // Opened once, for the undo and the removal of the entry alike.
        ContainerPlaces places = ContainerPlace::openAll(entry, journal.devicesRoot());
        const Outcome outcome = undo(entry, places, journal, By::start);
        report.add(outcome);
        if (outcome.finished && forget(entry, places, journal)) {
            pending.resize(pending.size() - folders.size());
            continue;
        }
        report.finished = false;
        // A later step touches nothing but the backups of a finished import.
        if (entry.phase != Entry::Phase::discarding)
            claims.retain(std::move(std::get<ContainerClaims::Claim>(held)));
    }
    return report;
}

void TaskRecovery::report(const Outcome &outcome)
{
    if (outcome.isEmpty())
        return;
    for (const QString &folder : outcome.kept)
        log().error("The application data in %{public}@ could not be put back; it is left there",
                    folder);
    for (const QString &folder : outcome.waiting + outcome.undeleted)
        log().error("The application data in %{public}@ waits for a later start", folder);
    for (const QString &archive : outcome.archives)
        log().error("The archive %{public}@ waits for a later start to delete what an export "
                    "wrote beside it",
                    archive);
    DispatchQueue::main()->async([spec = alert(outcome)] { AlertPresenter::shared()->run(spec); });
}

AlertSpec TaskRecovery::alert(const Outcome &outcome)
{
    AlertSpec spec;
    spec.style = AlertSpec::Style::Warning;
    spec.messageText = outcome.kept.isEmpty()
                           ? loc("Some application data waits for the next start", "")
                           : loc("Some application data could not be put back", "");
    const QStringList sections{
        sectioned(loc("An export or import that stopped before its end left data that could "
                      "not all be put back. It stays, and no start changes it, in:",
                      ""),
                  outcome.kept),
        sectioned(loc("An export or import stopped before its end, and it could not be undone "
                      "yet. Until the next start of Corvane puts it back, its application data "
                      "is left as it is and the data it replaced is kept in:",
                      ""),
                  outcome.waiting),
        sectioned(loc("An import replaced data that could not be deleted yet. The next start of "
                      "Corvane deletes it from:",
                      ""),
                  outcome.undeleted),
        sectioned(loc("An export stopped before its end, and what it wrote could not be deleted "
                      "yet. Until the next start of Corvane deletes it, no export or replace "
                      "uses:",
                      ""),
                  outcome.archives)};
    QStringList shown;
    for (const QString &section : sections)
        if (!section.isEmpty())
            shown << section;
    spec.informativeText = shown.join("\n\n");
    return spec;
}

} // namespace corvane

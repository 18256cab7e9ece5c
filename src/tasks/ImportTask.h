#pragma once

#include "platform/desktop/AlertPresenter.h"
#include "tasks/ArchiveTask.h"
#include "tasks/ContainerPlace.h"
#include "tasks/TaskRecovery.h"

#include <memory>
#include <optional>
#include <vector>

namespace corvane {

class Container;

// Replaces an application's container contents with those of an archive.
// What the reset removes is kept aside until the import is done, and the
// journal says how far it got, so that a failure, a cancel or the next start
// after a kill puts the containers back as they were. Each container is
// looked up by its path once, after the gathering, and reached through what
// was opened then for the reset, the copies, and the discard or the undo.
class ImportTask : public ArchiveTask {
public:
    explicit ImportTask(std::shared_ptr<Application> application);

    // The task's body, on the task queue, with the application's containers
    // as its caller listed (and holds) them.
    void run(const std::vector<std::shared_ptr<Container>> &containers, const QUrl &url);

    // The container folder the archive lies in (or that lies in the
    // archive), where the reset would empty the archive under the import. A
    // folder or archive whose place cannot be told counts as such a folder.
    static std::optional<std::filesystem::path>
    containerHolding(const std::filesystem::path &archive,
                     const std::vector<std::shared_ptr<Container>> &containers);
    static AlertSpec archiveInsideAlert(const QString &archiveName);

private:
    bool goneEntryFails() const override { return true; }
    void copy(const GatheredItems &items, ContainerPlaces &places);
    // Undoes the import; what the row says of what is left, when it is more
    // than forgetting the entry: that the next start finishes the undo, or
    // where the replaced data stays.
    QString rollBack(TaskJournal::Entry &entry, ContainerPlaces &places);
    // Deletes the backups of a finished import, once that is noted. When it
    // cannot be noted, why (the backups then stay for the next start).
    std::optional<QString> discardBackups(TaskJournal::Entry &entry, ContainerPlaces &places);
    // Reports what is left, and keeps the containers from other tasks until
    // the next start unless only the backups of a finished import are left.
    void leaveEntry(const TaskRecovery::Outcome &outcome,
                    TaskJournal::Entry::Phase phase = TaskJournal::Entry::Phase::copying);
    static QStringList backupsOf(const ContainerPlaces &places);
    static void syncContainers(const ContainerPlaces &places);
    static QString undoneAtNextStart();
    static QString withNextStart(const QString &text, const QString &later);
};

} // namespace corvane

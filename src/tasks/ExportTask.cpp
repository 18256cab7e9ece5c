#include "tasks/ExportTask.h"

#include "model/Application.h"
#include "model/Container.h"
#include "platform/files/FileCoordinator.h"
#include "platform/Loc.h"
#include "tasks/ItemMoves.h"
#include "tasks/OpenFolder.h"
#include "tasks/TaskRecovery.h"

#include <QFile>

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

namespace corvane {

namespace fs = std::filesystem;

namespace {

// A name that cannot lead out of the archive folder.
bool isPlainName(const QString &name)
{
    return !name.isEmpty() && !name.contains('/') && name != "." && name != "..";
}

// The real folder `name` in the archive, made when it is not there yet.
OpenFolderPtr madeFolder(const OpenFolder &archive, const QString &name)
{
    const std::string native = QFile::encodeName(name).toStdString();
    if (::mkdirat(archive.descriptor(), native.c_str(), 0777) != 0 && errno != EEXIST)
        throw ItemError(fs::filesystem_error("cannot create", archive.path() / native,
                                             std::error_code(errno, std::generic_category())),
                        name, ItemError::Doing::writing);
    auto folder = archive.child(native);
    if (!folder)
        throw ItemError(fs::filesystem_error("cannot open", archive.path() / native,
                                             std::error_code(errno, std::generic_category())),
                        name, ItemError::Doing::writing);
    return folder;
}

} // namespace

ExportTask::ExportTask(std::shared_ptr<Application> application)
    : ArchiveTask(std::move(application))
{
    setLocalisedDetailDescription(loc("Waiting to Start…", ""));
}

void ExportTask::run(const std::vector<std::shared_ptr<Container>> &containers, const QUrl &url)
{
    setLocalisedDetailDescription(loc("Gathering files for export…", ""));
    postDidUpdate();
    setUrl(url);
    // Folders the user chose need no grant on this system.

    TaskJournal::Entry entry;
    entry.kind = TaskJournal::Entry::Kind::exportArchive;
    entry.taskID = taskIDString();
    entry.archive = nativePath(url);
    entry.staging = TaskJournal::stagingFolder(entry.archive, entry.taskID);
    bool journaled = false;
    // What the step under way does to the item a failure of the disk names.
    using Doing = ItemError::Doing;
    Doing doing = Doing::writing;
    try {
        // Noted before anything is made, so that a start after a kill finds it.
        journal().write(entry);
        journaled = true;
        // The archive is begun where it goes, its info file written, before
        // the application is quit: a place that cannot be written, or a full
        // disk, leaves it running.
        setLocalisedDetailDescription(loc("Writing archive info…", ""));
        postDidUpdate();
        const OpenFolderPtr staging = makeStaging(url, entry.staging);
        application()->terminate();
        doing = Doing::reading;
        const GatheredItems items = gather(containers);
        if (isCancelled())
            throw Cancelled();
        doing = Doing::writing;
        write(items, staging);
        // The new archive is whole on disk before it takes the old one's
        // place; until it does, a cancel leaves the old one.
        setLocalisedDetailDescription(loc("Saving the archive…", ""));
        postDidUpdate();
        syncFileSystemOf(entry.staging.parent_path());
        fileCoordinator().coordinateWriting(url, false, [&](const QUrl &) {
            if (isCancelled())
                throw Cancelled();
            setLocalisedDetailDescription(loc("Finishing the export…", ""));
            postDidUpdate();
            if (const std::error_code error = replaceItem(entry.staging, entry.archive)) {
                // The replaced archive waits in the hidden folder for the next
                // start to delete it.
                log().error("Cannot remove the replaced archive beside %{public}@: %{public}@",
                            displayPath(entry.archive), QString::fromStdString(error.message()));
                journaled = false;
            }
        });
    } catch (const std::exception &error) {
        QString later;
        if (journaled) {
            setLocalisedDetailDescription(loc("Removing the unfinished archive…", ""));
            postDidUpdate();
            const auto outcome = TaskRecovery::undo(entry, journal());
            TaskRecovery::report(outcome);
            // What could not be undone is left to the next start.
            if (!outcome.finished || !TaskRecovery::forget(entry, journal()))
                setLeftEntryUnfinished();
            if (!outcome.archives.isEmpty())
                later = ' ' + loc("The next start of Corvane deletes what it wrote and puts back "
                                  "any archive it replaced.",
                                  "");
        }
        finishFailed(loc("Data export cancelled.", "") + later,
                     withReason(loc("Data export failed.", ""), error, doing) + later,
                     "Error exporting archive: %{PUBLIC}@", error);
        return;
    }
    if (journaled)
        journal().remove(entry.taskID);
    finishCompleted(loc("Data export completed.", ""));
}

OpenFolderPtr ExportTask::makeStaging(const QUrl &url, const fs::path &staging)
{
    const fs::path folder = staging.parent_path();
    OpenFolderPtr opened;
    fileCoordinator().coordinateWriting(url, false, [&](const QUrl &) {
        std::error_code error;
        fs::create_directories(folder, error);
        if (!error && ::mkdir(staging.c_str(), 0777) != 0)
            error = std::error_code(errno, std::generic_category());
        if (error)
            throw ItemError(fs::filesystem_error("cannot create the archive in", folder, error),
                            displayPath(folder), ItemError::Doing::writing);
        const QByteArray info = encodeInfo(this->info());
        try {
            Descriptor made(openFolderAt(AT_FDCWD, staging.native()));
            if (made.get() < 0)
                throw fs::filesystem_error("cannot open", staging,
                                           std::error_code(errno, std::generic_category()));
            writeNewFileAt(made.get(), infoFileName, {info.constData(), size_t(info.size())},
                           staging / infoFileName);
            opened = std::make_shared<const OpenFolder>(std::move(made), staging);
        } catch (const fs::filesystem_error &failed) {
            throw ItemError(failed, displayPath(folder), ItemError::Doing::writing);
        }
    });
    return opened;
}

GatheredItems ExportTask::gather(const std::vector<std::shared_ptr<Container>> &containers)
{
    GatheredItems items;
    // Each container is opened once, before any is walked: what is listed
    // and copied is what was opened here, wherever its path leads later.
    for (const auto &container : containers) {
        if (!isPlainName(container->identifier())) {
            log().error("Skipping a container with the identifier %{public}@",
                        container->identifier());
            continue;
        }
        if (auto folder = openFolder(nativePath(container->url())))
            items.addRoot(std::move(folder), container->identifier());
    }
    reached(Step::opened);
    for (GatheredItems::Index root = 0; root < items.roots().size() && !isCancelled(); ++root)
        gatherFiles(items, root, exportedNames(items.roots()[root].containerIdentifier),
                    loc("Gathering files for export (%@)…", ""));
    reached(Step::gathered);
    return items;
}

void ExportTask::write(const GatheredItems &items, const OpenFolderPtr &archive)
{
    const QString exporting = loc("Exporting %@…", "");
    // Each container's folder in the archive, made with its first entry.
    std::vector<OpenFolderPtr> folders(items.roots().size());
    for (GatheredItems::Index entry = 0; entry < items.size(); ++entry) {
        if (isCancelled())
            throw Cancelled();
        showEntry(exporting, items, entry);
        postDidUpdate();
        // A cancel that this update's observers saw stops before the copy.
        if (isCancelled())
            throw Cancelled();
        OpenFolderPtr &folder = folders[items[entry].root];
        if (!folder)
            folder = madeFolder(*archive, items.rootOf(entry).containerIdentifier);
        copyEntry(items, entry, ItemLocation(folder, items.components(entry)));
        addToCompletedCount();
        // The next entry's update says that this one is done too.
        if (entry + 1 == items.size())
            postDidUpdate();
    }
    applyFolderAttributes();
}

} // namespace corvane

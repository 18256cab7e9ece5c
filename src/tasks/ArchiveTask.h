#pragma once

#include "core/File.h"
#include "platform/Log.h"
#include "tasks/ArchiveTaskInfo.h"
#include "tasks/GatheredItems.h"
#include "tasks/ItemLocation.h"
#include "tasks/Task.h"
#include "tasks/TaskJournal.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

namespace corvane {

class Application;
class Container;
class FileCoordinator;

// A failure of one item of an archive task, with the item as the user knows
// it: an entry's path in its container ("tmp/keep"), or a folder's path.
class ItemError : public std::filesystem::filesystem_error {
public:
    enum class Doing { copying, writing, reading, settingAside };
    ItemError(const std::filesystem::filesystem_error &error, QString item, Doing doing);

    // What the row says: "tmp/keep is already there."
    QString sentence() const;
    // The same for a failure that names no item as the user knows it: the
    // item is its path (the second path of a move, where it goes), or
    // none, and then the sentence says only why.
    static QString sentence(const std::filesystem::filesystem_error &error, Doing doing);

private:
    QString m_item;
    Doing m_doing;
};

// What the export and the import of an application data archive share. An
// archive is a folder "….xcappdata" holding "AppDataInfo.plist", a folder
// "AppData" with the data container's entries and one folder per app group,
// named by the group, with that group container's entries.
class ArchiveTask : public Task {
public:
    static constexpr const char *infoFileName = "AppDataInfo.plist";
    // Local time, whole seconds: "2024-03-01 09:05.07".
    static constexpr const char *dateFormat = "yyyy-MM-dd HH:mm.ss";
    static constexpr const char *coordinatorPurpose = "com.quendrith.corvane.taskmanager.task";

    // The points of a body between the start of its gathering and its first
    // copy: after the folders it reads are opened, after each folder is
    // listed, once all is gathered, and after an import's reset.
    enum class Step { opened, listed, gathered, reset };

    // The application has a bundle identifier: the model lists no
    // application without one.
    explicit ArchiveTask(std::shared_ptr<Application> application);

    // The archive folder; none until the body starts.
    std::optional<QUrl> url() const;
    void setUrl(const QUrl &url);
    const std::shared_ptr<Application> &application() const { return m_application; }
    // Describes the application as it is when first asked (its group
    // containers listed first, which runs the simulator tool, so tasks made on
    // the main thread ask on the task queue), dated when the task was made.
    const ArchiveTaskInfo &info() const;
    FileCoordinator &fileCoordinator() const;
    // Where the task notes what it would leave behind; the state folder in
    // force when the task was made.
    const TaskJournal &journal() const { return m_journal; }

    // The data container (when there is one) followed by the group
    // containers; lists them when needed, which runs the simulator tool.
    static std::vector<std::shared_ptr<Container>> containersOf(Application &application);

    static ArchiveTaskInfo makeInfo(Application &application,
                                    const QDateTime &now = QDateTime::currentDateTime());
    // A binary property list.
    static QByteArray encodeInfo(const ArchiveTaskInfo &info);
    // Binary or XML; unknown keys are ignored, "BNGroupIdentifiers" may be
    // missing. Throws ArchiveInfoError when another key is missing, a value
    // has the wrong type or the date does not parse.
    static ArchiveTaskInfo decodeInfo(const QByteArray &data);
    // Nothing when there is no readable file at the URL; a file that does not
    // decode is logged too.
    static std::optional<ArchiveTaskInfo> readInfo(const QUrl &url);
    // The same of the archive folder opened already.
    static std::optional<ArchiveTaskInfo> readInfo(const OpenFolder &archive);
    // Same bundle identifier, and every group the description names is one of
    // the application's (listed first when needed).
    static bool isValid(const ArchiveTaskInfo &info, Application &application);
    static QString formatDate(const QDateTime &date);
    // Invalid when the text is no date in the pattern.
    static QDateTime parseDate(const QString &text);

    // Shows the archive folder selected in its parent folder, once there is
    // one to inspect.
    void reveal() override;

    // Ends the task before it has touched anything: the text says why, and
    // the task ends cancelled.
    void refuse(const QString &text);
    // Ends the task because another task holds one of its containers; the
    // row and an alert show `title` ("“Demo” is already being exported."),
    // the alert also `advice`.
    void refuseWhileBusy(const QString &title, const QString &advice);

    // Whether the body left its journal entry for the next start to finish:
    // its folders must stay as they are until then.
    bool leftEntryUnfinished() const { return m_leftEntry; }

    // Opens a folder the task reads, once: links in its own path are
    // followed, none below it. Nothing when there is no folder there; throws
    // std::filesystem::filesystem_error when it cannot be opened.
    static OpenFolderPtr openFolder(const std::filesystem::path &path);
    // Whether every container folder at the top of the archive ("AppData",
    // "group.…") is a real folder: one that is a link (or a file) would be
    // passed over by the gathering, which follows no link, and the reset
    // would empty its container for nothing.
    static bool containerFoldersAreReal(const OpenFolder &archive);
    // Opens each container folder at the top of the archive, never through a
    // link, and adds it to `items` as a root. Throws an ItemError naming one
    // that is no longer a real folder, or cannot be opened.
    static void addArchiveRoots(GatheredItems &items, const OpenFolder &archive);
    // The names at a container's top that an export takes: "Library" and
    // "Documents" of the data container; none, meaning all, of a group's.
    static std::span<const std::string_view> exportedNames(const QString &containerIdentifier);

    // Adds the entries below the root to `items`, in the order of the walk,
    // leaving out ".DS_Store" and the container manager's metadata file at
    // any depth, and at the root's top the names not in `topLevelNames` when
    // there are any: each one adds to totalCount and shows the progress text
    // with "%@" replaced by that count; a cancel ends the walk. Throws when a
    // folder cannot be listed or an entry cannot be read: what is there is
    // never left out unnoticed.
    void gatherFiles(GatheredItems &items, GatheredItems::Index root,
                     std::span<const std::string_view> topLevelNames, const QString &progressText);
    // Copies one gathered entry to `destination` under file coordination,
    // reading it through the folders the gathering opened: a directory, or
    // a file after creating its folder. Nothing below the two folders is
    // followed when it is a link. A socket, pipe or device is passed over
    // and counted. An entry that is gone since it was gathered, or is of
    // another kind now, or lies in a folder that is, is passed over and
    // counted, or fails an import (whose archive is then no longer what was
    // checked). Throws an ItemError naming the entry. Folders made here stay
    // writable until applyFolderAttributes().
    virtual void copyEntry(const GatheredItems &items, GatheredItems::Index entry,
                           const ItemLocation &destination);

    // Gives the folders the copies made their sources' permission bits and
    // times, the deepest first, once everything that goes inside is there;
    // ends the copying.
    void applyFolderAttributes();

    static Log log();

protected:
    // Thrown by a body that sees the task cancelled.
    class Cancelled : public std::runtime_error {
    public:
        Cancelled() : std::runtime_error("cancelled") {}
    };

    // The attributes a copy gives the folders it creates.
    virtual ItemLocation::Attributes itemAttributes(const ItemLocation &location) const;
    // Called at each step; a test's task acts there as another program
    // might.
    virtual void reached(Step) {}
    // Whether an entry gone or changed since it was gathered fails the task
    // rather than being passed over.
    virtual bool goneEntryFails() const { return false; }

    // Shows the text with "%@" replaced by the entry's name, made when it is
    // read.
    void showEntry(const QString &text, const GatheredItems &items, GatheredItems::Index entry);
    // Ends a task that did its work: one that found nothing to do counts as
    // one unit done, so that it shows as finished. Shows the text with what
    // was passed over, then whether the archive is there to inspect.
    void finishCompleted(const QString &text);
    void setLeftEntryUnfinished() { m_leftEntry = true; }

    // The text, then why it failed: the sentence of an error that names its
    // item, else of what `doing` did to the item a failure of the disk
    // names, of the journal that could not note a step, or what the error
    // says.
    static QString withReason(const QString &text, const std::exception &error,
                              ItemError::Doing doing = ItemError::Doing::writing);
    // That sentence alone.
    static QString reasonFor(const std::exception &error,
                             ItemError::Doing doing = ItemError::Doing::writing);

    // Ends a task that stopped: the cancelled text when the user cancelled,
    // else the failed text with a log line. The counts stay as they are.
    void finishFailed(const QString &cancelledText, const QString &failedText,
                      const char *logFormat, const std::exception &error);

private:
    // copyEntry() without naming the entry in what it throws.
    void copyItem(const GatheredItems &items, GatheredItems::Index entry,
                  const ItemLocation &target);
    // Passes over, or fails on, an entry gone since it was gathered.
    void passOverGone(const GatheredItems &items, GatheredItems::Index entry);
    // Counts what a copy passed over, or fails on what is gone.
    void passOver(ItemLocation::Copy copied, const GatheredItems &items, GatheredItems::Index entry,
                  std::string_view source);

    // What copyEntry() passed over.
    struct PassedOver {
        std::int64_t specialFiles = 0;
        std::int64_t vanishedFiles = 0;
    };
    // The text, then what was passed over, if anything: "Data import
    // completed; 1 special file was not copied."
    QString withPassedOver(const QString &text) const;

    // The two folders the last file was copied between, for the next files
    // of the same folder: their copies look nothing up on the way, and their
    // paths (for the locks and for errors) are made in place.
    struct LastFolders {
        OpenFolderPtr source;
        OpenFolderPtr targetRoot;
        std::vector<std::string> targetWay;
        Descriptor target;
        // Each folder's path and "/", then the item's name.
        std::string sourcePath;
        std::string targetPath;
        size_t sourceLength = 0;
        size_t targetLength = 0;

        // Whether the item goes from `source` to the folder of `target`.
        bool holds(const OpenFolderPtr &from, const ItemLocation &target) const;
        void clear();
    };
    // Copies a file, link or special file whose two folders are those of
    // the last copy.
    ItemLocation::Copy copyBetweenLastFolders(const char *name, const std::string &targetName,
                                              mode_t expected);
    // Notes the folders of a copy made the long way.
    void keepLastFolders(const OpenFolderPtr &source, const ItemLocation &target);

    const std::shared_ptr<Application> m_application;
    const QDateTime m_created;
    const TaskJournal m_journal;
    std::atomic<bool> m_leftEntry{false};
    // Folders the copies made, with the attributes they get at the end.
    std::vector<std::pair<ItemLocation, ItemLocation::Attributes>> m_madeFolders;
    // Written and read by the body's thread.
    PassedOver m_passedOver;
    // The folders the last copies went through, until the copying ends.
    ItemLocation::OpenFolders m_openFolders;
    // The folders the last entries copied lie in, the same way.
    GatheredItems::Folders m_sources;
    LastFolders m_last;
    mutable std::once_flag m_infoOnce;
    mutable std::optional<ArchiveTaskInfo> m_info;
    mutable std::mutex m_urlMutex;
    std::optional<QUrl> m_url;
};

} // namespace corvane

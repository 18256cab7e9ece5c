#pragma once

#include "platform/files/RegularFile.h"

#include <QString>

#include <memory>

namespace corvane {

// A folder of this user's own for what a tool writes and the program reads
// at once: made fresh in `parent` (mode 0700, so that no other user of the
// machine can read what is put there), held by its descriptor, and removed
// with what is in it when the object ends. Not for the main thread: the
// parent may be on any mount.
class PrivateFolder {
public:
    // A new folder "<prefix><six random characters>" in `parent`; nothing,
    // with `why` set to a sentence naming the parent, when none could be made
    // or what was made is not ours alone.
    static std::unique_ptr<PrivateFolder> make(const QString &parent, const QString &prefix,
                                               QString *why = nullptr);
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder &) = delete;
    PrivateFolder &operator=(const PrivateFolder &) = delete;

    // For a tool that takes a path.
    QString path() const { return m_path; }
    QString filePath(const QString &name) const { return m_path + '/' + name; }
    // A regular file in this folder, opened through the folder's descriptor
    // and never through a link.
    RegularFile open(const QString &name) const;

private:
    PrivateFolder(int parent, int folder, QString name, QString path);

    const int m_parent;
    const int m_folder;
    const QString m_name;
    const QString m_path;
};

} // namespace corvane

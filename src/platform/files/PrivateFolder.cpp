/*
 * Makes a private scratch folder in a parent and removes it again when the object ends. make opens
 * the parent as a directory descriptor and does every later step relative to it: it tries random
 * names until mkdirat makes one, reopens the new folder without following links, resets its mode
 * and checks through fstat that it is a folder of this user with no group or other rights. The
 * destructor clears the folder's files and empty subfolders through the folder's descriptor and
 * removes the folder only while its name in the parent still refers to the same inode.
 */
#include "platform/files/PrivateFolder.h"

#include "platform/Log.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

// Names already taken are tried again; so many taken in a row is no chance.
constexpr int kNameAttempts = 100;

QString randomSuffix()
{
    // 62 letters and digits; sizeof less one keeps the terminating NUL out of the choice.
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString suffix;
    for (int i = 0; i < 6; ++i)
        suffix +=
            QLatin1Char(kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))]);
    return suffix;
}

QString failure(const QString &parent, int error)
{
    return QStringLiteral("No private folder could be made in “%1”: %2.")
        .arg(parent, QString::fromLocal8Bit(std::strerror(error)));
}

// Ours alone: a folder of this user's that nobody else may enter.
bool isOurs(const struct stat &status)
{
    // Masking with 077 tests that no read, write or search bit is set for group or others.
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

void closeKeepingErrno(int descriptor)
{
    // Lets the caller report the errno of the call that failed rather than one close may have set.
    const int saved = errno;
    ::close(descriptor);
    errno = saved;
}

} // namespace

std::unique_ptr<PrivateFolder> PrivateFolder::make(const QString &parent, const QString &prefix,
                                                   QString *why)
{
    const auto fail = [&](int error) {
        const QString text = failure(parent, error);
        Log::general().error("%{public}@", text);
        if (why)
            *why = text;
        return nullptr;
    };
    // Later calls act relative to this descriptor, so renaming or replacing the parent's path
    // afterwards does not redirect them.
    const int parentDescriptor =
        ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentDescriptor < 0)
        return fail(errno);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const QString name = prefix + randomSuffix();
        const QByteArray native = QFile::encodeName(name);
        if (::mkdirat(parentDescriptor, native.constData(), 0700) != 0) {
            // A name already taken is retried with a new suffix; any other error ends make.
            if (errno == EEXIST)
                continue;
            closeKeepingErrno(parentDescriptor);
            return fail(errno);
        }
        // O_NOFOLLOW: if the new name has been replaced by a link, the open fails rather than
        // entering where it leads.
        const int folder = ::openat(parentDescriptor, native.constData(),
                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // The umask may have left the owner without a right it needs; what
        // is there is checked after that, through the descriptor.
        struct stat status {};
        int error = 0;
        if (folder < 0 || ::fchmod(folder, 0700) != 0 || ::fstat(folder, &status) != 0)
            error = errno;
        else if (!isOurs(status))
            error = EPERM;
        // The folder just made is removed by name; unlinkat with AT_REMOVEDIR removes only an
        // empty folder.
        if (error != 0) {
            if (folder >= 0)
                ::close(folder);
            ::unlinkat(parentDescriptor, native.constData(), AT_REMOVEDIR);
            ::close(parentDescriptor);
            return fail(error);
        }
        QString path = parent;
        // Trailing slashes go, so the name joins with a single one: "/tmp/" becomes "/tmp"; a lone
        // "/" is kept.
        while (path.size() > 1 && path.endsWith('/'))
            path.chop(1);
        // The object takes both descriptors and closes them in its destructor.
        return std::unique_ptr<PrivateFolder>(
            new PrivateFolder(parentDescriptor, folder, name, path + '/' + name));
    }
    ::close(parentDescriptor);
    // Every attempt found its name taken.
    return fail(EEXIST);
}

PrivateFolder::PrivateFolder(int parent, int folder, QString name, QString path)
    : m_parent(parent), m_folder(folder), m_name(std::move(name)), m_path(std::move(path))
{
}

PrivateFolder::~PrivateFolder()
{
    // What the tool left: files, and folders it made empty. Entries are
    // removed through the folder's descriptor, so nothing outside it goes.
    if (DIR *listing = ::fdopendir(::dup(m_folder))) {
        ::rewinddir(listing);
        while (const dirent *entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            // Unlinking a folder fails with EISDIR on Linux or EPERM elsewhere; it is then retried
            // as a folder removal, which works only for an empty one, so deeper trees stay.
            if (::unlinkat(m_folder, name.c_str(), 0) != 0 && (errno == EISDIR || errno == EPERM))
                ::unlinkat(m_folder, name.c_str(), AT_REMOVEDIR);
        }
        ::closedir(listing);
    }
    // The folder goes only while its name still leads to it.
    struct stat named {
    }, held{};
    const QByteArray native = QFile::encodeName(m_name);
    // Compares the device and inode of the name, not followed if it is a link, with the held
    // folder; when fstat fails or they differ, nothing is removed or logged.
    if (::fstat(m_folder, &held) == 0 &&
        ::fstatat(m_parent, native.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino &&
        ::unlinkat(m_parent, native.constData(), AT_REMOVEDIR) != 0)
        Log::general().error("The private folder %{public}@ could not be removed: %{public}@",
                             m_path, QString::fromLocal8Bit(std::strerror(errno)));
    ::close(m_folder);
    ::close(m_parent);
}

RegularFile PrivateFolder::open(const QString &name) const
{
    // A link named name is refused, since this constructor opens without following links.
    return RegularFile(m_folder, QFile::encodeName(name).toStdString());
}

} // namespace corvane

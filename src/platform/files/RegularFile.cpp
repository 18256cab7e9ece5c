/*
 * Opens a file for reading only once it has been seen to be regular, then reads it under a byte
 * limit. open stats the path and refuses anything but a regular file before opening, opens it
 * non-blocking, and stats the descriptor again to catch a replacement in between; the first
 * failure is kept as an Error with its errno, which describe turns into one sentence. The two path
 * constructors follow links, the folder one does not. readAll grows its buffer from the opened
 * size to one byte past the limit, so a file that grew after opening is caught.
 */
#include "platform/files/RegularFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace corvane {

RegularFile::RegularFile(const QString &path)
{
    open(AT_FDCWD, QFile::encodeName(path).toStdString(), true);
}

RegularFile::RegularFile(const std::filesystem::path &path)
{
    open(AT_FDCWD, path.native(), true);
}

RegularFile::RegularFile(int folder, const std::string &name)
{
    open(folder, name, false);
}

RegularFile::~RegularFile()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

// The source is left with -1 so its destructor closes nothing; its error and size are copied.
RegularFile::RegularFile(RegularFile &&other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1)), m_error(other.m_error),
      m_errorNumber(other.m_errorNumber), m_size(other.m_size)
{
}

RegularFile &RegularFile::operator=(RegularFile &&other) noexcept
{
    if (this != &other) {
        // The descriptor already held is closed before taking over the other's.
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        m_descriptor = std::exchange(other.m_descriptor, -1);
        m_error = other.m_error;
        m_errorNumber = other.m_errorNumber;
        m_size = other.m_size;
    }
    return *this;
}

void RegularFile::open(int folder, const std::string &nativePath, bool followLinks)
{
    // Looked at before it is opened, so that no device is ever opened.
    struct stat status {};
    // fstatat comes before any open, so a FIFO or device is refused without being opened; ENOENT
    // or ENOTDIR (a component that is no folder) count as missing.
    if (::fstatat(folder, nativePath.c_str(), &status, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) !=
        0) {
        fail(errno == ENOENT || errno == ENOTDIR ? Error::missing : Error::cannotOpen, errno);
        return;
    }
    if (!S_ISREG(status.st_mode)) {
        fail(Error::notRegular, 0);
        return;
    }
    int descriptor;
    do {
        // Retried while a signal interrupts it. O_NONBLOCK keeps the open from waiting; O_NOCTTY
        // keeps a terminal from becoming the controlling one.
        descriptor =
            ::openat(folder, nativePath.c_str(),
                     O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        fail(errno == ENOENT ? Error::missing : Error::cannotOpen, errno);
        return;
    }
    // Something else may have been put in its place meanwhile.
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        fail(Error::notRegular, 0);
        return;
    }
    m_descriptor = descriptor;
    // The size of what was actually opened; readAll sizes its first buffer by it.
    m_size = status.st_size;
}

void RegularFile::fail(Error error, int errorNumber)
{
    m_error = error;
    m_errorNumber = errorNumber;
}

int RegularFile::release()
{
    // After this the destructor leaves the descriptor alone.
    return std::exchange(m_descriptor, -1);
}

qint64 RegularFile::read(char *buffer, qint64 length)
{
    // No open file: -1, with error() left as the open set it.
    if (m_descriptor < 0)
        return -1;
    ssize_t count;
    do {
        // Retried on EINTR; any other failure is kept as cannotRead with its errno.
        count = ::read(m_descriptor, buffer, size_t(length));
    } while (count < 0 && errno == EINTR);
    if (count < 0)
        fail(Error::cannotRead, errno);
    return count;
}

std::optional<QByteArray> RegularFile::readAll(qint64 maxBytes)
{
    if (m_descriptor < 0)
        return std::nullopt;
    // Refused before reading when the file was already too large at open.
    if (m_size > maxBytes) {
        fail(Error::tooLarge, 0);
        return std::nullopt;
    }
    // One byte beyond the limit tells a file that grew past it.
    QByteArray bytes(std::min(m_size, maxBytes) + 1, Qt::Uninitialized);
    qint64 filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled > maxBytes) {
                fail(Error::tooLarge, 0);
                return std::nullopt;
            }
            // Doubles, never past one byte beyond the limit. Example: size 10 at open, limit 100:
            // buffer 11; if the file grew, 22, 44, 88, then 101, and filling all 101 bytes means
            // tooLarge. A file of size 0 starts at 1 byte, so doubling always grows.
            bytes.resize(std::min(filled * 2, maxBytes + 1));
        }
        const qint64 count = read(bytes.data() + filled, bytes.size() - filled);
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            break;
        filled += count;
    }
    if (filled > maxBytes) {
        fail(Error::tooLarge, 0);
        return std::nullopt;
    }
    // Drops the spare byte and any unused room.
    bytes.truncate(filled);
    return bytes;
}

std::optional<QByteArray> RegularFile::readWhole(const QString &path, qint64 maxBytes)
{
    // A file that fails to open gives nothing, since readAll finds no descriptor; the reason is
    // not kept.
    return RegularFile(path).readAll(maxBytes);
}

int RegularFile::openLock(const QString &path)
{
    // O_CREAT with 0600 makes a missing lock file this user's alone; O_NOFOLLOW refuses a link and
    // O_NONBLOCK keeps a FIFO from blocking the open.
    const int descriptor = ::open(QFile::encodeName(path).constData(),
                                  O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat info {};
    // Anything but a regular file is closed and reported as EINVAL; a failed open returns its own
    // -1 and errno.
    if (descriptor >= 0 && (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode))) {
        ::close(descriptor);
        errno = EINVAL;
        return -1;
    }
    return descriptor;
}

QString RegularFile::errorDescription(const QString &path, qint64 maxBytes) const
{
    return describe(m_error, path, maxBytes, m_errorNumber);
}

QString RegularFile::describe(Error error, const QString &path, qint64 maxBytes, int errorNumber)
{
    // Empty when no errno was kept.
    const QString reason = errorNumber ? QString::fromLocal8Bit(std::strerror(errorNumber)) : "";
    switch (error) {
    case Error::none: break;
    case Error::missing: return path + " could not be opened: there is no such file.";
    case Error::notRegular: return path + " could not be opened: it is no regular file.";
    case Error::cannotOpen: return path + " could not be opened: " + reason + ".";
    case Error::tooLarge:
        // Whole MiB, rounded down: a limit of 8 MiB reads "8 MiB".
        return path + " is larger than " + QString::number(maxBytes / (1024 * 1024)) +
               " MiB and was not read.";
    case Error::cannotRead: return path + " could not be read: " + reason + ".";
    }
    // Error::none gives an empty string.
    return {};
}

} // namespace corvane

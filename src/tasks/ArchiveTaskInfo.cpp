/*
 * Turns an archive description (the application's identity, versions, download date and group
 * identifiers) into a binary property list and back, and checks a decoded one against an installed
 * application. makeInfo captures an Application, encodeInfo writes it, and decodeInfo reverses
 * that, throwing ArchiveInfoError on any missing or mistyped value. Both readInfo overloads read
 * at most kMaxInfoSize bytes of a regular file and hand them to decodeRead, which turns each
 * decoding error into a log line and an empty result. isValid then decides whether the description
 * still fits the application.
 */
#include "tasks/ArchiveTask.h"

#include "model/Application.h"
#include "model/Container.h"
#include "platform/formats/PropertyList.h"
#include "platform/files/RegularFile.h"

#include <QLocale>
#include <QSet>
#include <QVariantMap>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace corvane {

namespace {

// The keys under which encodeInfo writes each field and decodeInfo looks it up. Every key but
// kGroupIdentifiers is required on reading, so renaming one makes existing descriptions
// undecodable.
const QString kApplicationName = "XCApplicationName";
const QString kBundleIdentifier = "CFBundleIdentifier";
const QString kMinimumOSVersion = "XCMinimumOSVersion";
const QString kExecutableVersion = "XCExecutableVersion";
const QString kExecutableName = "XCExecutableName";
const QString kDownloadDate = "XCDownloadDate";
const QString kGroupIdentifiers = "BNGroupIdentifiers";

// A description is a few hundred bytes; anything far larger is no description
// and is not read whole.
constexpr qint64 kMaxInfoSize = 1 << 20;

// Throws instead of defaulting, so a description lacking any required field fails to decode as a
// whole.
QString requiredString(const QVariantMap &dictionary, const QString &key)
{
    const auto it = dictionary.constFind(key);
    if (it == dictionary.constEnd())
        throw ArchiveInfoError(QStringLiteral("The key “%1” is missing.").arg(key));
    if (it->typeId() != QMetaType::QString)
        throw ArchiveInfoError(QStringLiteral("The value of “%1” is not a string.").arg(key));
    return it->toString();
}

// An absent key gives an empty list, but a present value must be a list whose every item is a
// string; a single number among the identifiers rejects the whole value.
QStringList optionalStrings(const QVariantMap &dictionary, const QString &key)
{
    const auto it = dictionary.constFind(key);
    if (it == dictionary.constEnd())
        return {};
    const auto notStrings = [&] {
        return ArchiveInfoError(
            QStringLiteral("The value of “%1” is not a list of strings.").arg(key));
    };
    if (it->typeId() != QMetaType::QVariantList)
        throw notStrings();
    QStringList strings;
    for (const QVariant &item : it->toList()) {
        if (item.typeId() != QMetaType::QString)
            throw notStrings();
        strings.append(item.toString());
    }
    return strings;
}

} // namespace

// Converted to local time and written with the C locale, so the text does not depend on the user's
// language; parseDate reads the same dateFormat back.
QString ArchiveTask::formatDate(const QDateTime &date)
{
    return QLocale::c().toString(date.toLocalTime(), dateFormat);
}

// Gives an invalid QDateTime when the text does not match dateFormat, which decodeInfo checks.
QDateTime ArchiveTask::parseDate(const QString &text)
{
    return QLocale::c().toDateTime(text, dateFormat);
}

ArchiveTaskInfo ArchiveTask::makeInfo(Application &application, const QDateTime &now)
{
    // Without an identifier, a build without assertions stores an empty bundle identifier, which
    // isValid then never matches.
    Q_ASSERT(application.identifier());
    QStringList groups;
    for (const auto &container : application.groupContainers())
        groups.append(container->identifier());
    return {application.title(),
            application.identifier().value_or(QString()),
            application.minimumOS(),
            application.build(),
            application.executable(),
            now,
            groups};
}

QByteArray ArchiveTask::encodeInfo(const ArchiveTaskInfo &info)
{
    const QVariantMap dictionary{
        {kApplicationName, info.applicationName},   {kBundleIdentifier, info.bundleIdentifier},
        {kMinimumOSVersion, info.minimumOSVersion}, {kExecutableVersion, info.executableVersion},
        {kExecutableName, info.executableName},     {kDownloadDate, formatDate(info.downloadDate)},
        {kGroupIdentifiers, info.groupIdentifiers}};
    // An empty result is the only sign of an encoding failure, so it is turned into an error.
    QByteArray data = PropertyList::toBinary(dictionary);
    if (data.isEmpty())
        throw ArchiveInfoError("The archive description could not be encoded.");
    return data;
}

ArchiveTaskInfo ArchiveTask::decodeInfo(const QByteArray &data)
{
    // Empty when the bytes are no property list at all; any other root type is rejected next.
    const auto root = PropertyList::parse(data);
    if (!root)
        throw ArchiveInfoError("The data is not a property list.");
    if (root->typeId() != QMetaType::QVariantMap)
        throw ArchiveInfoError("The property list is not a dictionary.");
    const QVariantMap dictionary = root->toMap();

    ArchiveTaskInfo info;
    info.applicationName = requiredString(dictionary, kApplicationName);
    info.bundleIdentifier = requiredString(dictionary, kBundleIdentifier);
    info.minimumOSVersion = requiredString(dictionary, kMinimumOSVersion);
    info.executableVersion = requiredString(dictionary, kExecutableVersion);
    info.executableName = requiredString(dictionary, kExecutableName);
    const QString date = requiredString(dictionary, kDownloadDate);
    info.downloadDate = parseDate(date);
    if (!info.downloadDate.isValid())
        throw ArchiveInfoError(
            QStringLiteral("The value of “%1” is not a date in the form %2: “%3”.")
                .arg(kDownloadDate, dateFormat, date));
    // Read last; an absent list is accepted, and isValid then does not check groups.
    info.groupIdentifiers = optionalStrings(dictionary, kGroupIdentifiers);
    return info;
}

namespace {

// tooLarge is tested first, so an oversized file is logged as an error, while a plain read failure
// (no bytes, not too large) returns empty without a log line.
std::optional<ArchiveTaskInfo> decodeRead(const std::optional<QByteArray> &bytes, bool tooLarge)
{
    try {
        if (tooLarge)
            throw ArchiveInfoError("The file is too large to be an archive description.");
        if (!bytes)
            return std::nullopt;
        return ArchiveTask::decodeInfo(*bytes);
    } catch (const ArchiveInfoError &error) {
        ArchiveTask::log().error("Error decoding archive property list info: %{PUBLIC}@",
                                 error.what());
        return std::nullopt;
    }
}

} // namespace

std::optional<ArchiveTaskInfo> ArchiveTask::readInfo(const QUrl &url)
{
    // Only a regular file: opening a pipe left in an archive would hang.
    RegularFile file(url.toLocalFile());
    const auto bytes = file.readAll(kMaxInfoSize);
    // readAll stops at kMaxInfoSize, and a file beyond it is reported through the tooLarge error,
    // not by the bytes.
    return decodeRead(bytes, file.error() == RegularFile::Error::tooLarge);
}

std::optional<ArchiveTaskInfo> ArchiveTask::readInfo(const OpenFolder &archive)
{
    // Only a regular file (or a link to one), opened without blocking: a pipe
    // left in an archive would hang.
    const Descriptor file(
        ::openat(archive.descriptor(), infoFileName, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // A missing file, one that cannot be opened or one that is not regular gives an empty result
    // without a log line.
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    QByteArray bytes;
    char buffer[1 << 14];
    // Reads in 16 KiB pieces until end of file, retrying a read that a signal interrupted.
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        bytes.append(buffer, got);
        // Checked after each piece, so at most one piece beyond the limit is held; a file of
        // exactly kMaxInfoSize bytes still passes, as the test is strictly greater.
        if (bytes.size() > kMaxInfoSize)
            return decodeRead(std::nullopt, true);
    }
    return decodeRead(bytes, false);
}

// The identifier must match exactly. Each recorded group must be among the application's group
// containers, while extra containers are allowed: recorded {a} with containers {a, b} passes,
// recorded {a, c} fails.
bool ArchiveTask::isValid(const ArchiveTaskInfo &info, Application &application)
{
    const auto identifier = application.identifier();
    if (!identifier || info.bundleIdentifier != *identifier)
        return false;
    if (info.groupIdentifiers.isEmpty())
        return true;
    QSet<QString> groups;
    for (const auto &container : application.groupContainers())
        groups.insert(container->identifier());
    return std::all_of(info.groupIdentifiers.begin(), info.groupIdentifiers.end(),
                       [&](const QString &group) { return groups.contains(group); });
}

} // namespace corvane

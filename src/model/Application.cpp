/*
 * Builds and keeps the record of an app bundle installed on a simulator device. `make` checks the
 * device, the UUID named by the bundle's parent directory and an info dictionary with a text
 * `CFBundleIdentifier`, then fills the record from that dictionary. `applyInfoDictionary` sets the
 * identifier, title and version fields and reloads icons and URL schemes. `updateURL` repeats this
 * for a moved bundle inside a coordinated read and posts `applicationDidUpdate`. Fields are read
 * and written under `m_mutex`, which is released before the setters and device lookups run;
 * equality and hashing both rest on the identifier and the device's UUID.
 */
#include "model/Application.h"

#include "core/Glob.h"
#include "core/StringCompare.h"
#include "core/Uuid.h"
#include "model/ActivityMonitor.h"
#include "model/Device.h"
#include "platform/files/FileCoordinator.h"
#include "platform/Log.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/formats/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHashFunctions>

#include <fcntl.h>
#include <sys/stat.h>

namespace corvane {

namespace {

bool isText(const QVariant &value)
{
    return value.typeId() == QMetaType::QString;
}

QString textOrEmpty(const QVariantMap &dictionary, const QString &key)
{
    const auto it = dictionary.constFind(key);
    // A value present but of another type, such as a number, gives an empty string, just as a
    // missing key does.
    return it != dictionary.constEnd() && isText(*it) ? it->toString() : QString();
}

// The bundle's path without the trailing "/" that globbed directories carry.
QString bundlePath(const QUrl &bundle)
{
    return QDir::cleanPath(bundle.toLocalFile());
}

std::optional<QUuid> installationUuid(const QUrl &bundle)
{
    // The installation's UUID is the name of the directory holding the bundle, as in
    // "…/<UUID>/Foo.app"; any other name gives none, and `make` and `updateURL` then refuse the
    // bundle.
    return parseUuid(QFileInfo(bundlePath(bundle)).dir().dirName());
}

QString osIconName(Runtime::System system)
{
    switch (system) {
    case Runtime::System::iOS: return "App Icon - iOS";
    case Runtime::System::tvOS: return "App Icon - tvOS";
    case Runtime::System::watchOS:
    case Runtime::System::visionOS: return "App Icon - watchOS";
    }
    // Reached only for a value outside the cases listed above.
    return "App Icon - iOS";
}

QDateTime fromTimestamp(const statx_timestamp &time)
{
    // Sub-millisecond nanoseconds are dropped: tv_sec 10 with tv_nsec 999999999 gives 10999 ms.
    return QDateTime::fromMSecsSinceEpoch(qint64(time.tv_sec) * 1000 + time.tv_nsec / 1000000,
                                          Qt::UTC);
}

} // namespace

const std::vector<Application::ExecutableType> &Application::allExecutableTypes()
{
    static const std::vector<ExecutableType> all{ExecutableType::app, ExecutableType::clip};
    return all;
}

QString Application::rawValue(ExecutableType type)
{
    // Every type other than clip maps to "app", so with two types this round-trips through
    // `executableTypeFromRawValue`.
    return type == ExecutableType::clip ? "clip" : "app";
}

std::optional<Application::ExecutableType>
Application::executableTypeFromRawValue(const QString &rawValue)
{
    if (rawValue == "app")
        return ExecutableType::app;
    if (rawValue == "clip")
        return ExecutableType::clip;
    // Matching is case sensitive, so "App" gives none.
    return std::nullopt;
}

FileCoordinator &Application::fileCoordinator()
{
    return FileCoordinator::shared(FileCoordinators::application);
}

QVariantMap Application::findInfoDictionary(const QUrl &bundle)
{
    // The first plist directly inside the bundle, in the glob's order, that reads as a dictionary
    // holding `CFBundleIdentifier` wins; escaping keeps glob characters in the bundle path
    // literal.
    for (const QUrl &candidate : Glob(Glob::escape(bundlePath(bundle)) + "/*.plist")) {
        const auto dictionary = PropertyList::readDictionary(candidate.toLocalFile());
        if (dictionary && dictionary->contains("CFBundleIdentifier"))
            return *dictionary;
    }
    // An empty map means no dictionary was found, which `make` and `updateURL` treat as failure.
    return {};
}

QDateTime Application::creationDate(const QUrl &bundle)
{
    const QByteArray path = QFile::encodeName(bundlePath(bundle));
    struct statx info {};
    // A bundle that cannot be stat'ed is dated now rather than failing.
    if (::statx(AT_FDCWD, path.constData(), 0, STATX_BTIME | STATX_MTIME, &info) != 0)
        return QDateTime::currentDateTimeUtc();
    // Linux file systems without a birth time give the modification time, the
    // nearest date they keep.
    if (info.stx_mask & STATX_BTIME)
        return fromTimestamp(info.stx_btime);
    if (info.stx_mask & STATX_MTIME)
        return fromTimestamp(info.stx_mtime);
    return QDateTime::currentDateTimeUtc();
}

void Application::processListAfterChanges(const std::shared_ptr<Device> &device)
{
    // The last snapshot answers: a scan (the first device listing among
    // them) never waits for ps just to decide whether to mark it.
    const auto monitor = ActivityMonitor::shared();
    // A null device always marks the list; otherwise it is marked only when the last snapshot
    // shows no simulator process for the device's UUID.
    if (!device || !monitor->snapshot()->simulatorProcess(device->uuid()))
        monitor->markOutOfDate();
}

std::shared_ptr<Application> Application::make(const QUrl &url,
                                               const std::shared_ptr<Device> &device,
                                               const std::shared_ptr<Toolset> &toolset,
                                               SimulatorCheck check,
                                               std::optional<QVariantMap> found)
{
    if (!device)
        return nullptr;
    const auto uuid = installationUuid(url);
    if (!uuid)
        return nullptr;
    // A dictionary the caller already read skips the glob; an empty one still fails below.
    const QVariantMap infoDictionary = found ? std::move(*found) : findInfoDictionary(url);
    if (infoDictionary.isEmpty())
        return nullptr;
    const QVariant identifier = infoDictionary.value("CFBundleIdentifier");
    // `make` demands non-empty text here, while `applyInfoDictionary` later accepts any text.
    if (!isText(identifier) || identifier.toString().isEmpty())
        return nullptr;

    std::shared_ptr<Application> application(new Application);
    application->m_created = creationDate(url);
    application->m_toolset = toolset;
    application->m_device = device;
    application->m_uuid = *uuid;
    application->m_url = url;
    // Only the presence of the NSAppClip key counts, whatever its value.
    application->m_executableType =
        infoDictionary.contains("NSAppClip") ? ExecutableType::clip : ExecutableType::app;
    application->m_osIcon = osIconName(device->runtime().system());
    application->applyInfoDictionary(infoDictionary);

    // With any other check the caller decides whether the process list is marked.
    if (check == SimulatorCheck::each)
        processListAfterChanges(device);
    return application;
}

QUuid Application::uuid() const
{
    std::lock_guard lock(m_mutex);
    return m_uuid;
}

QUrl Application::url() const
{
    std::lock_guard lock(m_mutex);
    return m_url;
}

QDateTime Application::created() const
{
    std::lock_guard lock(m_mutex);
    return m_created;
}

std::optional<QString> Application::identifier() const
{
    std::lock_guard lock(m_mutex);
    return m_identifier;
}

bool Application::isInstalled() const
{
    const auto device = this->device();
    const auto identifier = this->identifier();
    // No device, no identifier, or a device that is not listed all mean not installed.
    if (!device || !identifier || !device->isListed())
        return false;
    const auto table = device->applicationTable();
    const auto found = table.find(*identifier);
    // The match is by pointer, so an equal but distinct Application for the same identifier and
    // device counts as not installed.
    return found != table.end() && found->second.get() == this;
}

QVariantMap Application::infoDictionary() const
{
    std::lock_guard lock(m_mutex);
    return m_infoDictionary;
}

QStringList Application::schemes() const
{
    std::lock_guard lock(m_mutex);
    return m_schemes;
}

void Application::applyInfoDictionary(const QVariantMap &infoDictionary)
{
    // A dictionary without a text identifier leaves every field unchanged, the previous dictionary
    // included.
    if (infoDictionary.isEmpty())
        return;
    const QVariant identifier = infoDictionary.value("CFBundleIdentifier");
    if (!isText(identifier))
        return;
    QUrl url;
    {
        std::lock_guard lock(m_mutex);
        m_identifier = identifier.toString();
        m_infoDictionary = infoDictionary;
        // The URL is copied under the lock, so the title fallback and the setters below run
        // without holding it; `loadSchemes` takes the lock itself.
        url = m_url;
    }

    // Falls back to the bundle's directory name, such as "Foo.app", when neither the display name
    // nor the bundle name is text.
    QString title = QFileInfo(bundlePath(url)).fileName();
    for (const char *key : {"CFBundleDisplayName", "CFBundleName"}) {
        const QVariant value = infoDictionary.value(key);
        if (isText(value)) {
            title = value.toString();
            break;
        }
    }
    setTitle(title);
    setMinimumOS(textOrEmpty(infoDictionary, "MinimumOSVersion"));
    setExecutable(textOrEmpty(infoDictionary, "CFBundleExecutable"));
    setVersion(textOrEmpty(infoDictionary, "CFBundleShortVersionString"));
    setBuild(textOrEmpty(infoDictionary, "CFBundleVersion"));
    loadIcons();
    loadSchemes();
}

void Application::loadSchemes()
{
    std::lock_guard lock(m_mutex);
    // Cleared first, so an unreadable list leaves no schemes at all.
    m_schemes.clear();
    const QVariant types = m_infoDictionary.value("CFBundleURLTypes");
    if (types.typeId() != QMetaType::QVariantList)
        return;
    const QVariantList entries = types.toList();
    // Any entry of another shape makes the whole list unreadable.
    for (const QVariant &entry : entries) {
        if (entry.typeId() != QMetaType::QVariantMap)
            return;
    }
    for (const QVariant &entry : entries) {
        const QVariant schemes = entry.toMap().value("CFBundleURLSchemes");
        // An entry without a scheme list is skipped; an entry with any non-text scheme adds none
        // of its own schemes, while the other entries still count.
        if (schemes.typeId() != QMetaType::QVariantList)
            continue;
        QStringList texts;
        bool allText = true;
        for (const QVariant &scheme : schemes.toList()) {
            if (!isText(scheme)) {
                allText = false;
                break;
            }
            texts << scheme.toString();
        }
        if (allText)
            m_schemes << texts;
    }
}

bool Application::updateURL(const QUrl &newUrl, SimulatorCheck check)
{
    // A URL without an installation UUID is refused before anything is locked or changed.
    const auto newUuid = installationUuid(newUrl);
    if (!newUuid)
        return false;
    const QUrl oldUrl = url();
    const QString oldPath = bundlePath(oldUrl);
    const QString newPath = bundlePath(newUrl);
    bool moved = false;
    try {
        // Everything happens within a coordinated read of the old URL; when the new bundle has no
        // info dictionary, `moved` stays false and the record keeps its old URL and fields.
        fileCoordinator().coordinateReading(oldUrl, 0, [&](const QUrl &) {
            Log::toolset().debug("Moved from URL %{PUBLIC}@ to %{PUBLIC}@", oldPath, newPath);
            const QVariantMap infoDictionary = findInfoDictionary(newUrl);
            if (infoDictionary.isEmpty())
                return;
            const QDateTime created = creationDate(newUrl);
            {
                std::lock_guard lock(m_mutex);
                m_created = created;
                m_uuid = *newUuid;
                m_url = newUrl;
                m_appIcon.reset();
            }
            applyInfoDictionary(infoDictionary);
            {
                std::lock_guard lock(m_mutex);
                // Cached containers are dropped so they are not handed out again after the move.
                m_dataContainer.reset();
                m_groupContainers.reset();
            }
            moved = true;
        });
    } catch (const FileCoordinationError &) {
        Log::toolset().error(
            "Error getting file read lock when changing from URL %{PUBLIC}@ to %{PUBLIC}@", oldPath,
            newPath);
        return false;
    }
    if (!moved)
        return false;
    // `shared_from_this` needs the object to be owned by a `shared_ptr`, as `make` arranges.
    NotificationCenter::defaultCenter().post(applicationDidUpdate, shared_from_this());
    if (check == SimulatorCheck::each)
        processListAfterChanges(device());
    return true;
}

std::shared_ptr<Container> Application::cachedDataContainer() const
{
    std::lock_guard lock(m_mutex);
    return m_dataContainer;
}

void Application::setCachedDataContainer(std::shared_ptr<Container> container)
{
    std::lock_guard lock(m_mutex);
    m_dataContainer = std::move(container);
}

std::optional<std::vector<std::shared_ptr<Container>>> Application::cachedGroupContainers() const
{
    std::lock_guard lock(m_mutex);
    return m_groupContainers;
}

void Application::setCachedGroupContainers(
    std::optional<std::vector<std::shared_ptr<Container>>> containers)
{
    std::lock_guard lock(m_mutex);
    m_groupContainers = std::move(containers);
}

QString Application::description() const
{
    // A title "Maps" with version 1.0 and build 7 gives "Maps v1.0 (7)", followed by the device
    // part when a device is set.
    QStringList parts{title(), "v" + version(), "(" + build() + ")"};
    if (const auto device = this->device())
        parts << "- " + device->title() + " - " + device->runtime().version();
    return parts.join(' ');
}

bool Application::isEqual(const std::shared_ptr<Object> &other) const
{
    const auto application = std::dynamic_pointer_cast<Application>(other);
    return application && *this == *application;
}

std::size_t Application::hash() const
{
    const auto identifier = this->identifier();
    const auto device = this->device();
    // The presence flags and values mirror `operator==`, so equal applications hash alike: the
    // same identifier and the same device UUID give the same hash.
    return qHashMulti(0, identifier.has_value(), identifier.value_or(QString()), bool(device),
                      device ? device->uuid() : QUuid());
}

bool operator==(const Application &a, const Application &b)
{
    if (&a == &b)
        return true;
    if (a.identifier() != b.identifier())
        return false;
    const auto deviceA = a.device();
    const auto deviceB = b.device();
    // Two applications without devices are equal when their identifiers match; one with a device
    // and one without never are.
    if (!deviceA || !deviceB)
        return !deviceA && !deviceB;
    return deviceA->uuid() == deviceB->uuid();
}

bool operator<(const Application &a, const Application &b)
{
    // Ordering uses the title alone, so unequal applications can tie.
    return standardLess(a.title(), b.title());
}

size_t qHash(const Application &application, size_t seed)
{
    return qHashMulti(seed, application.hash());
}

} // namespace corvane

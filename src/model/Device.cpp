/*
 * Models one simulated device, built from a line of the simulator list. It parses that line to get
 * the name, UDID and state, then reads the device's plist to get its type, which picks the
 * category and the image. Fields that a later listing may change (title, status, pairing) are read
 * and written under one mutex. The other fields are fixed after construction. Static tables map
 * the category, appearance and content-size enums to and from raw values by position. Sorting
 * orders devices by system, then by newest runtime version, then by title.
 */
#include "model/Device.h"

#include "model/DeviceWatcher.h"

#include "core/StringCompare.h"
#include "core/Toolset.h"
#include "core/Uuid.h"
#include "platform/formats/PropertyList.h"
#include "platform/files/SystemPaths.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <array>
#include <initializer_list>

namespace corvane {

namespace {

struct ContentSizeInfo {
    const char *text;
    const char *menuTitle;
};

// Indexed by ContentSize value: text, menuTitle and the range check below all rely on the rows
// following the enum's order.
constexpr std::array<ContentSizeInfo, 12> kContentSizes{{
    {"extra-small", "Extra Small"},
    {"small", "Small"},
    {"medium", "Medium (Default)"},
    {"large", "Large"},
    {"extra-large", "Extra Large"},
    {"extra-extra-large", "Extra Extra Large"},
    {"extra-extra-extra-large", "Extra Extra Extra Large"},
    {"accessibility-medium", "Accessibility Medium"},
    {"accessibility-large", "Accessibility Large"},
    {"accessibility-extra-large", "Accessibility Extra Large"},
    {"accessibility-extra-extra-large", "Accessibility Extra Extra Large"},
    {"accessibility-extra-extra-extra-large", "Accessibility Extra Extra Extra Large"},
}};

bool containsAny(const QString &text, std::initializer_list<const char *> needles)
{
    return std::any_of(needles.begin(), needles.end(),
                       [&](const char *needle) { return text.contains(QLatin1String(needle)); });
}

// A plist that is missing or unreadable, or whose "deviceType" is not text, yields "unknown".
QString readDeviceType(const QString &plistPath)
{
    const auto dictionary = PropertyList::readDictionary(plistPath);
    if (dictionary) {
        const QVariant type = dictionary->value("deviceType");
        if (type.typeId() == QMetaType::QString)
            return type.toString();
    }
    return QStringLiteral("unknown");
}

} // namespace

const std::vector<Device::Category> &Device::allCategories()
{
    static const std::vector<Category> all{Category::iPhone, Category::iPad,   Category::Watch,
                                           Category::TV,     Category::Vision, Category::Unknown};
    return all;
}

QString Device::rawValue(Category category)
{
    switch (category) {
    case Category::iPhone: return QStringLiteral("iPhone");
    case Category::iPad: return QStringLiteral("iPad");
    case Category::Watch: return QStringLiteral("Watch");
    case Category::TV: return QStringLiteral("TV");
    case Category::Vision: return QStringLiteral("Vision");
    case Category::Unknown: return QStringLiteral("Unknown");
    }
    return {};
}

// Case-sensitive: "iphone" gives nothing.
std::optional<Device::Category> Device::categoryFromRawValue(const QString &rawValue)
{
    for (Category category : allCategories())
        if (Device::rawValue(category) == rawValue)
            return category;
    return std::nullopt;
}

const std::vector<Device::Appearance> &Device::allAppearances()
{
    static const std::vector<Appearance> all{Appearance::light, Appearance::dark};
    return all;
}

int Device::rawValue(Appearance appearance)
{
    return static_cast<int>(appearance);
}

std::optional<Device::Appearance> Device::appearanceFromRawValue(int rawValue)
{
    // Only 0 and 1 are accepted, matching the two cases in allAppearances.
    if (rawValue < 0 || rawValue > 1)
        return std::nullopt;
    return static_cast<Appearance>(rawValue);
}

const std::vector<Device::ContentSize> &Device::allContentSizes()
{
    // Assumes ContentSize values run from 0 to 11 without gaps, in table order.
    static const std::vector<ContentSize> all = [] {
        std::vector<ContentSize> result;
        for (int i = 0; i < int(kContentSizes.size()); ++i)
            result.push_back(static_cast<ContentSize>(i));
        return result;
    }();
    return all;
}

int Device::rawValue(ContentSize size)
{
    return static_cast<int>(size);
}

std::optional<Device::ContentSize> Device::contentSizeFromRawValue(int rawValue)
{
    // The valid range follows the table: 0 to 11 for twelve rows.
    if (rawValue < 0 || rawValue >= int(kContentSizes.size()))
        return std::nullopt;
    return static_cast<ContentSize>(rawValue);
}

QString Device::text(ContentSize size)
{
    return QString::fromLatin1(kContentSizes[std::size_t(size)].text);
}

QString Device::menuTitle(ContentSize size)
{
    return QString::fromLatin1(kContentSizes[std::size_t(size)].menuTitle);
}

namespace {

constexpr qsizetype kUdidLength = 36;

// Only uppercase hexadecimal is accepted, with hyphens exactly at positions 8, 13, 18 and 23; a
// lowercase UDID does not match.
bool isUdid(QStringView text)
{
    if (text.size() != kUdidLength)
        return false;
    for (qsizetype i = 0; i < kUdidLength; ++i) {
        const char16_t c = text[i].unicode();
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? c != u'-' : !((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')))
            return false;
    }
    return true;
}

quint64 nextObjectNumber()
{
    // Atomic, so devices built on different threads get distinct numbers. The pre-increment makes
    // the first number 1.
    static std::atomic<quint64> next{0};
    return ++next;
}

} // namespace

// Candidates ("(" UDID ")") lie at least 38 characters apart, and each one's
// look past its UDID stops at the next ")", so the pass stays linear.
std::optional<Device::DeviceLineMatch> Device::DeviceLineExpression::match(QStringView line) const
{
    std::optional<DeviceLineMatch> found;
    const qsizetype size = line.size();
    // The bound keeps `close` inside the line and leaves at least one character after it. Because
    // `found` is overwritten on every hit, the last valid candidate on the line wins.
    for (qsizetype open = 1; open + kUdidLength + 1 < size; ++open) {
        if (line[open] != u'(' || !line[open - 1].isSpace())
            continue;
        const qsizetype close = open + kUdidLength + 1;
        if (line[close] != u')' || !isUdid(line.mid(open + 1, kUdidLength)))
            continue;
        qsizetype position = close + 1;
        while (position < size && line[position].isSpace())
            ++position;
        // The state parenthesis must follow after at least one whitespace character;
        // "(UDID)(Booted)" is skipped.
        if (position == close + 1 || position >= size || line[position] != u'(')
            continue;
        const qsizetype stateStart = position + 1;
        qsizetype stateEnd = stateStart;
        while (stateEnd < size && line[stateEnd] != u')')
            ++stateEnd;
        if (stateEnd >= size || stateEnd == stateStart)
            continue;
        // The name is everything before the space in front of "(", including any indentation at
        // the start of the line.
        found = DeviceLineMatch{line.left(open - 1), line.mid(open + 1, kUdidLength),
                                line.mid(stateStart, stateEnd - stateStart)};
    }
    return found;
}

const Device::DeviceLineExpression &Device::deviceLineExpression()
{
    static const DeviceLineExpression expression;
    return expression;
}

Device::Status Device::statusFromStateText(QStringView state)
{
    // Flags are added for each word found. A state containing neither word leaves the
    // default-constructed Status.
    Status status;
    if (state.contains(QLatin1String("Shutdown")))
        status = status | Status::shutdown;
    if (state.contains(QLatin1String("Booted")))
        status = status | Status::booted;
    return status;
}

QString Device::devicesFolder()
{
    return SystemPaths::current().coreSimulatorDevices();
}

Device::Device(QUuid uuid, QString title, Status status, Runtime runtime,
               std::weak_ptr<Toolset> toolset)
    : m_uuid(uuid), m_udid(uuidString(uuid)), m_objectNumber(nextObjectNumber()),
      m_runtime(std::move(runtime)), m_toolset(std::move(toolset)), m_title(std::move(title)),
      m_status(status)
{
}

std::shared_ptr<Device> Device::initFromListLine(const QString &line, const Runtime &runtime,
                                                 const std::shared_ptr<Toolset> &toolset)
{
    const auto match = deviceLineExpression().match(line);
    if (!match)
        return nullptr;
    const auto uuid = parseUuid(match->udid);
    if (!uuid)
        return nullptr;

    // Built with new because the constructor is not public to make_shared.
    std::shared_ptr<Device> device(new Device(*uuid, match->name.toString(),
                                              statusFromStateText(match->state), runtime, toolset));
    const QString folder = devicesFolder() + '/' + device->m_udid;
    device->m_url = QUrl::fromLocalFile(folder);
    device->m_applicationDirectory =
        QUrl::fromLocalFile(folder + "/data/Containers/Bundle/Application/");
    device->m_deviceIdentifier = readDeviceType(folder + "/device.plist");
    device->m_category = Category::Unknown;
    // The first category whose raw value appears in the device type wins, in allCategories order.
    // A type of "unknown" matches none, since the check is case-sensitive, and stays Unknown.
    for (Category category : allCategories()) {
        if (device->m_deviceIdentifier.contains(rawValue(category))) {
            device->m_category = category;
            break;
        }
    }
    // Started last, once the device's folder and application folder are set.
    device->startApplicationWatching();
    return device;
}

QString Device::title() const
{
    std::lock_guard lock(m_mutex);
    return m_title;
}

void Device::setTitle(const QString &title)
{
    std::lock_guard lock(m_mutex);
    m_title = title;
}

Device::Status Device::status() const
{
    std::lock_guard lock(m_mutex);
    return m_status;
}

void Device::setStatus(Status status)
{
    std::lock_guard lock(m_mutex);
    m_status = status;
}

std::vector<QUuid> Device::pairedTo() const
{
    std::lock_guard lock(m_mutex);
    return m_pairedTo;
}

void Device::setPairedTo(std::vector<QUuid> pairedTo)
{
    std::lock_guard lock(m_mutex);
    m_pairedTo = std::move(pairedTo);
}

bool Device::isListed() const
{
    const auto toolset = this->toolset();
    if (!toolset)
        return false;
    // A toolset whose watcher is not a DeviceWatcher cannot be asked, so the device counts as
    // listed.
    const auto watcher = std::dynamic_pointer_cast<DeviceWatcher>(toolset->deviceWatcher());
    if (!watcher)
        return true;
    const auto listed = watcher->all();
    if (!listed)
        return false;
    const auto found = listed->find(m_uuid);
    // Pointer identity: a newer Device object with the same UUID means this one is no longer
    // listed.
    return found != listed->end() && found->second.get() == this;
}

QString Device::description() const
{
    return title() + " - " + m_runtime.version();
}

QString Device::image() const
{
    return ":/images/" + imageName(m_category, m_deviceIdentifier) + ".svg";
}

QString Device::imageName(Category category, const QString &deviceIdentifier)
{
    switch (category) {
    case Category::iPhone:
        // Checked in order. An identifier containing "-SE" gets the button image before the later
        // lists are tried, and "-15-Pro" without any earlier match gets the pill image.
        if (containsAny(deviceIdentifier, {"-8", "-7", "-6", "-SE"}))
            return QStringLiteral("iPhoneButton");
        if (containsAny(deviceIdentifier, {"-14-Pro", "-15-Pro", "-16", "-17", "-18", "-19"}))
            return QStringLiteral("iPhonePill");
        return QStringLiteral("iPhoneX");
    case Category::iPad:
        if (containsAny(deviceIdentifier, {"Air", "mini", "Retina", "9-7-inch", ".iPad-Pro)",
                                           "12-9-inch---2nd-generation", "iPad-2)", "iPad--"}))
            return QStringLiteral("iPadButton");
        return QStringLiteral("iPadX");
    case Category::Watch:
        // Watches whose identifier contains "Ultra" get their own image; all others share one.
        return deviceIdentifier.contains(QLatin1String("Ultra")) ? QStringLiteral("WatchUltra")
                                                                 : QStringLiteral("iWatch");
    case Category::TV: return QStringLiteral("TV");
    case Category::Vision: return QStringLiteral("visionPro");
    case Category::Unknown: return QStringLiteral("iPadX");
    }
    return QStringLiteral("iPadX");
}

bool Device::comesBefore(const Device &a, const Device &b)
{
    // Reads each title under its lock on every comparison, unlike sort below.
    return runtimeOrTitleBefore(a.m_runtime, a.title(), b.m_runtime, b.title());
}

void Device::sort(std::vector<std::shared_ptr<Device>> &devices)
{
    // Titles are read once: a listing may rename a device while we sort, and
    // a comparator that changes its mind mid-sort breaks the sort.
    struct Keyed {
        std::shared_ptr<Device> device;
        QString title;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(devices.size());
    for (auto &device : devices) {
        QString title = device->title();
        keyed.push_back({std::move(device), std::move(title)});
    }
    // Stable, so devices whose keys tie keep the order they came in.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
        return runtimeOrTitleBefore(a.device->m_runtime, a.title, b.device->m_runtime, b.title);
    });
    devices.clear();
    for (auto &entry : keyed)
        devices.push_back(std::move(entry.device));
}

bool Device::runtimeOrTitleBefore(const Runtime &ra, const QString &ta, const Runtime &rb,
                                  const QString &tb)
{
    // Different systems sort by the enum's numeric order before versions are looked at.
    if (ra.system() != rb.system())
        return static_cast<int>(ra.system()) < static_cast<int>(rb.system());
    // Version texts that differ but compare the same ("17.01", "17.1") go on
    // to the title, so that the order stays a strict weak one.
    switch (standardCompare(ra.version(), rb.version())) {
    // Descending means ra's version is higher, so newer runtimes come first: "17.2" goes before
    // "16.4".
    case ComparisonResult::Descending: return true;
    case ComparisonResult::Ascending: return false;
    case ComparisonResult::Same: break;
    }
    // Titles sort ascending only within equal systems and versions.
    return standardCompare(ta, tb) == ComparisonResult::Ascending;
}

} // namespace corvane

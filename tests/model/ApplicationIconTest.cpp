/*
 * Tests how an Application picks, loads, caches and draws its icon. The sources are loose files
 * named in Info.plist, renditions from an asset catalog, and the per-platform stand-by art. The
 * fixture points SystemPaths at a temporary home and installs a reader factory, so every catalog
 * reader shares one FakeCatalog with the test. Through it the test sets renditions and counts
 * opens and queries. Each test fills the catalog, writes a bundle, then calls make and reads the
 * icon straight away, so renditions must be added before make. TearDown removes the factory and
 * restores the paths, so no fake reader outlives the test.
 */
#include "common/TestSupport.h"
#include "core/ImageHelpers.h"
#include "fixtures/FixtureTree.h"
#include "fixtures/http/HostileReplies.h"
#include "fixtures/http/JpegCoding.h"
#include "model/Application.h"
#include "model/Device.h"
#include "platform/desktop/AssetCatalogReader.h"
#include "platform/Log.h"
#include "platform/formats/PropertyList.h"
#include "platform/files/SystemPaths.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <mutex>

#include <atomic>
#include <ctime>
#include <map>
#include <thread>

#include <sys/stat.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Returns the processor time used by the calling thread so far, as seconds: tv_sec 2 with tv_nsec
// 500000000 gives 2.5. Load on the machine from other threads does not inflate it, so tests can
// bound decoding work with it.
double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Fixed identifiers: kUdid goes into the device's list line, and the two install names become
// folders under apps/, so a second bundle gets its own path.
constexpr const char *kUdid = "0C6F1E2A-1111-4222-8333-444455556666";
constexpr const char *kInstall = "9D8C7B6A-5F4E-4D3C-8B2A-1F0E9D8C7B6A";
constexpr const char *kOtherInstall = "1A2B3C4D-5E6F-4A7B-8C9D-0E1F2A3B4C5D";

// A picture whose colour says which rendition it came from.
QImage picture(int width, const QColor &color)
{
    // Premultiplied ARGB filled with one opaque colour, so any single pixel tells which rendition
    // a cached or shown image came from.
    QImage image(width, width, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

QColor colorFor(int width)
{
    // Hue is (width * 7) % 360: width 20 gives 140, 29 gives 203, 40 gives 280, 60 gives 60 (420 %
    // 360) and 1024 gives 328. So every width the tests use has its own colour.
    return QColor::fromHsv((width * 7) % 360, 200, 220);
}

// Stands in for the platform's catalog reader and counts what it is asked.
struct FakeCatalog {
    // Returned whole by imagesWithName whatever name is asked for; an entry with std::nullopt as
    // its image is a rendition without a bitmap.
    std::vector<AssetCatalogReader::NamedImage> images;
    // The result every open returns; false makes the catalog unreadable.
    bool readable = true;
    // Atomic because ConcurrentReloadsNeverTear opens readers from several threads at once; tests
    // reset opens to zero between cases.
    std::atomic<int> opens{0};
    std::atomic<int> queries{0};
    // Reloads from several threads at once write these.
    std::mutex mutex;
    // Name and URL of the latest calls, kept under the mutex because QString and QUrl cannot be
    // written from two threads at once.
    QString lastName;
    QUrl lastUrl;
};

class FakeReader : public AssetCatalogReader {
public:
    // Shares the catalog by shared_ptr, so each reader the factory makes reports to the same
    // object the fixture inspects.
    explicit FakeReader(std::shared_ptr<FakeCatalog> catalog) : m_catalog(std::move(catalog)) {}
    bool open(const QUrl &url) override
    {
        // Counted before the readable check, so an open that fails still shows up in opens.
        ++m_catalog->opens;
        std::lock_guard lock(m_catalog->mutex);
        m_catalog->lastUrl = url;
        return m_catalog->readable;
    }
    std::vector<NamedImage> imagesWithName(const QString &name) const override
    {
        // Counts and records the request, then returns a copy of every image regardless of the
        // name asked for.
        ++m_catalog->queries;
        std::lock_guard lock(m_catalog->mutex);
        m_catalog->lastName = name;
        return m_catalog->images;
    }

private:
    std::shared_ptr<FakeCatalog> m_catalog;
};

class ApplicationIconTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Home, ps and the temporary folder all live inside m_home, so cache files land in
        // <home>/tmp, where cacheFiles looks for them. The folder is created here because nothing
        // else makes it.
        SystemPaths paths = SystemPaths::current();
        paths.home = m_home.path();
        paths.ps = m_home.path() + "/ps";
        paths.temporaryDir = m_home.path() + "/tmp";
        QDir().mkpath(paths.temporaryDir);
        SystemPaths::setCurrent(paths);
        // The script written at paths.ps does nothing but exit 0.
        ASSERT_TRUE(writeScript(paths.ps, "exit 0"));
        // The lambda holds its own copy of the shared_ptr, so the catalog stays alive for every
        // reader the factory hands out.
        AssetCatalogReader::setFactory(
            [catalog = m_catalog] { return std::make_unique<FakeReader>(catalog); });
    }
    void TearDown() override
    {
        // An empty factory leaves no reader behind, the same state CatalogFailuresGiveNoIcon uses
        // for a platform without one.
        AssetCatalogReader::setFactory({});
        SystemPaths::resetToEnvironment();
    }

    DevicePtr device(Runtime::System system = Runtime::System::iOS)
    {
        // The list line marks the device as shut down, and the runtime is 17.2 for the requested
        // system; there is no toolset.
        auto device = Device::initFromListLine(QString("Sim (%1) (Shutdown)").arg(kUdid),
                                               Runtime(system, "17.2"), nullptr);
        // The application does not keep its device alive: the gone-device test clears m_devices
        // and then sees app->device() become null. So this vector holds every device for the
        // test's length.
        m_devices.push_back(device);
        return device;
    }

    QString bundle(const QString &install = kInstall)
    {
        // The bundle path is <home>/apps/<install>/Foo.app, so a different install gives a
        // separate bundle.
        return m_home.path() + "/apps/" + install + "/Foo.app";
    }

    // A bundle with the given icon keys and an "Assets.car" beside them.
    QString writeBundle(const QVariantMap &extra, const QString &install = kInstall)
    {
        // Keys in extra replace these defaults. Writing again at the same install overwrites
        // Info.plist but leaves earlier image files in place.
        QVariantMap info{{"CFBundleIdentifier", "com.example.foo"}, {"CFBundleName", "Foo"}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            info[it.key()] = it.value();
        const QString path = bundle(install);
        QDir().mkpath(path);
        // EXPECT rather than ASSERT, because gtest's fatal assertions may only be used in
        // functions that return void.
        EXPECT_TRUE(PropertyList::writeFile(path + "/Info.plist", info));
        EXPECT_TRUE(writeFile(path + "/Assets.car", "catalog"));
        return path;
    }

    static QVariantMap icons(const QVariantMap &primary, const QString &key = "CFBundleIcons")
    {
        // The result has the form {key: {CFBundlePrimaryIcon: primary}}. The key parameter lets a
        // test use the iPad dictionary instead.
        return {{key, QVariantMap{{"CFBundlePrimaryIcon", primary}}}};
    }

    // A primary icon that only names "AppIcon" and lists no files, so any icon must come through
    // the catalog.
    static QVariantMap catalogOnly() { return icons({{"CFBundleIconName", "AppIcon"}}); }

    void addRenditions(std::initializer_list<int> widths)
    {
        for (int width : widths)
            m_catalog->images.push_back({QSizeF(width, width), picture(width, colorFor(width))});
    }

    ApplicationPtr make(const QString &path, const DevicePtr &device)
    {
        // The trailing slash makes the URL denote the bundle folder itself; no third argument is
        // passed.
        return Application::make(QUrl::fromLocalFile(path + "/"), device, nullptr);
    }

    QStringList cacheFiles() const
    {
        // Cache files are the PNGs in <home>/tmp whose names start with CV-ICO-.
        return QDir(m_home.path() + "/tmp").entryList({"CV-ICO-*.png"}, QDir::Files);
    }

    QTemporaryDir m_home;
    std::vector<DevicePtr> m_devices;
    std::shared_ptr<FakeCatalog> m_catalog = std::make_shared<FakeCatalog>();
};

// Both images go to the same format before QImage's operator== compares size and pixels, so a mere
// difference in format is not a mismatch.
bool samePixels(const QImage &a, const QImage &b)
{
    return a.convertToFormat(QImage::Format_ARGB32_Premultiplied) ==
           b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

TEST_F(ApplicationIconTest, TvAndVisionAppsKeepTheStandByIcon)
{
    // A catalog rendition exists, so a missing app icon below comes from the platform rule and not
    // from an empty catalog.
    addRenditions({60});
    const QString path = writeBundle(catalogOnly());
    const struct {
        Runtime::System system;
        const char *standBy;
    } cases[] = {{Runtime::System::tvOS, "App Icon - tvOS"},
                 {Runtime::System::visionOS, "App Icon - watchOS"}};
    for (const auto &c : cases) {
        // Each case gets a new device and application over the same bundle.
        const auto app = make(path, device(c.system));
        ASSERT_TRUE(app);
        EXPECT_FALSE(app->appIcon());
        EXPECT_EQ(app->osIcon(), c.standBy);
        const QImage standBy = app->osIconImage().largest();
        ASSERT_FALSE(standBy.isNull()) << c.standBy;
        EXPECT_TRUE(samePixels(app->icon(), standBy));
    }
    // Zero opens across both cases shows the catalog is never consulted for these systems.
    EXPECT_EQ(m_catalog->opens, 0);
}

TEST_F(ApplicationIconTest, StandByImagesRenderForEveryPlatform)
{
    for (const auto system : {Runtime::System::iOS, Runtime::System::watchOS, Runtime::System::tvOS,
                              Runtime::System::visionOS}) {
        // An empty icon map in Info.plist, so icon() can only be the stand-by art.
        const auto app = make(writeBundle({}), device(system));
        ASSERT_TRUE(app);
        EXPECT_FALSE(app->appIcon());
        const QImage icon = app->icon();
        ASSERT_FALSE(icon.isNull());
        // Drawn art, not an empty canvas.
        EXPECT_EQ(qAlpha(icon.pixel(icon.width() / 2, icon.height() / 2)), 255);
    }
}

TEST_F(ApplicationIconTest, IconDictionaryGates)
{
    addRenditions({60});
    // Only the iPad dictionary: it is used.
    auto app =
        make(writeBundle(icons({{"CFBundleIconName", "AppIcon"}}, "CFBundleIcons~ipad")), device());
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->appIcon());
    EXPECT_EQ(m_catalog->lastName, "AppIcon");
    // The catalog is read from Assets.car inside the bundle folder.
    EXPECT_EQ(m_catalog->lastUrl, QUrl::fromLocalFile(bundle() + "/Assets.car"));

    // "CFBundleIcons" wins even without a primary icon; the catalog is not asked.
    m_catalog->opens = 0;
    QVariantMap both = icons({{"CFBundleIconName", "AppIcon"}}, "CFBundleIcons~ipad");
    both["CFBundleIcons"] = QVariantMap{{"CFBundleAlternateIcons", QVariantMap{}}};
    // kOtherInstall puts this bundle in its own folder, apart from the first one.
    app = make(writeBundle(both, kOtherInstall), device());
    ASSERT_TRUE(app);
    EXPECT_FALSE(app->appIcon());
    EXPECT_EQ(m_catalog->opens, 0);

    // Icons of the wrong shape.
    app = make(writeBundle({{"CFBundleIcons", "AppIcon"}}, kOtherInstall), device());
    EXPECT_FALSE(app->appIcon());
    app = make(writeBundle({{"CFBundleIcons", QVariantMap{{"CFBundlePrimaryIcon", "AppIcon"}}}},
                           kOtherInstall),
               device());
    EXPECT_FALSE(app->appIcon());
    EXPECT_EQ(m_catalog->opens, 0);
}

TEST_F(ApplicationIconTest, LooseFilesOutsideTheWidthsGiveNoIconAndSkipTheCatalog)
{
    // A 60-wide rendition exists, so the catalog would have answered had it been opened.
    addRenditions({60});
    const QString path = writeBundle(icons(
        {{"CFBundleIconFiles", QStringList{"AppIcon60x60"}}, {"CFBundleIconName", "AppIcon"}}));
    // Both scale variants are 1024 wide and the ~tiny one is 5 wide: the files match the name, yet
    // none has an accepted width.
    ASSERT_TRUE(picture(1024, Qt::red).save(path + "/AppIcon60x60@2x.png"));
    ASSERT_TRUE(picture(1024, Qt::red).save(path + "/AppIcon60x60@3x.png"));
    ASSERT_TRUE(picture(5, Qt::red).save(path + "/AppIcon60x60~tiny.png"));
    const auto app = make(path, device());
    ASSERT_TRUE(app);
    EXPECT_FALSE(app->appIcon());
    // A name that matches loose files ends the search even when those files are all rejected, so
    // CFBundleIconName is never tried.
    EXPECT_EQ(m_catalog->opens, 0);
    EXPECT_EQ(app->osIcon(), "App Icon - iOS");
}

TEST_F(ApplicationIconTest, LooseFilesKeepTheFirstMatchAsTheirFile)
{
    // Names with glob characters match only themselves.
    const QString path =
        writeBundle(icons({{"CFBundleIconFiles", QStringList{"Icon[1]", "Small", "Missing"}}}));
    // This 1024-wide file is matched first. It names the icon's URL, but its size keeps it out of
    // the representations.
    ASSERT_TRUE(picture(1024, Qt::red).save(path + "/Icon[1]@2x.png"));
    ASSERT_TRUE(picture(40, Qt::blue).save(path + "/Small.png"));
    ASSERT_TRUE(picture(80, Qt::green).save(path + "/Small@2x.png"));
    // Icon1.png would match if "[1]" were read as a character class; the expected URL shows it is
    // not.
    ASSERT_TRUE(picture(30, Qt::black).save(path + "/Icon1.png"));
    const auto app = make(path, device());
    ASSERT_TRUE(app);
    const auto icon = app->appIcon();
    ASSERT_TRUE(icon);
    // The oversized first file is not added, yet it names the icon.
    EXPECT_EQ(icon->url, QUrl::fromLocalFile(path + "/Icon[1]@2x.png"));
    // Only the two Small files are taken (40 and 80, in that order). "Missing" has no file, and
    // icon() returns the widest one, 80.
    ASSERT_EQ(icon->image.representations().size(), 2);
    EXPECT_EQ(icon->image.representations()[0].width(), 40);
    EXPECT_EQ(icon->image.representations()[1].width(), 80);
    EXPECT_EQ(app->icon().width(), 80);
}

// An empty icon name matched every file of the bundle (the icon's file was
// then Info.plist), and "../../x" or "/etc/x" reached outside the bundle. Such
// names are no names: the catalog decides.
TEST_F(ApplicationIconTest, IconNamesNeverReachBeyondTheirOwnFiles)
{
    // Every case below must fall back to this single 40-wide rendition, through its cache file.
    addRenditions({40});
    const QString outside = m_home.path() + "/outside";
    ASSERT_TRUE(picture(40, Qt::red).save(outside + ".png"));
    // The names are: empty, relative paths climbing out of the bundle, an absolute path, and a
    // climb hidden behind a subfolder.
    for (const QString &name :
         {QString(), QString("../../../outside"), outside, QString("sub/../../../outside")}) {
        const QString path = writeBundle(
            icons({{"CFBundleIconFiles", QStringList{name}}, {"CFBundleIconName", "AppIcon"}}));
        // Other.png sits in the bundle so that a name matching any file would be caught choosing
        // it.
        ASSERT_TRUE(picture(40, Qt::green).save(path + "/Other.png"));
        const auto app = make(path, device());
        ASSERT_TRUE(app);
        const auto icon = app->appIcon();
        ASSERT_TRUE(icon) << name.toStdString();
        // An icon URL under the cache prefix shows the catalog path was taken, not a loose file
        // inside or outside the bundle.
        EXPECT_TRUE(icon->url.toLocalFile().contains(Application::iconCachePrefix))
            << name.toStdString() << " " << icon->url.toLocalFile().toStdString();
    }
}

TEST_F(ApplicationIconTest, TheDemosGeneratedIconLoads)
{
    fixture::AppSpec spec;
    spec.identifier = "com.example.driftwood";
    spec.name = "Driftwood";
    spec.icons = true;
    const QString folder = m_home.path() + "/apps/" + kInstall;
    QDir().mkpath(folder);
    // FixtureTree builds a bundle with loose icon files inside the install folder, as an installed
    // app would have.
    const QString path = fixture::FixtureTree().makeAppBundle(folder, spec);
    // A watchOS device, which, unlike tvOS and visionOS, still gets the app's own icon.
    const auto app = make(path, device(Runtime::System::watchOS));
    ASSERT_TRUE(app);
    const auto icon = app->appIcon();
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->url, QUrl::fromLocalFile(path + "/AppIcon60x60@2x.png"));
    // The @2x file of a 60-point icon is 120 pixels wide, and it is the first representation.
    EXPECT_EQ(icon->image.representations().first().width(), 120);
    EXPECT_TRUE(
        samePixels(icon->image.representations().first(), QImage(path + "/AppIcon60x60@2x.png")));
    EXPECT_EQ(m_catalog->opens, 0);
}

TEST_F(ApplicationIconTest, CatalogRenditionsAndTheCacheFile)
{
    // A 10-wide rendition without a bitmap comes first, so it would win if the narrowest were
    // chosen without checking for a bitmap.
    m_catalog->images.push_back({QSizeF(10, 10), std::nullopt});
    // With the widths 60, 1024, 20, 40 and 29, the narrowest one that has a bitmap is 20.
    addRenditions({60, 1024, 20, 40, 29});
    const auto app = make(writeBundle(catalogOnly()), device());
    ASSERT_TRUE(app);
    const auto icon = app->appIcon();
    ASSERT_TRUE(icon);
    ASSERT_EQ(cacheFiles().size(), 1);
    const QString cache = m_home.path() + "/tmp/" + cacheFiles().first();
    EXPECT_EQ(icon->url, QUrl::fromLocalFile(cache));
    // The cache name is CV-ICO-, then five groups of uppercase hexadecimal in UUID form, then
    // .png.
    EXPECT_TRUE(cacheFiles().first().contains(QRegularExpression(
        "^CV-ICO-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.png$")));
    // The narrowest rendition with a bitmap is what the cache holds.
    const QImage cached(cache);
    EXPECT_EQ(cached.width(), 20);
    EXPECT_EQ(cached.pixel(10, 10), colorFor(20).rgba());
    // The loaded image's largest representation equals the 20-wide cache, so the wider renditions
    // are not kept in memory.
    EXPECT_TRUE(samePixels(icon->image.largest(), cached));
}

TEST_F(ApplicationIconTest, ASingleOversizedRenditionIsStillTaken)
{
    // A single 1024-wide rendition is the only candidate, so it is cached even at that size.
    addRenditions({1024});
    const auto app = make(writeBundle(catalogOnly()), device());
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->appIcon());
    ASSERT_EQ(cacheFiles().size(), 1);
    // QImageReader::size reads only the header, which is enough to check the dimensions without
    // decoding.
    EXPECT_EQ(QImageReader(m_home.path() + "/tmp/" + cacheFiles().first()).size(),
              QSize(1024, 1024));
}

TEST_F(ApplicationIconTest, CatalogFailuresGiveNoIcon)
{
    addRenditions({60});
    // No loose match, then the catalog.
    QVariantMap withFiles = icons({{"CFBundleIconFiles", QStringList{"Nothing"}}});
    auto app = make(writeBundle(withFiles), device());
    ASSERT_TRUE(app);
    // Without CFBundleIconName there is no catalog name to ask for, so unmatched loose files end
    // the search.
    EXPECT_FALSE(app->appIcon()); // no "CFBundleIconName"
    EXPECT_EQ(m_catalog->opens, 0);

    // open returns false, so imagesWithName is never reached and queries stays at zero.
    m_catalog->readable = false;
    app = make(writeBundle(catalogOnly()), device());
    EXPECT_FALSE(app->appIcon());
    EXPECT_EQ(m_catalog->queries, 0);

    m_catalog->readable = true;
    // The catalog is readable but its only rendition has no bitmap; loadIcons reloads the same
    // application, and no cache file is written.
    m_catalog->images = {{QSizeF(60, 60), std::nullopt}};
    app->loadIcons();
    EXPECT_FALSE(app->appIcon());
    EXPECT_TRUE(cacheFiles().isEmpty());

    // A platform without a reader.
    addRenditions({60});
    // With the factory cleared there is no reader at all, so even the 60-wide bitmap added just
    // above is never seen.
    AssetCatalogReader::setFactory({});
    app->loadIcons();
    EXPECT_FALSE(app->appIcon());
    EXPECT_TRUE(cacheFiles().isEmpty());
}

TEST_F(ApplicationIconTest, APurgedCacheFileIsLookedUpAgain)
{
    addRenditions({40, 80});
    const auto phone = device();
    const auto app = make(writeBundle(catalogOnly()), phone);
    ASSERT_TRUE(app);
    const auto first = app->appIcon();
    ASSERT_TRUE(first);
    // Deleting the cache file stands for the system purging its temporary folder.
    ASSERT_TRUE(QFile::remove(first->url.toLocalFile()));

    // icon() notices the missing file and reloads through the catalog, which makes a second open
    // and a new cache file with a new name.
    const QImage reloaded = app->icon();
    const auto second = app->appIcon();
    ASSERT_TRUE(second);
    EXPECT_NE(second->url, first->url);
    EXPECT_TRUE(QFile::exists(second->url.toLocalFile()));
    EXPECT_TRUE(samePixels(reloaded, first->image.largest()));
    EXPECT_EQ(m_catalog->opens, 2);

    // The catalog now gives nothing: the stand-by icon, with the info line.
    ASSERT_TRUE(QFile::remove(second->url.toLocalFile()));
    m_catalog->images.clear();
    // The capture starts here, so only the reload below is counted in the log.
    Log::Capture log;
    EXPECT_TRUE(samePixels(app->icon(), app->osIconImage().largest()));
    EXPECT_FALSE(app->appIcon());
    // The failed reload logs exactly one line, at Info level and under the "toolset" category.
    ASSERT_EQ(log.count("Old app icon has been purged, unable to reload"), 1);
    EXPECT_EQ(log.entries().back().category, "toolset");
    EXPECT_EQ(log.entries().back().level, LogLevel::Info);
}

TEST_F(ApplicationIconTest, APurgedCacheFileOfAGoneDeviceKeepsTheImageInMemory)
{
    addRenditions({40});
    auto phone = device();
    const auto app = make(writeBundle(catalogOnly()), phone);
    ASSERT_TRUE(app);
    const auto first = app->appIcon();
    ASSERT_TRUE(first);
    // These two lines drop the test's last references, so only the application's own non-owning
    // link to the device remains.
    m_devices.clear();
    phone.reset();
    // Work on the device's folder (a scan, a monitor delivery) may hold it a
    // moment longer.
    ASSERT_TRUE(test::waitUntil([&] { return !app->device(); }));
    ASSERT_TRUE(QFile::remove(first->url.toLocalFile()));

    Log::Capture log;
    EXPECT_TRUE(samePixels(app->icon(), first->image.largest()));
    // With no device to reload through, the in-memory image and its old URL stay. No new cache
    // file appears and nothing is logged.
    EXPECT_EQ(app->appIcon()->url, first->url);
    EXPECT_TRUE(cacheFiles().isEmpty());
    EXPECT_FALSE(log.contains("Old app icon"));
    // Without the device the picture comes unmasked.
    const auto display = app->displayIcon(QSizeF(32, 32));
    ASSERT_TRUE(display);
    // Pixel (0, 0) is a corner, which any mask would make transparent; alpha 255 shows no mask was
    // applied.
    EXPECT_EQ(qAlpha(display->pixel(0, 0)), 255);

    // A loose file whose bundle has gone is shown from memory as well.
    const QString path = writeBundle(icons({{"CFBundleIconFiles", QStringList{"Icon"}}}));
    ASSERT_TRUE(picture(60, Qt::blue).save(path + "/Icon.png"));
    // The device is new, while the icon was loaded when the application was made; removing the
    // bundle afterwards leaves the blue image in memory.
    const auto loose = make(path, device());
    ASSERT_TRUE(loose);
    ASSERT_TRUE(QDir(path).removeRecursively());
    EXPECT_EQ(loose->icon().pixelColor(1, 1), QColor(Qt::blue));
}

TEST_F(ApplicationIconTest, DisplayIconMasksByPlatform)
{
    const QString path = writeBundle(icons({{"CFBundleIconFiles", QStringList{"Icon"}}}));
    // A 120-wide @2x file and a 180-wide @3x file. The 32 × 32 display icon below comes out as 64
    // × 64 pixels, so its device pixel ratio is 2.
    ASSERT_TRUE(picture(120, Qt::blue).save(path + "/Icon@2x.png"));
    ASSERT_TRUE(picture(180, Qt::blue).save(path + "/Icon@3x.png"));
    const QSizeF size(32, 32);

    // Clips the thumbnail to a rounded square of 32 logical units: a radius of 0.22 * 32 = 7.04
    // for iOS, and 16 for watchOS, which makes a circle.
    auto expected = [&](const QImage &thumbnail, qreal radius) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(0, 0, 32, 32), radius, radius);
        return *ImageHelpers::clipped(thumbnail, shape);
    };

    const auto phone = make(path, device(Runtime::System::iOS));
    const auto phoneIcon = phone->displayIcon(size);
    ASSERT_TRUE(phoneIcon);
    EXPECT_EQ(phoneIcon->size(), QSize(64, 64));
    EXPECT_EQ(phoneIcon->deviceIndependentSize(), size);
    EXPECT_EQ(qAlpha(phoneIcon->pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(phoneIcon->pixel(32, 32)), 255);
    // Beside a corner the iOS shape is filled where a circle is not.
    EXPECT_EQ(qAlpha(phoneIcon->pixel(2, 14)), 255);
    // The same thumbnail serves the watch case too, since both applications read the same bundle
    // files.
    const QImage thumbnail = *ImageHelpers::thumbnail(phone->icon(), size);
    EXPECT_TRUE(samePixels(*phoneIcon, expected(thumbnail, 0.22 * 32)));

    const auto watch = make(path, device(Runtime::System::watchOS));
    const auto watchIcon = watch->displayIcon(size);
    ASSERT_TRUE(watchIcon);
    EXPECT_EQ(qAlpha(watchIcon->pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(watchIcon->pixel(32, 32)), 255);
    EXPECT_EQ(qAlpha(watchIcon->pixel(2, 14)), 0);
    EXPECT_TRUE(samePixels(*watchIcon, expected(thumbnail, 16)));

    // tvOS shows its stand-by art, unmasked: its edge stays filled.
    const auto tv = make(path, device(Runtime::System::tvOS));
    const auto tvIcon = tv->displayIcon(size);
    ASSERT_TRUE(tvIcon);
    EXPECT_EQ(tvIcon->size(), QSize(64, 64));
    EXPECT_EQ(qAlpha(tvIcon->pixel(0, 32)), 255);
    // bestFor(64) asks for the stand-by art at 64 device pixels, matching 32 points at ratio 2.
    EXPECT_TRUE(samePixels(*tvIcon, *ImageHelpers::thumbnail(tv->osIconImage().bestFor(64), size)));

    // An App Clip gets the framed backdrop.
    QDir().rename(path + "/Info.plist", path + "/Old.plist");
    QVariantMap clipInfo = *PropertyList::readDictionary(path + "/Old.plist");
    QFile::remove(path + "/Old.plist");
    clipInfo["NSAppClip"] = QVariantMap{};
    ASSERT_TRUE(PropertyList::writeFile(path + "/Info.plist", clipInfo));
    const auto clip = make(path, device(Runtime::System::iOS));
    ASSERT_EQ(clip->executableType(), Application::ExecutableType::clip);
    const auto clipIcon = clip->displayIcon(size);
    ASSERT_TRUE(clipIcon);
    // The clip's icon is the blurred rounded-rectangle treatment, with the same 0.22 * 32 radius
    // as iOS.
    EXPECT_TRUE(samePixels(*clipIcon, *ImageHelpers::roundedRectBlurred(thumbnail, 0.22 * 32)));
}

TEST_F(ApplicationIconTest, AMoveReadsTheIconAgain)
{
    const QString path = writeBundle(icons({{"CFBundleIconFiles", QStringList{"Icon"}}}));
    ASSERT_TRUE(picture(60, Qt::blue).save(path + "/Icon.png"));
    const auto app = make(path, device());
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->appIcon());

    // The moved-to bundle has no icon keys, so once updateURL points there the icon is read again
    // and none is found.
    const QString moved = writeBundle({}, kOtherInstall);
    ASSERT_TRUE(app->updateURL(QUrl::fromLocalFile(moved + "/")));
    EXPECT_FALSE(app->appIcon());
}

TEST_F(ApplicationIconTest, ConcurrentReloadsNeverTear)
{
    addRenditions({40});
    const auto app = make(writeBundle(catalogOnly()), device());
    ASSERT_TRUE(app);
    std::atomic<bool> done{false};
    // Every icon this thread sees must have exactly one representation (the 40-wide rendition); a
    // partly replaced icon would break that.
    std::thread reader([&] {
        while (!done) {
            const auto icon = app->appIcon();
            if (icon)
                EXPECT_EQ(icon->image.representations().size(), 1);
        }
    });
    std::thread writer([&] {
        for (int i = 0; i < 20; ++i)
            app->loadIcons();
    });
    // The main thread reloads and draws while the writer thread reloads too, so two reloads can
    // overlap.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(app->displayIcon(QSizeF(16, 16)));
        app->loadIcons();
    }
    writer.join();
    // done is set only after the writer has joined, so the reader keeps checking through every
    // reload.
    done = true;
    reader.join();
    EXPECT_TRUE(app->appIcon());
}

// Icons come from bundles anyone may build: only a PNG or a JPEG is read, only
// from a regular file, and only when decoding it stays within bounds; any
// other file leaves the stand-by icon, at once. Its 400 texts were inflated
// twice, to size a PNG and to read it: seconds, where the icons of an
// ordinary bundle take milliseconds.
TEST_F(ApplicationIconTest, LooseIconFilesAreReadOnlyWithinBounds)
{
    // Encodes an image into memory in the given format; by default a 60-wide blue square.
    const auto encoded = [](const char *format, const QImage &image = picture(60, Qt::blue)) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(image.save(&buffer, format));
        return bytes;
    };
    // Blue, and noise in red and green.
    QImage large(512, 512, QImage::Format_RGB32);
    QRandomGenerator noise(1);
    for (int i = 0; i < 512 * 512; ++i)
        large.setPixel(i % 512, i / 512, noise.generate() | 0xFF);
    const struct {
        const char *name;
        QByteArray bytes;
        bool shown;
    } cases[] = {
        {"PNG", encoded("png"), true},
        {"JPEG", encoded("jpeg"), true},
        {"PNG of 512 × 512", encoded("png", large), true},
        {"progressive JPEG", fixture::jpegCoded(picture(60, Qt::blue), {.progressive = true}),
         true},
        {"PNG of 400 texts", fixture::pngWithTexts(400, 8 << 20), false},
        // As narrow as icons may be, and as tall as any image: half a second.
        {"JPEG of 599 × 16384 in 46 refinements, arithmetic-coded",
         fixture::jpegOfRefinements({599, 16384}, true), false},
        // Four megabytes that inflate to four gigabytes, seconds of work.
        {"PNG inflating past its rows", fixture::pngOf(60, 60, false, qint64(4) << 30), false},
        {"BMP", encoded("bmp"), false},
        {"named pipe", {}, false},
    };
    // How long loadIcons takes per case, in thread processor time, compared at the end.
    std::map<std::string, double> seconds;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeBundle(icons({{"CFBundleIconFiles", QStringList{"Icon"}}}),
                                         QUuid::createUuid().toString(QUuid::WithoutBraces));
        const QString file = path + "/Icon@2x.png";
        // Empty bytes mark the named-pipe case. Opening a FIFO with no writer can block, which the
        // wall-clock limit would catch.
        if (c.bytes.isEmpty())
            ASSERT_EQ(mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        else
            ASSERT_TRUE(writeFile(file, c.bytes));
        // Processor time, which a busy machine only adds to; the wall clock
        // only catches a stall.
        QElapsedTimer clock;
        clock.start();
        const double before = threadSeconds();
        const auto app = make(path, device());
        ASSERT_TRUE(app);
        // Making the application, icon loading included, must stay under one second of this
        // thread's processor time, whatever the file holds.
        EXPECT_LT(threadSeconds() - before, 1.0);
        EXPECT_LT(clock.elapsed(), 60000);
        EXPECT_EQ(app->appIcon().has_value(), c.shown);
        if (c.shown)
            EXPECT_GT(qBlue(app->icon().pixel(30, 30)), 240);
        else
            EXPECT_TRUE(samePixels(app->icon(), app->osIconImage().largest()));
        const double loading = threadSeconds();
        // A second, explicit reload, timed alone so the comparison below excludes the cost of
        // making the application.
        app->loadIcons();
        seconds[c.name] = threadSeconds() - loading;
    }
    // Reading the 3 MB file and walking its chunks costs about what decoding
    // the small icon does; inflating its texts would cost a hundred times more.
    EXPECT_LT(seconds["PNG of 400 texts"], 4 * seconds["PNG of 512 × 512"]);
}

/*
 * Tests the map's tile loading against a local TileServer whose replies are coloured tiles, so a
 * painted pixel shows which tile reached the view. expectedTiles works out independently which
 * tiles an 800 × 600 view should cover; waitForTiles renders repeatedly until each of those tiles'
 * colour is at its middle. Loaders made by one fixture share a cache folder inside the test's
 * temporary directory, so a new loader over the same folder shows what the disk cache kept. Later
 * tests vary the server (faults, delays, closure, hostile or handwritten HTTP replies) and compare
 * the result with the offline map drawn without tiles.
 */
#include "MapTestSupport.h"

#include "fixtures/http/HostileReplies.h"
#include "location/MapProjection.h"
#include "tiles/TileServer.h"

#include <QLocale>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <set>

using namespace corvane;
using namespace corvane::test;

namespace {

using Tile = std::tuple<int, int, int>;

// The tiles a 800 × 600 view centred there at a whole zoom covers, worked
// out from the tile scheme alone.
std::set<Tile> expectedTiles(const QGeoCoordinate &centre, int zoom)
{
    // Scales the zoom-0 world point by 2^zoom, so dividing by 256 below gives a tile index at this
    // zoom.
    const QPointF world = map::worldPoint(centre) * std::exp2(zoom);
    // Tiles per row and column at this zoom; at zoom 3 that is 8.
    const int count = 1 << zoom;
    std::set<Tile> tiles;
    // Covers 400 px either side of the centre. At world x 1000 this runs from floor(600/256) = 2
    // to ceil(1400/256) − 1 = 5. Columns wrap round the world (column −1 at zoom 3 is stored as
    // 7), while rows are clamped to 0…count − 1 because the map does not wrap vertically.
    for (int column = int(std::floor((world.x() - 400) / 256));
         column <= int(std::ceil((world.x() + 400) / 256)) - 1; ++column)
        for (int row = std::max(0, int(std::floor((world.y() - 300) / 256)));
             row <= std::min(count - 1, int(std::ceil((world.y() + 300) / 256)) - 1); ++row)
            tiles.emplace(zoom, ((column % count) + count) % count, row);
    return tiles;
}

// Turns the server's request paths back into tiles; as a set, repeated requests for one tile
// collapse.
std::set<Tile> requestedTiles(const TileServer &server)
{
    std::set<Tile> tiles;
    for (const QString &path : server.requests()) {
        // "/3/4/2.png" drops its leading slash and ".png", leaving zoom 3, column 4, row 2.
        const QStringList parts = path.mid(1).chopped(4).split('/');
        tiles.emplace(parts[0].toInt(), parts[1].toInt(), parts[2].toInt());
    }
    return tiles;
}

// The middle of the part of a tile the view shows.
QPointF tileMiddle(const MapView &map, int zoom, int column, int row)
{
    // A tile's edge in zoom-0 world units, which coordinateAt turns back into a coordinate.
    const double size = map::tileSize / (1 << zoom);
    const QPointF topLeft = map.coordinateToPoint(map::coordinateAt({column * size, row * size}));
    // A tile is 256 px at its own zoom and doubles per zoom step the view is above it, so a zoom-5
    // parent spans 512 px in a zoom-6 view.
    const QRectF tile(topLeft, QSizeF(256, 256) * std::exp2(map.zoom() - zoom));
    // Clipping to the view keeps the point on screen for edge tiles only partly shown.
    return tile.intersected(QRectF(map.rect())).center();
}

int largestDifference(const QImage &a, const QImage &b)
{
    // 255 is the largest channel difference there can be, so images of different sizes fail any
    // tolerance.
    if (a.size() != b.size())
        return 255;
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            // Only red, green and blue are compared; alpha is ignored.
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)),
                                std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    return largest;
}

// Each test gets its own listening TileServer and temporary cache folder.
class MapTiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        ASSERT_TRUE(m_cache.isValid());
    }

    std::shared_ptr<TileLoader> makeLoader(int concurrent = 2)
    {
        TileLoader::Options options;
        // The same folder for every loader in a test, so a second loader finds what the first
        // saved to disk.
        options.cacheDirectory = m_cache.filePath("tiles");
        options.maximumConcurrentRequests = concurrent;
        options.userAgent = TileLoader::standardUserAgent();
        return std::make_shared<TileLoader>(options);
    }

    std::unique_ptr<MapView> makeMap(const std::shared_ptr<TileLoader> &loader,
                                     const QGeoCoordinate &centre, double zoom)
    {
        auto map = sizedMap();
        map->setTileSources({server.urlTemplate(), "© Test Tiles"}, {});
        map->setTileLoader(loader);
        map->setCentre(centre, zoom, false);
        return map;
    }

    // Paints until every visible tile shows its colour.
    ::testing::AssertionResult waitForTiles(MapView &map, const std::set<Tile> &tiles)
    {
        QString missing;
        // The first tile without its colour is kept for the failure message; the condition gives
        // up there and tries again on the next render.
        const bool shown = waitUntil([&] {
            const QImage image = render(map);
            for (const auto &[zoom, column, row] : tiles) {
                const QPointF middle = tileMiddle(map, zoom, column, row);
                // A tile counts as shown only once its exact colour is at its middle.
                if (pixel(image, middle) != TileServer::colourOf(zoom, column, row)) {
                    missing = TileServer::path(zoom, column, row) + " at " +
                              QString::number(middle.x()) + "," + QString::number(middle.y()) +
                              " is " + pixel(image, middle).name();
                    return false;
                }
            }
            return true;
        });
        if (shown)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << missing.toStdString();
    }

    // One tile through a new loader on the test's cache: its image, or a
    // null one when it failed.
    QImage loadTile(const QUrl &url)
    {
        // A fresh loader each time, so a second load can only be served from disk or the server.
        auto loader = makeLoader();
        // Empty until a signal arrives, which tells "no answer yet" apart from a failure, stored
        // as a null image.
        std::optional<QImage> image;
        QObject::connect(loader.get(), &TileLoader::tileLoaded,
                         [&](const QUrl &, const QImage &loaded) { image = loaded; });
        QObject::connect(loader.get(), &TileLoader::tileFailed, [&] { image = QImage(); });
        // Passed as the requester and kept alive until the wait ends.
        const QObject client;
        loader->request(&client, {url});
        EXPECT_TRUE(waitUntil([&] { return image.has_value(); }));
        return image.value_or(QImage());
    }

    TileServer server;
    QTemporaryDir m_cache;
};

} // namespace

TEST_F(MapTiles, TheViewAsksForTheTilesItCoversAndTheDiskCacheServesThemAgain)
{
    const QGeoCoordinate bern(46.95, 7.45);
    for (int zoom : {3, 12}) {
        const auto expected = expectedTiles(bern, zoom);
        const int before = server.requestCount();
        {
            // Kept in a block so that this map and loader are gone before the second showing.
            auto loader = makeLoader();
            auto map = makeMap(loader, bern, zoom);
            EXPECT_EQ(map->tileLevel(), zoom);
            EXPECT_EQ(map->visibleTiles().size(), expected.size());
            ASSERT_TRUE(waitForTiles(*map, expected)) << zoom;
            // Each covered tile is requested once, and nothing else is.
            EXPECT_EQ(server.requestCount() - before, int(expected.size())) << zoom;
        }
        // No tile was requested twice: the distinct tiles are as many as the requests.
        EXPECT_EQ(requestedTiles(server).size(), server.requests().size());
        EXPECT_TRUE(server.lastUserAgent().startsWith("Corvane/"));

        // A second showing, by a new loader, comes from the disk cache.
        const int served = server.requestCount();
        // A new loader has nothing in memory, so an unchanged request count proves the disk cache
        // served every tile.
        auto loader = makeLoader();
        auto map = makeMap(loader, bern, zoom);
        ASSERT_TRUE(waitForTiles(*map, expected)) << zoom;
        EXPECT_EQ(server.requestCount(), served) << zoom;
    }
    // Across both zooms the server saw exactly the covered tiles, none outside the view.
    std::set<Tile> all = expectedTiles(bern, 3);
    all.merge(expectedTiles(bern, 12));
    EXPECT_EQ(requestedTiles(server), all);
}

TEST_F(MapTiles, BrokenAndMissingTilesLeaveTheOfflineMapAndAreNotCached)
{
    const QGeoCoordinate centre(44.0, -30.0);
    const auto tiles = expectedTiles(centre, 4);
    // The first two tiles in set order are chosen; which ones does not matter, as long as both are
    // visible.
    const auto broken = *tiles.begin();
    const auto missing = *std::next(tiles.begin());
    server.setFault(std::get<0>(broken), std::get<1>(broken), std::get<2>(broken),
                    TileServer::Fault::broken);
    server.setFault(std::get<0>(missing), std::get<1>(missing), std::get<2>(missing),
                    TileServer::Fault::missing);
    std::set<Tile> good = tiles;
    good.erase(broken);
    good.erase(missing);

    // The same view without tiles, for comparing what the faulty tiles leave behind.
    auto offline = sizedMap();
    offline->setCentre(centre, 4, false);
    const QImage reference = render(*offline);

    // Each showing uses a new loader, so the second showing shows what the first left in the
    // cache.
    for (int showing = 1; showing <= 2; ++showing) {
        auto loader = makeLoader();
        int failures = 0;
        QObject::connect(loader.get(), &TileLoader::tileFailed, [&] { ++failures; });
        auto map = makeMap(loader, centre, 4);
        ASSERT_TRUE(waitForTiles(*map, good));
        // Both faulty tiles must report failure before their pixels are checked.
        ASSERT_TRUE(waitUntil([&] { return failures == 2; }));
        const QImage image = render(*map);
        for (const auto &tile : {broken, missing}) {
            const QPointF middle =
                tileMiddle(*map, std::get<0>(tile), std::get<1>(tile), std::get<2>(tile));
            EXPECT_EQ(pixel(image, middle), pixel(reference, middle));
        }
        // The faulty tiles are asked for again; the good ones come from the cache.
        for (const auto &tile : {broken, missing})
            EXPECT_EQ(server.requestCount(std::get<0>(tile), std::get<1>(tile), std::get<2>(tile)),
                      showing);
        // The good tiles are fetched only in the first showing; the two faulty ones are fetched
        // again in every showing, e.g. good + 4 after the second.
        EXPECT_EQ(server.requestCount(), int(good.size()) + 2 * showing);
    }
}

TEST_F(MapTiles, WithTheServerGoneTheOfflineMapShowsTheCoasts)
{
    // Closed before any loader exists, so every tile request fails.
    server.close();
    const QGeoCoordinate gibraltar(36.0, -5.5);
    auto offline = sizedMap();
    offline->setCentre(gibraltar, 6, false);
    const QImage reference = render(*offline);

    auto loader = makeLoader();
    int failures = 0;
    QObject::connect(loader.get(), &TileLoader::tileFailed, [&] { ++failures; });
    auto map = makeMap(loader, gibraltar, 6);
    // One failure per visible tile is awaited, which the render below starts.
    const int visible = int(map->visibleTiles().size());
    render(*map);
    ASSERT_TRUE(waitUntil([&] { return failures >= visible; }));
    QImage image = render(*map);
    // Everything but the credit is the offline map, land and sea alike.
    const QRect credit = map->attributionRect();
    ASSERT_FALSE(credit.isEmpty());
    // The credit is painted only on the tiled map; copying the reference's pixels over it leaves
    // the rest to compare.
    QPainter(&image).drawImage(credit, reference, credit);
    // Text may be smoothed a shade differently from one painting to the next.
    EXPECT_LE(largestDifference(image, reference), 2);
    // Two points the offline map must paint differently, so a blank image cannot pass.
    EXPECT_NE(pixel(image, map->coordinateToPoint(QGeoCoordinate(37.5, -4.0))),
              pixel(image, map->coordinateToPoint(QGeoCoordinate(36.0, -8.5))));
    // Failed tiles are not asked for again at once.
    render(*map);
    // Another render followed by 200 ms of event processing would show any immediate retry as an
    // extra failure.
    pumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(failures, visible);
}

TEST_F(MapTiles, NoMoreThanTwoRequestsAreOpenAtOnce)
{
    // 120 ms per reply keeps requests open long enough to overlap.
    server.setDelay(120, true);
    const QGeoCoordinate centre(52.5, 13.4);
    auto loader = makeLoader(2);
    auto map = makeMap(loader, centre, 9);
    const auto tiles = expectedTiles(centre, 9);
    // With at least 12 tiles and a cap of 2, the cap is actually reached.
    ASSERT_GE(tiles.size(), 12u);
    ASSERT_TRUE(waitForTiles(*map, tiles));
    // Exactly 2: the loader fills both slots and never opens a third.
    EXPECT_EQ(server.mostOpenAtOnce(), 2);
    EXPECT_EQ(server.requestCount(), int(tiles.size()));
}

// A tile slow to decode (as a hostile one was) holds up neither the tiles
// after it nor the loader's end, at quit too.
TEST_F(MapTiles, ATileSlowToDecodeHoldsUpNeitherOtherTilesNorTheLoadersEnd)
{
    std::promise<void> release;
    std::atomic<int> started = 0, decoded = 0;
    TileLoader::Options options;
    options.cacheDirectory = m_cache.filePath("slow");
    // Only the first call blocks, for at most 60 s, until release is set; the shared future is
    // captured by value.
    options.decode = [&, released = release.get_future().share()](const QByteArray &bytes) {
        if (started++ == 0)
            released.wait_for(std::chrono::seconds(60));
        const QImage image = QImage::fromData(bytes);
        ++decoded;
        return image;
    };
    auto loader = std::make_unique<TileLoader>(options);
    // Nine tiles in one row at zoom 4, columns 0 to 8.
    QList<QUrl> urls;
    for (int x = 0; x < 9; ++x)
        urls.append(MapTileSource{server.urlTemplate(), {}}.url(4, x, 5));
    int loaded = 0;
    QObject::connect(loader.get(), &TileLoader::tileLoaded, [&] { ++loaded; });
    const QObject client;
    loader->request(&client, urls);
    // The other eight arrive while the first is still blocked in decode.
    ASSERT_TRUE(waitUntil([&] { return loaded == 8; }));
    // Destroying the loader must return while a decode is still blocked.
    loader.reset();
    // Still 8 after reset: the blocked decode has not finished.
    EXPECT_EQ(decoded, 8);
    // The blocked decode can finish only after the loader is gone.
    release.set_value();
    // Its image has nowhere to go.
    ASSERT_TRUE(waitUntil([&] { return decoded == 9; }));
    EXPECT_TRUE(waitForBackgroundWork());
    // Still 8: the late image reaches no tileLoaded handler, because its loader is gone.
    EXPECT_EQ(loaded, 8);
}

TEST_F(MapTiles, ALoadingTileShowsItsParentMeanwhile)
{
    const QGeoCoordinate centre(52.5, 13.4);
    auto loader = makeLoader();
    auto map = makeMap(loader, centre, 5);
    ASSERT_TRUE(waitForTiles(*map, expectedTiles(centre, 5)));
    // From here on replies take 60 s, so no zoom-6 tile arrives during the test.
    server.setDelay(60000, true);
    map->setCentre(centre, 6, false);
    const QImage image = render(*map);
    const QPointF middle(400, 300);
    // 32 is 2^5 and 256 the tile size, so this is the zoom-5 tile index of the view's middle. A
    // world x of 140 gives 17.5, column 17.
    const QPointF world = map::worldPoint(map->pointToCoordinate(middle)) * 32 / 256;
    EXPECT_EQ(pixel(image, middle),
              TileServer::colourOf(5, int(std::floor(world.x())), int(std::floor(world.y()))));
}

TEST_F(MapTiles, TheTilesCreditIsDrawnInACorner)
{
    auto loader = makeLoader();
    auto map = makeMap(loader, QGeoCoordinate(0, 0), 2);
    EXPECT_EQ(map->attributionText(), "© Test Tiles");
    const QRect credit = map->attributionRect();
    // The bottom-right pixel of the view, its last one.
    EXPECT_EQ(credit.bottomRight(), QPoint(799, 599));
    auto offline = sizedMap();
    offline->setCentre(QGeoCoordinate(0, 0), 2, false);
    EXPECT_TRUE(offline->attributionText().isEmpty());
    EXPECT_TRUE(offline->attributionRect().isEmpty());

    // Stops new tiles landing between the two renders below, so only the credit can differ.
    server.setDelay(60000, true);
    const QImage withCredit = render(*map).copy(credit);
    const QImage without = render(*offline).copy(credit);
    EXPECT_NE(withCredit, without);
    int dark = 0;
    for (int y = 0; y < withCredit.height(); ++y)
        for (int x = 0; x < withCredit.width(); ++x)
            dark += qGray(withCredit.pixel(x, y)) < 128;
    // More than 10 pixels with gray below 128 show that text is drawn.
    EXPECT_GT(dark, 10);

    // The program's own default: OpenStreetMap with its credit.
    const QByteArray saved = qgetenv("CORVANE_MAP_TILE_URL");
    // Removing the variable for this one call gives the program's built-in source; TestMain sets
    // it empty for all tests.
    qunsetenv("CORVANE_MAP_TILE_URL");
    const MapTileSource standard = MapTileSource::standardDefault();
    qputenv("CORVANE_MAP_TILE_URL", saved);
    EXPECT_EQ(standard.url(3, 4, 2), QUrl("https://tile.openstreetmap.org/3/4/2.png"));
    EXPECT_EQ(standard.attribution, "© OpenStreetMap contributors");
    EXPECT_TRUE(MapTileSource::hybridDefault().isEmpty());
    // With the variable set back to empty, there is no default source.
    EXPECT_TRUE(MapTileSource::standardDefault().isEmpty());
}

TEST_F(MapTiles, HostileTilesFailWithinTheirDeadline)
{
    const qint64 peakBefore = peakResidentBytes();
    fixture::LocalHttpServer hostile;
    // Each hostile reply gets its own URL on one local server.
    QList<QUrl> urls;
    for (const auto &reply : fixture::serveHostileReplies(hostile))
        urls.append(hostile.url(reply.path));
    // Error replies are held to the tile's size too: Qt's own transport
    // reads such a body whole before anyone sees it.
    for (const int status : {401, 407}) {
        const QString path = QString("/%1/endless").arg(status);
        hostile.setReply(path, {.status = status,
                                .body = "endless ",
                                .delivery = fixture::LocalHttpServer::Delivery::endless});
        urls.append(hostile.url(path));
    }
    TileLoader::Options options;
    options.cacheDirectory = m_cache.filePath("hostile");
    // One slot per URL, so no request waits in the queue and each must fail on its own deadline.
    options.maximumConcurrentRequests = int(urls.size());
    // 3 s for a whole tile, far less than the 60 s it may stall.
    options.transferTimeoutMilliseconds = 60000;
    // The deadline bounds the whole transfer, while the 60 s timeout stays out of the way.
    options.transferDeadlineMilliseconds = 3000;
    TileLoader loader(options);
    QSet<QUrl> failed;
    int loaded = 0;
    QObject::connect(&loader, &TileLoader::tileFailed,
                     [&](const QUrl &url) { failed.insert(url); });
    QObject::connect(&loader, &TileLoader::tileLoaded, [&] { ++loaded; });
    const QObject client;
    loader.request(&client, urls);
    // Every URL fails and none loads.
    ASSERT_TRUE(waitUntil([&] { return failed.size() == urls.size(); }));
    EXPECT_EQ(loaded, 0);
    // Skipped under AddressSanitizer, where freed memory stays resident.
    if (peakResidentBytesTellUse)
        EXPECT_LT(peakResidentBytes() - peakBefore, hostileRepliesPeakGrowth);
}

TEST_F(MapTiles, AStaleTileIsAskedForOnlyIfItChangedAndKeptWhileTheServerIsAway)
{
    using Reply = fixture::LocalHttpServer::Reply;
    // Raw delivery sends these bytes as the whole reply, so the HTTP header fields are exactly
    // what the test wrote.
    const auto raw = [](const QByteArray &reply) {
        return Reply{.body = reply, .delivery = fixture::LocalHttpServer::Delivery::raw};
    };
    const QByteArray png = fixture::pngOf(4, 4, false);
    // A 200 reply with this case's fields and a valid 4 × 4 PNG body.
    const auto tile = [&](const QByteArray &fields) {
        return raw("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(png.size()) + "\r\n" +
                   fields + "\r\n\r\n" + png);
    };
    const QByteArray expired = "Expires: Thu, 01 Jan 1970 00:00:00 GMT";
    // A 304 that is already expired, so the tile stays stale and is checked again on the next
    // load.
    const Reply unchanged = raw("HTTP/1.1 304 Not Modified\r\n" + expired + "\r\n\r\n");
    const auto httpDate = [](const QDateTime &date) {
        return QLocale::c().toString(date, u"ddd, dd MMM yyyy HH:mm:ss 'GMT'").toLatin1();
    };
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const struct {
        QByteArray fields;
        // The field of the second request; none when the cache answers.
        const char *askedWith;
        QByteArray value;
    } cases[] = {
        {"Cache-Control: public, max-age=86400", nullptr, {}},
        // Unchanged for ten days: fresh for one.
        {"Last-Modified: " + httpDate(now.addDays(-10)) + "\r\nDate: " + httpDate(now),
         nullptr,
         {}},
        {expired + "\r\nETag: \"v1\"", "if-none-match", "\"v1\""},
        {"Cache-Control: no-cache\r\nETag: \"v2\"", "if-none-match", "\"v2\""},
        {expired + "\r\nLast-Modified: Tue, 01 Jan 2019 00:00:00 GMT", "if-modified-since",
         "Tue, 01 Jan 2019 00:00:00 GMT"},
        // Not kept: asked for whole again.
        {"Cache-Control: no-store\r\nETag: \"v3\"", "if-none-match", {}},
    };
    fixture::LocalHttpServer origin;
    // Per case: load once, then load again with a second loader and count whether the server was
    // asked.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].fields.toStdString());
        const QUrl url = origin.url(QString("/tile/%1.png").arg(i));
        origin.setReply(url.path(), tile(cases[i].fields));
        EXPECT_FALSE(loadTile(url).isNull());
        const qsizetype asked = origin.requests().size();
        // An empty value means the cache kept no validator, so the whole tile is served again;
        // otherwise a 304.
        origin.setReply(url.path(), cases[i].value.isEmpty() ? tile(cases[i].fields) : unchanged);
        EXPECT_FALSE(loadTile(url).isNull());
        // Cases with askedWith add exactly one request; fresh ones add none.
        EXPECT_EQ(origin.requests().size(), asked + (cases[i].askedWith ? 1 : 0));
        if (cases[i].askedWith)
            EXPECT_EQ(origin.requests().last().headers.value(cases[i].askedWith), cases[i].value);
    }

    // A stale tile stays while no answer comes, and goes once it is refused.
    const struct {
        Reply reply;
        bool shown;
    } steps[] = {{raw(""), false}, {unchanged, true}, {{.status = 404}, false}, {unchanged, false}};
    // Runs on /tile/2.png, the expired case with ETag "v1", whose cached copy is stale.
    for (const auto &step : steps) {
        origin.setReply("/tile/2.png", step.reply);
        // An empty reply fails the load but keeps the copy, since the next 304 still yields an
        // image; after a 404, a 304 yields none.
        EXPECT_EQ(!loadTile(origin.url("/tile/2.png")).isNull(), step.shown) << step.reply.status;
    }
}

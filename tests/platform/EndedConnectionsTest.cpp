#include "common/TestSupport.h"
#include "fixtures/http/LocalHttpServer.h"
#include "fixtures/http/RecordingProxy.h"
#include "platform/net/BoundedNetworkAccessManager.h"
#include "platform/net/HttpClient.h"

#include <QNetworkReply>
#include <QSslConfiguration>
#include <gtest/gtest.h>

#include <mutex>

using namespace corvane;
using namespace corvane::fixture;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// How a burst of GETs through one client went.
struct Burst {
    int whole = 0;
    QStringList failures;
    std::chrono::milliseconds took{0};
    int connections = 0;
    // Requests the server answered.
    qsizetype served = 0;
};

// `count` GETs at once at an HTTP/2 server that holds each reply `held` and
// ends each connection after `requestsPerConnection` requests (never when 0).
Burst sendBurst(int count, int requestsPerConnection, std::chrono::milliseconds held)
{
    const QByteArray tile(2000, 't');
    LocalHttpServer server(0, LocalHttpServer::Transport::http2);
    server.setRequestsPerConnection(requestsPerConnection);
    server.setReply("/tile", {.body = tile, .delay = held});
    auto client = HttpClient::makeNetworkClient();
    std::mutex mutex;
    Burst burst;
    int done = 0;
    std::vector<std::shared_ptr<HttpRequest>> requests;
    const Clock::time_point started = Clock::now();
    for (int i = 0; i < count; ++i)
        requests.push_back(
            client->get({server.url(QString("/tile?%1").arg(i)), {}, {30s, 60s, 1 << 20}},
                        [&](const HttpResponse &response) {
                            std::lock_guard lock(mutex);
                            if (response.body == tile)
                                ++burst.whole;
                            else if (!burst.failures.contains(response.errorText))
                                burst.failures.append(response.errorText);
                            if (++done == count)
                                burst.took = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    Clock::now() - started);
                        }));
    EXPECT_TRUE(test::waitUntil(
        [&] {
            std::lock_guard lock(mutex);
            return done == count;
        },
        120s));
    requests.clear();
    client.reset();
    burst.connections = server.connectionCount();
    burst.served = server.requests().size();
    return burst;
}

} // namespace

// A server that ends its connections after so many requests (a GOAWAY naming
// the last stream it answers) neither narrows the rest of a burst nor loses
// any of it: the requests it left unanswered go again on the next
// connection, at full width, as fast as at a server that never ends one.
TEST(EndedConnections, ABurstGoesOnAtFullWidthAcrossGoaways)
{
    const TrustedLocalServers trusted;
    const struct {
        const char *name;
        int count;
        int requestsPerConnection;
        std::chrono::milliseconds held;
    } cases[] = {
        {"40 GETs across one GOAWAY", 40, 30, 0ms},
        {"1,000 GETs, a GOAWAY every 100, replies held 20 ms", 1000, 100, 20ms},
        {"1,000 GETs, a GOAWAY every 10, replies held 20 ms", 1000, 10, 20ms},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Burst baseline = sendBurst(c.count, 0, c.held);
        ASSERT_EQ(baseline.whole, c.count);
        const Burst burst = sendBurst(c.count, c.requestsPerConnection, c.held);
        EXPECT_EQ(burst.whole, c.count) << burst.failures.join(" | ").toStdString();
        // Each reached the server once: what a GOAWAY refused never had.
        EXPECT_EQ(burst.served, c.count);
        const int forced = (c.count + c.requestsPerConnection - 1) / c.requestsPerConnection;
        EXPECT_LE(burst.connections, forced + 1);
        // Within twice the burst on one connection, and a while for each
        // connection the GOAWAYs force: a TLS handshake and a round of
        // refusals, a few milliseconds alone, many times that on a loaded
        // machine, where the held replies of the burst on one connection
        // take no longer. The 1,000 narrowed to a stream at a time take 20 s.
        const auto perConnection = 100ms;
        EXPECT_LE(burst.took, 2 * baseline.took + forced * perConnection + 1s)
            << burst.took.count() << " ms against " << baseline.took.count() << " ms";
    }
}

// A server that ends every connection answering none of its requests is not
// sent them again without end, nor until their deadline: each request goes
// a hundred times or so, then fails.
TEST(EndedConnections, AServerThatAnswersNothingIsGivenUpOnLongBeforeTheDeadline)
{
    const TrustedLocalServers trusted;
    LocalHttpServer server(0, LocalHttpServer::Transport::http2);
    // The first reply shows the server speaks HTTP/2; then it answers none.
    server.setRequestsInAll(1);
    server.setReply("/tile", {.body = "tile"});
    auto client = HttpClient::makeNetworkClient();
    std::mutex mutex;
    std::vector<HttpResponse> responses;
    std::vector<std::shared_ptr<HttpRequest>> requests;
    const Clock::time_point started = Clock::now();
    for (int i = 0; i < 3; ++i)
        requests.push_back(client->get({server.url("/tile"), {}, {60s, 60s, 1024}},
                                       [&](const HttpResponse &response) {
                                           std::lock_guard lock(mutex);
                                           responses.push_back(response);
                                       }));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            std::lock_guard lock(mutex);
            return responses.size() == 3;
        },
        60s));
    EXPECT_LT(Clock::now() - started, 30s);
    int answered = 0;
    for (const HttpResponse &response : responses) {
        if (response.body == "tile")
            ++answered;
        else
            EXPECT_EQ(response.errorText.toStdString(), "The connection was lost.");
    }
    EXPECT_EQ(answered, 1);
    // The two left unanswered each go at most a hundred times and once more,
    // mostly on the same connections.
    EXPECT_LE(server.connectionCount(), 1 + 2 * 101);
    requests.clear();
    client.reset();
}

// Through a proxy, the transfer that opened a tunnel, and whose request the
// server's GOAWAY left unanswered there, goes again through a tunnel of its
// own: it is neither failed nor told the proxy's reply to CONNECT for the
// server's.
TEST(EndedConnections, ThroughAProxyARequestLeftUnansweredGoesAgainAndGetsTheServersReply)
{
    const TrustedLocalServers trusted;
    RecordingProxy proxy;
    const ProxyVariables variables({}, proxy.address());
    LocalHttpServer server(0, LocalHttpServer::Transport::http2);
    // The first reply shows the server speaks HTTP/2; the next two
    // connections answer nothing, the later ones everything.
    server.setRequestsInAll(1);
    server.setReply("/tile", {.status = 203, .body = "tile"});
    auto client = HttpClient::makeNetworkClient();
    std::mutex mutex;
    std::vector<HttpResponse> responses;
    std::vector<std::shared_ptr<HttpRequest>> requests;
    for (int i = 0; i < 3; ++i)
        requests.push_back(client->get({server.url("/tile"), {}, {60s, 60s, 1024}},
                                       [&](const HttpResponse &response) {
                                           std::lock_guard lock(mutex);
                                           responses.push_back(response);
                                       }));
    ASSERT_TRUE(test::waitUntil([&] { return server.connectionCount() >= 3; }, 30s));
    server.setRequestsInAll(-1);
    ASSERT_TRUE(test::waitUntil(
        [&] {
            std::lock_guard lock(mutex);
            return responses.size() == 3;
        },
        60s));
    for (const HttpResponse &response : responses) {
        EXPECT_EQ(response.errorText.toStdString(), "");
        EXPECT_EQ(response.status, 203);
        EXPECT_EQ(response.body, "tile");
    }
    requests.clear();
    client.reset();
}

// Requests with a body that a GOAWAY left unanswered go again as libcurl
// sends them, body and all: each arrives once, and none waits for ever.
TEST(EndedConnections, PostsLeftUnansweredArriveOnceWithTheirBodies)
{
    const TrustedLocalServers trusted;
    LocalHttpServer server(0, LocalHttpServer::Transport::http2);
    // The slow reply keeps the connection at its second request, which
    // ends it: the posts sent beside it go unanswered there.
    server.setRequestsPerConnection(2);
    server.setReply("/fast", {.body = "fast"});
    server.setReply("/slow", {.body = "slow", .delay = 300ms});
    server.setReply("/in", {.body = "taken"});
    BoundedNetworkAccessManager manager;
    const std::unique_ptr<QNetworkReply> fast(manager.get(QNetworkRequest(server.url("/fast"))));
    const std::unique_ptr<QNetworkReply> slow(manager.get(QNetworkRequest(server.url("/slow"))));
    ASSERT_TRUE(test::waitUntil([&] { return fast->isFinished(); }));
    std::vector<std::unique_ptr<QNetworkReply>> posts;
    for (int i = 0; i < 3; ++i) {
        QNetworkRequest request(server.url(QString("/in?%1").arg(i)));
        // A stall fails it long before the wait below ends.
        request.setTransferTimeout(20000);
        posts.emplace_back(manager.post(request, "report " + QByteArray::number(i)));
    }
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return slow->isFinished() && std::all_of(posts.begin(), posts.end(),
                                                     [](auto &post) { return post->isFinished(); });
        },
        60s));
    QStringList bodies;
    for (const LocalHttpServer::Request &request : server.requests())
        if (request.path == "/in")
            bodies.append(QString::fromLatin1(request.body));
    bodies.sort();
    EXPECT_EQ(bodies.join(", ").toStdString(), "report 0, report 1, report 2");
    for (const auto &post : posts) {
        EXPECT_EQ(post->error(), QNetworkReply::NoError) << post->errorString().toStdString();
        EXPECT_EQ(post->readAll(), "taken");
    }
    // The slow reply's connection was ended: the posts went on another.
    EXPECT_GE(server.connectionCount(), 2);
}

// A GOAWAY that leaves nothing unanswered, while the answers it names run
// long: a request made after it goes on the next connection within a
// while, rather than wait for one of them to end.
TEST(EndedConnections, ARequestAfterAGoawayDoesNotWaitForTheLongAnswersStillRunning)
{
    const TrustedLocalServers trusted;
    LocalHttpServer server(0, LocalHttpServer::Transport::http2);
    server.setRequestsPerConnection(3);
    server.setReply("/fast", {.body = "fast"});
    server.setReply("/slow", {.body = "slow", .delay = 20s});
    BoundedNetworkAccessManager manager;
    const std::unique_ptr<QNetworkReply> first(manager.get(QNetworkRequest(server.url("/fast"))));
    std::vector<std::unique_ptr<QNetworkReply>> slow;
    for (int i = 0; i < 2; ++i)
        slow.emplace_back(manager.get(QNetworkRequest(server.url(QString("/slow?%1").arg(i)))));
    ASSERT_TRUE(
        test::waitUntil([&] { return first->isFinished() && server.requests().size() == 3; }));
    // The GOAWAY the third request brought has come.
    test::pumpFor(300ms);
    const std::unique_ptr<QNetworkReply> next(
        manager.get(QNetworkRequest(server.url("/fast?next"))));
    ASSERT_TRUE(test::waitUntil([&] { return next->isFinished(); }, 30s));
    EXPECT_EQ(next->readAll(), "fast");
    EXPECT_FALSE(slow[0]->isFinished() || slow[1]->isFinished());
    EXPECT_EQ(server.connectionCount(), 2);
}

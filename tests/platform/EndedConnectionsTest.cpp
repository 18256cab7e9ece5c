#include "common/TestSupport.h"
#include "fixtures/http/LocalHttpServer.h"
#include "fixtures/http/RecordingProxy.h"
#include "platform/net/BoundedNetworkAccessManager.h"
#include "platform/net/HttpClient.h"

#include <QNetworkReply>
#include <QSslConfiguration>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

using namespace corvane;
using namespace corvane::fixture;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

struct Answers {
    std::vector<HttpResponse> responses;
    std::chrono::milliseconds took{0}; // until the last came
};

// Every GET at once, through `client` or one of their own, until each is
// answered; `meanwhile` runs as they are waited for.
Answers getAll(const QList<QUrl> &urls, const std::function<void()> &meanwhile = {},
               std::shared_ptr<HttpClient> client = {})
{
    std::mutex mutex;
    Answers answers;
    if (!client)
        client = HttpClient::makeNetworkClient();
    std::vector<std::shared_ptr<HttpRequest>> requests;
    const Clock::time_point started = Clock::now();
    for (const QUrl &url : urls)
        requests.push_back(
            client->get({url, {}, {60s, 60s, 1 << 20}}, [&](const HttpResponse &response) {
                std::lock_guard lock(mutex);
                answers.responses.push_back(response);
            }));
    EXPECT_TRUE(test::waitUntil(
        [&] {
            if (meanwhile)
                meanwhile();
            std::lock_guard lock(mutex);
            return answers.responses.size() == std::size_t(urls.size());
        },
        120s));
    answers.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    return answers;
}

// How a burst of GETs went.
struct Burst {
    int whole = 0;
    QStringList failures;
    std::chrono::milliseconds took{0};
    int connections = 0;
    qsizetype served = 0; // requests the server answered
};

// Counts the answers that brought `body` whole, and tells the failures.
void tally(Burst &burst, const Answers &answers, const QByteArray &body)
{
    for (const HttpResponse &response : answers.responses) {
        if (response.body == body)
            ++burst.whole;
        else if (!burst.failures.contains(response.errorText))
            burst.failures.append(response.errorText);
    }
}

// `count` GETs at once at an HTTP/2 server that holds each reply `held` and
// ends each connection after `requestsPerConnection` requests (never when 0).
Burst sendBurst(int count, int requestsPerConnection, std::chrono::milliseconds held)
{
    const QByteArray tile(2000, 't');
    LocalHttpServer server(0, LocalHttpServer::Transport::http2);
    server.setRequestsPerConnection(requestsPerConnection);
    server.setReply("/tile", {.body = tile, .delay = held});
    QList<QUrl> urls;
    for (int i = 0; i < count; ++i)
        urls.append(server.url(QString("/tile?%1").arg(i)));
    const Answers answers = getAll(urls);
    Burst burst{.took = answers.took,
                .connections = server.connectionCount(),
                .served = server.requests().size()};
    tally(burst, answers, tile);
    return burst;
}

// An HTTP/2 server whose connections end after `requestsPerConnection`
// requests, answering "/fast" at once and "/slow" after `slowFor`, and a
// manager asking it.
struct FastAndSlow {
    const TrustedLocalServers trusted;
    LocalHttpServer server{0, LocalHttpServer::Transport::http2};
    BoundedNetworkAccessManager manager;

    FastAndSlow(int requestsPerConnection, std::chrono::milliseconds slowFor)
    {
        server.setRequestsPerConnection(requestsPerConnection);
        server.setReply("/fast", {.body = "fast"});
        server.setReply("/slow", {.body = "slow", .delay = slowFor});
    }
    std::unique_ptr<QNetworkReply> get(const QString &path)
    {
        return std::unique_ptr<QNetworkReply>(manager.get(QNetworkRequest(server.url(path))));
    }
};

} // namespace

// GOAWAYs neither narrow the rest of a burst nor lose any of it: what they
// left unanswered goes again on the next connection, at full width.
TEST(EndedConnections, ABurstGoesOnAtFullWidthAcrossGoaways)
{
    const TrustedLocalServers trusted;
    const struct {
        const char *name;
        int count;
        int requestsPerConnection;
        std::chrono::milliseconds held;
    } cases[] = {
        {"40 GETs across one GOAWAY, replies held 1 s", 40, 30, 1000ms},
        {"1,000 GETs, a GOAWAY every 100, replies held 100 ms", 1000, 100, 100ms},
        {"1,000 GETs, a GOAWAY every 10, replies held 100 ms", 1000, 10, 100ms},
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
        // At full width the held replies wait together, and each forced
        // connection adds a TLS handshake and a round of refusals, slow on a
        // loaded machine. Narrowed to a stream at a time, what the first
        // GOAWAY left waits reply after reply, however fast the machine: 10 s,
        // 90 s and 99 s here.
        const auto narrowed = (c.count - c.requestsPerConnection) * c.held;
        EXPECT_LT(burst.took, narrowed / 2)
            << burst.took.count() << " ms against " << baseline.took.count() << " ms";
    }
}

// Requests left unanswered go again on new connections (through a proxy on
// tunnels of their own, reading the server's reply and not the proxy's answer
// to CONNECT), but each a hundred times or so at most, long before its deadline.
TEST(EndedConnections, RequestsLeftUnansweredGoAgainButNotWithoutEnd)
{
    const TrustedLocalServers trusted;
    const struct {
        const char *name;
        bool proxied;
        // Connections made before the server answers again; never when 0.
        int answersAgainAfter;
        int answered;
    } cases[] = {
        {"a server that answers nothing more", false, 0, 1},
        {"through a proxy, a server that answers again", true, 3, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingProxy proxy;
        const ProxyVariables variables({}, c.proxied ? proxy.address() : QByteArray());
        LocalHttpServer server(0, LocalHttpServer::Transport::http2);
        server.setRequestsInAll(1);
        server.setReply("/tile", {.status = 203, .body = "tile"});
        const Answers answers = getAll(QList<QUrl>(3, server.url("/tile")), [&] {
            if (c.answersAgainAfter > 0 && server.connectionCount() >= c.answersAgainAfter)
                server.setRequestsInAll(-1);
        });
        EXPECT_LT(answers.took, 30s);
        int answered = 0;
        for (const HttpResponse &response : answers.responses) {
            if (response.status == 203 && response.body == "tile")
                ++answered;
            else
                EXPECT_EQ(response.errorText.toStdString(), "The connection was lost.");
        }
        EXPECT_EQ(answered, c.answered);
        // Two left unanswered, each going at most 101 times.
        EXPECT_LE(server.connectionCount(), 1 + 2 * 101);
    }
}

// Requests with a body that a GOAWAY left unanswered go again, body and all.
TEST(EndedConnections, PostsLeftUnansweredArriveOnceWithTheirBodies)
{
    // The slow reply keeps the connection at its second request, which
    // ends it: the posts sent beside it go unanswered there.
    FastAndSlow world(2, 300ms);
    LocalHttpServer &server = world.server;
    server.setReply("/in", {.body = "taken"});
    const auto fast = world.get("/fast");
    const auto slow = world.get("/slow");
    ASSERT_TRUE(test::waitUntil([&] { return fast->isFinished(); }));
    std::vector<std::unique_ptr<QNetworkReply>> posts;
    for (int i = 0; i < 3; ++i) {
        QNetworkRequest request(server.url(QString("/in?%1").arg(i)));
        // A stall fails it long before the wait below ends.
        request.setTransferTimeout(20000);
        posts.emplace_back(world.manager.post(request, "report " + QByteArray::number(i)));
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

// A request made after a GOAWAY whose answers run long goes on the next
// connection rather than wait for one of them to end.
TEST(EndedConnections, ARequestAfterAGoawayDoesNotWaitForTheLongAnswersStillRunning)
{
    FastAndSlow world(3, 20s);
    const LocalHttpServer &server = world.server;
    const auto first = world.get("/fast");
    std::vector<std::unique_ptr<QNetworkReply>> slow;
    for (int i = 0; i < 2; ++i)
        slow.push_back(world.get(QString("/slow?%1").arg(i)));
    ASSERT_TRUE(
        test::waitUntil([&] { return first->isFinished() && server.requests().size() == 3; }));
    // The GOAWAY the third request brought has come.
    test::pumpFor(300ms);
    const auto next = world.get("/fast?next");
    ASSERT_TRUE(test::waitUntil([&] { return next->isFinished(); }, 30s));
    EXPECT_EQ(next->readAll(), "fast");
    EXPECT_FALSE(slow[0]->isFinished() || slow[1]->isFinished());
    EXPECT_EQ(server.connectionCount(), 2);
}

// A stream that a GOAWAY refused never reached the server, and goes again on
// a new connection, whatever was known of the server: the first stream of a
// reloading server's first connection, or a stream that crossed the GOAWAY of
// a connection the server found idle. A server that refuses every first
// stream is given a few connections, and the failure says what happened.
TEST(EndedConnections, RefusedStreamsGoAgainOnAFewNewConnections)
{
    const TrustedLocalServers trusted;
    enum class Refuses { firstOfTheFirstConnection, afterIdle, firstOfEveryConnection };
    const struct {
        const char *name;
        Refuses refuses;
        int count;
    } cases[] = {
        {"a reloading server, one GET", Refuses::firstOfTheFirstConnection, 1},
        {"a reloading server, 50 GETs at once", Refuses::firstOfTheFirstConnection, 50},
        {"a connection found idle, one GET", Refuses::afterIdle, 1},
        {"a connection found idle, 50 GETs at once", Refuses::afterIdle, 50},
        {"every first stream refused, one GET", Refuses::firstOfEveryConnection, 1},
        {"every first stream refused, 50 GETs at once", Refuses::firstOfEveryConnection, 50},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LocalHttpServer server(0, LocalHttpServer::Transport::http2);
        server.setReply("/tile", {.body = "tile"});
        const auto client = HttpClient::makeNetworkClient();
        int warmUp = 0;
        if (c.refuses == Refuses::afterIdle) {
            // Answered, then nothing in flight: the connection is kept.
            warmUp = 1;
            const Answers first = getAll({server.url("/tile?first")}, {}, client);
            ASSERT_EQ(first.responses.at(0).body, "tile");
            server.endOpenConnectionsAtTheirNextStream();
        } else {
            server.setFirstStreamsRefused(c.refuses == Refuses::firstOfEveryConnection ? -1 : 1);
        }
        QList<QUrl> urls;
        for (int i = 0; i < c.count; ++i)
            urls.append(server.url(QString("/tile?%1").arg(i)));
        const Answers answers = getAll(urls, {}, client);
        EXPECT_LT(answers.took, 30s);
        Burst burst;
        tally(burst, answers, "tile");
        if (c.refuses == Refuses::firstOfEveryConnection) {
            EXPECT_EQ(burst.whole, 0);
            EXPECT_EQ(burst.failures.join(" | ").toStdString(),
                      "The server closed the connection without a reply.");
            EXPECT_LE(server.connectionCount(), 3);
        } else {
            EXPECT_EQ(burst.whole, c.count) << burst.failures.join(" | ").toStdString();
            // Each arrived once, the refused ones on the next connection.
            EXPECT_EQ(server.requests().size(), warmUp + c.count);
            EXPECT_EQ(server.connectionCount(), 2);
        }
    }
}

// What was learned of a server is kept while it has nothing in flight: after
// a pause, a burst goes on the connection kept, at once, rather than behind
// one request that finds the protocol out again; and that connection's wait
// for a stream to free counts from the burst, not from the pause.
TEST(EndedConnections, ABurstAfterAPauseGoesAtOnceOnTheConnectionKept)
{
    const struct {
        const char *name;
        QString path;
        int count;
        // Whether each is answered before the test ends.
        bool answered;
    } cases[] = {
        {"replies held long: every request reaches the server at once", "/slow", 50, false},
        {"wider than a connection: the rest wait for streams to free", "/soon", 150, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FastAndSlow world(0, 20s);
        LocalHttpServer &server = world.server;
        // Answered once the whole width has gone, well within the full wait.
        server.setReply("/soon", {.body = "soon", .delay = 100ms});
        const auto first = world.get("/fast");
        ASSERT_TRUE(test::waitUntil([&] { return first->isFinished(); }));
        // Longer than a full connection is waited for.
        test::pumpFor(1100ms);
        std::vector<std::unique_ptr<QNetworkReply>> burst;
        for (int i = 0; i < c.count; ++i)
            burst.push_back(world.get(QString("%1?%2").arg(c.path).arg(i)));
        // Long before the first of them could be answered.
        EXPECT_TRUE(test::waitUntil([&] { return server.requests().size() == 1 + c.count; }, 15s))
            << server.requests().size();
        if (c.answered) {
            ASSERT_TRUE(test::waitUntil([&] {
                return std::all_of(burst.begin(), burst.end(),
                                   [](auto &reply) { return reply->isFinished(); });
            }));
            for (const auto &reply : burst)
                EXPECT_EQ(reply->readAll(), "soon") << reply->errorString().toStdString();
        }
        EXPECT_EQ(server.connectionCount(), 1);
    }
}

// A post that a GOAWAY refused is not sent again from here, as whether the
// server saw it is not known, and its failure says what happened: a GOAWAY
// is no breach of the protocol.
TEST(EndedConnections, APostRefusedByAGoawaySaysWhatHappened)
{
    FastAndSlow world(0, 1s);
    world.server.setReply("/in", {.body = "taken"});
    world.server.setFirstStreamsRefused(1);
    QNetworkRequest request(world.server.url("/in"));
    // A stall fails it long before the wait below ends.
    request.setTransferTimeout(20000);
    const std::unique_ptr<QNetworkReply> post(world.manager.post(request, "report"));
    ASSERT_TRUE(test::waitUntil([&] { return post->isFinished(); }, 60s));
    EXPECT_EQ(post->error(), QNetworkReply::RemoteHostClosedError);
    EXPECT_EQ(post->errorString().toStdString(),
              "The server closed the connection without a reply.");
    EXPECT_EQ(world.server.requests().size(), 0);
}

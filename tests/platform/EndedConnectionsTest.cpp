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

// Every GET at once, through a client of its own, until each is answered;
// `meanwhile` runs as they are waited for.
Answers getAll(const QList<QUrl> &urls, const std::function<void()> &meanwhile = {})
{
    std::mutex mutex;
    Answers answers;
    auto client = HttpClient::makeNetworkClient();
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
    for (const HttpResponse &response : answers.responses) {
        if (response.body == tile)
            ++burst.whole;
        else if (!burst.failures.contains(response.errorText))
            burst.failures.append(response.errorText);
    }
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

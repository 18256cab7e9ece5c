/*
 * Tests HttpClient, with BoundedNetworkAccessManager, BoundedReply and EnvironmentProxy, against
 * local servers and proxies from the fixtures. They cover statuses, failures, cancelling, size
 * caps, body files, framing, redirects, connection sharing, HTTP/2, proxies, compression,
 * deadlines and timers. Requests go through HttpClientTest::get, which hands each one a
 * Completions slot, so the index it returns both names the request and finds its responses.
 * Completions records every call a completion gets, so tests can check that each request completed
 * exactly once. ThreadGate stops the client's own thread inside a completion, so a test can act
 * while the client cannot send anything.
 */
#include "common/TestSupport.h"
#include "fixtures/http/HostileReplies.h"
#include "fixtures/http/LocalHttpServer.h"
#include "fixtures/http/RecordingProxy.h"
#include "platform/net/BoundedNetworkAccessManager.h"
#include "platform/net/BoundedReply.h"
#include "platform/net/EnvironmentProxy.h"
#include "platform/net/HttpClient.h"

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace corvane;
using namespace corvane::fixture;
using namespace std::chrono_literals;

namespace {

// Every completion of the requests a test sends, one slot per request.
class Completions {
public:
    // The slot is reserved under the lock before the request exists, so its index is fixed when
    // get() returns it and matches that request. The object must outlive every completion it hands
    // out, since each one captures this.
    HttpClient::Completion slot()
    {
        std::lock_guard lock(m_mutex);
        const std::size_t index = m_calls.size();
        m_calls.emplace_back();
        return [this, index](const HttpResponse &response) {
            std::lock_guard lock(m_mutex);
            // Every call is appended rather than replacing the last, so count() can show a second
            // completion for one request.
            m_calls[index].push_back(response);
        };
    }
    // Waits until the request's completion ran; its only response.
    HttpResponse wait(std::size_t index)
    {
        // If waitUntil gives up, the failure is recorded here, and the empty response below lets
        // the test go on.
        EXPECT_TRUE(test::waitUntil([&] { return count(index) > 0; }));
        std::lock_guard lock(m_mutex);
        // The first response is returned, and count() is what tells whether there were more.
        return m_calls[index].empty() ? HttpResponse{} : m_calls[index].front();
    }
    std::size_t count(std::size_t index) const
    {
        std::lock_guard lock(m_mutex);
        return m_calls[index].size();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::vector<HttpResponse>> m_calls;
};

// A completion that holds the client's thread until the gate opens (at the
// latest when the gate goes).
class ThreadGate {
public:
    // Opening on destruction releases a client thread that is still held, so leaving a scope can
    // never leave that thread blocked.
    ~ThreadGate() { open(); }

    HttpClient::Completion completion()
    {
        // The completion keeps its own share of the state, so it stays valid after the gate is
        // destroyed.
        return [state = m_state](const HttpResponse &) {
            std::unique_lock lock(state->mutex);
            // It announces the hold before it blocks, so waitUntilHolding returns only once the
            // client's thread is stuck here.
            state->holding = true;
            state->changed.notify_all();
            // The client's thread sleeps here until open() sets open, which also covers being
            // woken for no reason.
            state->changed.wait(lock, [&] { return state->open; });
        };
    }
    // Whether the completion holds the thread; the timeout only catches a stall.
    bool waitUntilHolding()
    {
        std::unique_lock lock(m_state->mutex);
        // This returns false only if the completion never ran within 30 seconds.
        return m_state->changed.wait_for(lock, 30s, [&] { return m_state->holding; });
    }
    void open()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->open = true;
        m_state->changed.notify_all();
    }

private:
    // Shared with the completion, which may still be waking when the gate goes.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool holding = false;
        bool open = false;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

class HttpClientTest : public ::testing::Test {
protected:
    // The index is the request's place in m_requests. It matches the slot's place in m_completions
    // only while both lists grow together, which every test that calls m_client->get with
    // m_completions.slot() keeps up. The default limits are a 30 s timeout, a 60 s deadline and a
    // 1 MiB (1 << 20 bytes) cap.
    std::size_t get(const QUrl &url, const HttpClient::Headers &headers = {},
                    const TransferLimits &limits = {30s, 60s, 1 << 20})
    {
        const std::size_t index = m_requests.size();
        m_requests.push_back(m_client->get({url, headers, limits}, m_completions.slot()));
        return index;
    }

    // The tests' servers are reached directly, whatever the environment says.
    ProxyVariables m_direct;
    LocalHttpServer m_server;
    Completions m_completions;
    std::shared_ptr<HttpClient> m_client = HttpClient::makeNetworkClient();
    // The request handles are kept so that tests can cancel them later by index.
    std::vector<std::shared_ptr<HttpRequest>> m_requests;
};

} // namespace

// Statuses from 200 to 500 must come back with their bodies byte for byte and an empty errorText,
// so callers can tell a server's refusal from a failed transfer.
TEST_F(HttpClientTest, ErrorStatusesKeepTheirBodyAndReportNoFailure)
{
    const struct {
        int status;
        QByteArray body;
    } cases[] = {{200, "{\"ok\":true}"},
                 {401, "{\"errors\":[\"OAuth error\"]}"},
                 {404, ""},
                 {429, "Rate Limit Exceeded"},
                 {500, "oops"}};
    for (const auto &c : cases) {
        const QString path = QString("/status/%1").arg(c.status);
        // Each status gets its own path, and the server answers it with that status and body.
        m_server.setReply(path, {c.status, c.body});
        const HttpResponse response =
            m_completions.wait(get(m_server.url(path), {{"Accept-Version", "v1"}}));
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body) << c.status;
        EXPECT_EQ(response.errorText, "") << c.status;
    }
    for (const auto &request : m_server.requests()) {
        // Header names are looked up in lower case, whatever case the client sent them in.
        EXPECT_EQ(request.headers.value("accept-version"), "v1");
        EXPECT_TRUE(request.headers.value("user-agent").startsWith("Corvane/"));
        // Every coding the transport inflates.
        for (const char *coding : {"gzip", "deflate", "br", "zstd"})
            EXPECT_TRUE(request.headers.value("accept-encoding").contains(coding)) << coding;
    }
    // There is one request per case, so nothing was retried or sent twice.
    EXPECT_EQ(m_server.requests().size(), std::size(cases));
}

// A failed transfer leaves both status and body empty, and errorText names the cause. The cases
// cover schemes the client will not fetch, a port nobody listens on, and a reply slower than its
// 300 ms timeout.
TEST_F(HttpClientTest, TransfersThatFailHaveNoBodyButAReason)
{
    const QTemporaryDir scratch;
    const QString local = scratch.filePath("local.txt");
    ASSERT_TRUE(test::writeFile(local, "private"));
    QUrl closedPort;
    {
        // The server is destroyed at the end of the block, so its port is closed by the time it is
        // dialled.
        LocalHttpServer gone;
        closedPort = gone.url("/x");
    }
    m_server.setReply("/slow", {.held = true});
    const struct {
        QUrl url;
        std::chrono::milliseconds timeout;
        QString reason;
    } cases[] = {{QUrl::fromLocalFile(local), 30s, "unsupported URL"},
                 {QUrl("data:text/plain,private"), 30s, "unsupported URL"},
                 {QUrl("qrc:/icons/statusIcon.svg"), 30s, "unsupported URL"},
                 {closedPort, 30s, "Connection refused"},
                 {m_server.url("/slow"), 300ms, "The request timed out"}};
    for (const auto &c : cases) {
        // Each case passes its own timeout, a 60 s deadline and a 1024-byte cap.
        const HttpResponse response = m_completions.wait(get(c.url, {}, {c.timeout, 60s, 1024}));
        EXPECT_EQ(response.status, std::nullopt) << c.url.toString().toStdString();
        EXPECT_EQ(response.body, std::nullopt) << c.url.toString().toStdString();
        EXPECT_TRUE(response.errorText.contains(c.reason, Qt::CaseInsensitive))
            << c.url.toString().toStdString() << ": " << response.errorText.toStdString();
    }
    // The file, data and qrc URLs never reached the server, and the closed port has no server, so
    // only "/slow" was requested.
    EXPECT_EQ(m_server.requestedPaths(), QStringList{"/slow"});
}

TEST_F(HttpClientTest, CancelledRequestsCompleteOnceAndLeaveTheServer)
{
    m_server.setReply("/held", {.held = true});
    m_server.setReply("/quick", {200, "done"});

    const std::size_t held = get(m_server.url("/held"));
    // The request is cancelled only once the server holds it, so the cancel meets a live transfer.
    ASSERT_TRUE(test::waitUntil([&] { return m_server.heldCount() == 1; }));
    m_requests[held]->cancel();
    EXPECT_EQ(m_completions.wait(held).errorText, "Operation canceled");
    // The server must see the held connection dropped, not just the client reporting it cancelled.
    EXPECT_TRUE(test::waitUntil([&] { return m_server.abandonedPaths() == QStringList{"/held"}; }));

    // Cancelled before it was sent: the client's thread is held in another
    // request's completion meanwhile, so it cannot send the request first.
    std::size_t early = 0;
    {
        ThreadGate gate;
        // This first request's completion runs gate.completion(), which holds the client's thread
        // until the gate opens. It is neither given a Completions slot nor stored in m_requests,
        // so the two index lists stay in step.
        const auto holder =
            m_client->get({m_server.url("/quick"), {}, {30s, 60s, 1 << 20}}, gate.completion());
        ASSERT_TRUE(gate.waitUntilHolding());
        early = get(m_server.url("/quick"));
        // The early request is cancelled while the client's thread is still held, so it has not
        // been sent.
        m_requests[early]->cancel();
    }
    EXPECT_EQ(m_completions.wait(early).errorText, "Operation canceled");
    EXPECT_EQ(m_completions.wait(early).body, std::nullopt);
    // The only "/quick" the server saw is the holder's, so the cancelled request never went out.
    EXPECT_EQ(m_server.requestedPaths().count("/quick"), 1);
    const std::size_t late = get(m_server.url("/quick"));
    EXPECT_EQ(m_completions.wait(late).body, "done");
    // Cancelling a request that has already completed must not complete it again, as the loop
    // below checks.
    m_requests[late]->cancel();

    // Destroying the client stops what is left, and still completes it.
    const std::size_t pending = get(m_server.url("/held"));
    ASSERT_TRUE(test::waitUntil([&] { return m_server.heldCount() == 1; }));
    // Destroying the client completes the held request at once: the count is already 1 on the next
    // line, before any event processing.
    m_client.reset();
    EXPECT_EQ(m_completions.count(pending), 1u);
    // Pumping gives any late or duplicate completion time to show up before the counts are
    // checked.
    test::pumpFor(100ms);
    for (std::size_t index : {held, early, late, pending})
        EXPECT_EQ(m_completions.count(index), 1u) << index;
}

// The cap is inclusive. A 4096-byte body passes with a cap of 4096, and 4097 is refused, both in
// memory and when written to a file.
TEST_F(HttpClientTest, ABodyOfExactlyTheCapIsTakenAndOneByteMoreRefused)
{
    constexpr qint64 cap = 4096;
    const QTemporaryDir scratch;
    const struct {
        qint64 size;
        bool toFile;
        bool taken;
    } cases[] = {
        {cap, false, true}, {cap + 1, false, false}, {cap, true, true}, {cap + 1, true, false}};
    int index = 0;
    for (const auto &c : cases) {
        // The trace encodes size and target as one number: for example 4097 to a file gives 40971.
        SCOPED_TRACE(c.size * 10 + c.toFile);
        const QString path = QString("/cap/%1").arg(index++);
        const QByteArray body(c.size, 'b');
        m_server.setReply(path, {200, body});
        // mid(5) drops "/cap/", so "/cap/2" writes to a file named "2" in the scratch folder.
        const QString file = c.toFile ? scratch.filePath(path.mid(5)) : QString();
        const std::size_t request = m_requests.size();
        m_requests.push_back(
            m_client->get({m_server.url(path), {}, {30s, 60s, cap}, file}, m_completions.slot()));
        const HttpResponse response = m_completions.wait(request);
        EXPECT_EQ(response.errorText, c.taken ? "" : "The reply is too large.");
        EXPECT_EQ(response.body.has_value(), c.taken);
        // A refused body may leave no file or an empty one, since a missing file is read here as
        // empty, but never a partial body.
        if (c.toFile)
            EXPECT_EQ(QFile::exists(file) ? test::readFile(file) : QByteArray(),
                      c.taken ? body : QByteArray());
        else if (c.taken)
            EXPECT_EQ(response.body, body);
    }
}

// With a body file given, only the 200 reply is written to it. Error pages leave no file, yet they
// still report their status, an empty body and no errorText.
TEST_F(HttpClientTest, OnlyASuccessfulReplyFillsTheBodyFile)
{
    const QTemporaryDir scratch;
    const struct {
        int status;
        bool kept;
    } cases[] = {{200, true}, {404, false}, {429, false}, {500, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        const QString path = QString("/photo/%1").arg(c.status);
        m_server.setReply(path, {c.status, "page " + QByteArray::number(c.status)});
        const QString file = scratch.filePath(QString("%1.jpg").arg(c.status));
        const std::size_t request = m_requests.size();
        m_requests.push_back(m_client->get({m_server.url(path), {}, {30s, 60s, 1 << 20}, file},
                                           m_completions.slot()));
        const HttpResponse response = m_completions.wait(request);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.errorText, "");
        // The body is an empty array rather than absent, because it went, or would have gone, to
        // the file.
        EXPECT_EQ(response.body, QByteArray());
        EXPECT_EQ(QFile::exists(file), c.kept);
        if (c.kept)
            EXPECT_EQ(test::readFile(file), "page 200");
        // Nothing else is left beside it either.
        EXPECT_EQ(QDir(scratch.path()).entryList(QDir::Files).size(), c.kept ? 1 : 0);
        // Removing the kept file lets the next case's file count start from zero.
        if (c.kept)
            QFile::remove(file);
    }

    // The recording client keeps the same rule.
    RecordingHttpClient recording;
    const QString file = scratch.filePath("recorded.jpg");
    // The 404 runs first, so the file's absence after it cannot be something left over from the
    // 200.
    for (const int status : {404, 200}) {
        std::optional<HttpResponse> delivered;
        recording.get({m_server.url("/photo"), {}, {}, file},
                      [&](const HttpResponse &response) { delivered = response; });
        // complete() hands the last recorded request a canned response with the given status and
        // body.
        ASSERT_TRUE(recording.complete(recording.requests().size() - 1, {status, "bytes", {}}));
        ASSERT_TRUE(delivered);
        EXPECT_EQ(delivered->body, QByteArray()) << status;
        EXPECT_EQ(QFile::exists(file), status == 200) << status;
    }
}

// Replies refused for authentication (401 from the server, 407 from a proxy) are held to the same
// 1 MiB cap as a 200. This holds whether the body never ends, declares 1 GiB and sends it, or only
// announces 1 GiB.
TEST_F(HttpClientTest, RepliesAskingForAuthenticationAreBoundedLikeAnyOther)
{
    // Qt's own transport would hold such a body whole, gigabytes of it,
    // until the deadline.
    const qint64 peakBefore = test::peakResidentBytes();
    using Delivery = LocalHttpServer::Delivery;
    const struct {
        const char *path;
        LocalHttpServer::Reply reply;
    } cases[] = {
        {"/401/endless", {.status = 401, .body = "endless ", .delivery = Delivery::endless}},
        {"/407/endless", {.status = 407, .body = "endless ", .delivery = Delivery::endless}},
        {"/200/endless", {.status = 200, .body = "endless ", .delivery = Delivery::endless}},
        {"/401/declared",
         {.status = 401,
          .body = "gigabyte ",
          .delivery = Delivery::declared,
          .declaredLength = qint64(1) << 30}},
        // Refused for what it announces, before any of it comes.
        {"/401/announced",
         {.status = 401, .delivery = Delivery::silent, .declaredLength = qint64(1) << 30}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        m_server.setReply(c.path, c.reply);
        const HttpResponse response =
            m_completions.wait(get(m_server.url(c.path), {}, {30s, 20s, 1 << 20}));
        EXPECT_EQ(response.errorText, "The reply is too large.");
        EXPECT_EQ(response.body, std::nullopt);
    }
    // The memory check runs only where peak resident size is a meaningful measure.
    if (test::peakResidentBytesTellUse)
        EXPECT_LT(test::peakResidentBytes() - peakBefore, test::hostileRepliesPeakGrowth);
}

// Each case is written to the socket byte for byte by a raw reply, and each expects a status, a
// body and the exact errorText, which is empty on success.
TEST_F(HttpClientTest, EveryFramingIsReadAndEveryPartOfTheHeadIsBounded)
{
    using Delivery = LocalHttpServer::Delivery;
    const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    QByteArray manyFields = "HTTP/1.1 200 OK\r\n";
    // The loop runs from 0 to 100 inclusive, so this builds 101 fields, one more than a limit of
    // 100 would allow.
    for (int i = 0; i <= 100; ++i)
        manyFields += "X-Field-" + QByteArray::number(i) + ": v\r\n";
    const struct {
        const char *name;
        QByteArray raw;
        std::optional<int> status;
        std::optional<QByteArray> body;
        // The reason; empty when nothing failed.
        const char *error;
    } cases[] = {
        {"chunks with an extension and a trailer",
         chunked + "5;name=value\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n", 200,
         "hello world", ""},
        {"a body up to the close", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nto the end",
         200, "to the end", ""},
        {"an interim reply first",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 200, "ok",
         ""},
        {"no content, whatever follows", "HTTP/1.1 204 No Content\r\n\r\nhello", 204, "", ""},
        {"not modified, whatever its length says",
         "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\nhello", 304, "", ""},
        {"a folded field and no reason",
         "HTTP/1.1 200\r\nX-A: one\r\n two\r\nContent-Length: 1\r\n\r\n!", 200, "!", ""},
        {"a body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", 200,
         std::nullopt, "The reply is cut short."},
        {"chunks cut short", chunked + "5\r\nhel", 200, std::nullopt, "The reply is cut short."},
        {"nothing at all", "", std::nullopt, std::nullopt,
         "The server closed the connection without a reply."},
        {"not HTTP", "SSH-2.0-OpenSSH_9.0\r\n", std::nullopt, std::nullopt,
         "The reply is not HTTP."},
        {"a field too long", "HTTP/1.1 200 OK\r\nX-Long: " + QByteArray(70000, 'a') + "\r\n\r\n",
         std::nullopt, std::nullopt, "The reply's head is too large."},
        // Past what libcurl holds of one line.
        {"a field of a mebibyte",
         "HTTP/1.1 200 OK\r\nX-Long: " + QByteArray(1 << 20, 'a') + "\r\n\r\n", std::nullopt,
         std::nullopt, "The reply's head is too large."},
        {"too many fields", manyFields + "\r\n", std::nullopt, std::nullopt,
         "The reply's head is too large."},
        {"a field without a name", "HTTP/1.1 200 OK\r\nno colon\r\n\r\n", std::nullopt,
         std::nullopt, "The reply's head is malformed."},
        {"blank lines without end", QByteArray(70000, '\n'), std::nullopt, std::nullopt,
         "The reply is not HTTP."},
        {"a length below zero", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nhello", std::nullopt,
         std::nullopt, "The reply's head is malformed."},
        {"a length past 64 bits",
         "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nhello", std::nullopt,
         std::nullopt, "The reply is too large."},
        {"a chunk size that is no number", chunked + "zz\r\n", 200, std::nullopt,
         "The reply's body is malformed."},
        {"a chunk size below zero", chunked + "-5\r\nhello\r\n0\r\n\r\n", 200, std::nullopt,
         "The reply's body is malformed."},
        {"a chunk size with a sign", chunked + "+5\r\nhello\r\n0\r\n\r\n", 200, std::nullopt,
         "The reply's body is malformed."},
        {"a chunk size after a space", chunked + " 5\r\nhello\r\n0\r\n\r\n", 200, std::nullopt,
         "The reply's body is malformed."},
        // Else a last chunk of size 0 whose trailer is the body.
        {"a chunk size written as in C", chunked + "0x10\r\n0123456789abcdef\r\n0\r\n\r\n", 200,
         std::nullopt, "The reply's body is malformed."},
        {"trailers without end", chunked + "0\r\n" + QByteArray("X-T: v\r\n").repeated(10000), 200,
         std::nullopt, "The reply's trailer is too large."},
        {"a chunk size past 64 bits", chunked + "10000000000000000\r\n", 200, std::nullopt,
         "The reply's body is malformed."},
        {"a chunk size past the signed range", chunked + "8000000000000000\r\n", 200, std::nullopt,
         "The reply's body is malformed."},
        {"a chunk size line without end", chunked + QByteArray(2000, '1'), 200, std::nullopt,
         "The reply's body is malformed."},
        {"a chunk without its line break", chunked + "2\r\nokay\r\n0\r\n\r\n", 200, std::nullopt,
         "The reply's body is malformed."},
    };
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QString("/raw/%1").arg(index++);
        m_server.setReply(path, {.body = c.raw, .delivery = Delivery::raw});
        const HttpResponse response = m_completions.wait(get(m_server.url(path)));
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
        // The reason is compared as a std::string so it can be matched against the plain C string
        // of each case.
        EXPECT_EQ(response.errorText.toStdString(), c.error);
    }
}

TEST_F(HttpClientTest, RedirectsAreFollowedWithinTheirRules)
{
    using Delivery = LocalHttpServer::Delivery;
    // The TLS server below, and the secure redirect case, need the local servers' certificates to
    // be trusted.
    const TrustedLocalServers trusted;
    LocalHttpServer secure(0, LocalHttpServer::Transport::tls);
    // Another origin: another host name and port.
    LocalHttpServer other;
    // This builds a raw 302 with an empty body pointing at the given location.
    const auto redirect = [](const QString &location) {
        return LocalHttpServer::Reply{.body = "HTTP/1.1 302 Found\r\nLocation: " +
                                              location.toLatin1() + "\r\nContent-Length: 0\r\n\r\n",
                                      .delivery = Delivery::raw};
    };
    m_server.setReply("/moved", redirect("/landed?x=1"));
    m_server.setReply("/landed", {200, "landed"});
    m_server.setReply("/loop", redirect("/loop"));
    m_server.setReply("/elsewhere", redirect("ftp://example.com/file"));
    // This points to localhost at the other server's port.
    m_server.setReply("/away",
                      redirect(QString("http://localhost:%1/landed").arg(other.baseUrl().port())));
    m_server.setReply("/away/port", redirect(other.url("/landed").toString()));
    // This points back to m_server's own port under the name localhost. The client treats it as a
    // different origin, so the landing on m_server in the case table loses its credentials.
    m_server.setReply(
        "/away/name",
        redirect(QString("http://localhost:%1/landed").arg(m_server.baseUrl().port())));
    // The redirect's own body never ends, so following it depends on not reading that body first.
    m_server.setReply(
        "/moved/endless",
        {.status = 302, .fields = "Location: /landed\r\n", .delivery = Delivery::endless});
    other.setReply("/landed", {200, "landed elsewhere"});
    secure.setReply("/down", redirect(m_server.url("/landed").toString()));
    // Counts landings on both servers, so a case that wrongly lands on either one shows up in the
    // count.
    const auto landings = [&] {
        return m_server.requestedPaths().count("/landed") + other.requestedPaths().count("/landed");
    };
    const struct {
        const char *name;
        QUrl url;
        std::optional<QByteArray> body;
        QString error;
        // Where it landed, and whether Authorization and Cookie came along.
        const LocalHttpServer *landedOn;
        bool credentialsKept;
    } cases[] = {
        {"within the origin", m_server.url("/moved"), "landed", "", &m_server, true},
        {"to another origin", m_server.url("/away"), "landed elsewhere", "", &other, false},
        {"to another port of the host", m_server.url("/away/port"), "landed elsewhere", "", &other,
         false},
        {"to another name for the host", m_server.url("/away/name"), "landed", "", &m_server,
         false},
        // Its own body is given up on, not read to its end.
        {"past a body without end", m_server.url("/moved/endless"), "landed", "", &m_server, true},
        {"in a loop", m_server.url("/loop"), std::nullopt, "Too many redirects", nullptr, false},
        {"to another scheme", m_server.url("/elsewhere"), std::nullopt, "Unsupported redirect",
         nullptr, false},
        {"from https to http", secure.url("/down"), std::nullopt, "Insecure redirect", nullptr,
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = landings();
        const HttpResponse response = m_completions.wait(
            get(c.url, {{"X-Kept", "1"}, {"Authorization", "Client-ID key"}, {"Cookie", "a=1"}}));
        EXPECT_EQ(response.body, c.body);
        EXPECT_EQ(response.errorText, c.error);
        // This is an ASSERT because the checks below read the last request, which would be the
        // wrong one without a landing.
        ASSERT_EQ(landings(), before + (c.landedOn ? 1 : 0));
        if (!c.landedOn)
            continue;
        const auto landed = c.landedOn->requests().last();
        EXPECT_EQ(landed.path, "/landed");
        EXPECT_EQ(landed.headers.value("x-kept"), "1");
        EXPECT_EQ(landed.headers.contains("authorization"), c.credentialsKept);
        EXPECT_EQ(landed.headers.contains("cookie"), c.credentialsKept);
    }
    // The second request m_server saw is the "/landed" after "/moved", and it kept the redirect's
    // query.
    EXPECT_EQ(m_server.requests()[1].query.queryItemValue("x"), "1");
    // The loop ends after the fiftieth redirect.
    EXPECT_EQ(m_server.requestedPaths().count("/loop"), 51);
}

TEST_F(HttpClientTest, ManyRequestsToOneHostShareAFewConnections)
{
    const TrustedLocalServers trusted;
    using Transport = LocalHttpServer::Transport;
    // HTTP/1.1 takes a request at a time on a connection: a burst opens a
    // few, never more than six; over HTTP/2 it waits for the first
    // connection's protocol and shares that connection.
    const struct {
        Transport transport;
        int fewest, most;
    } cases[] = {{Transport::plain, 2, 6}, {Transport::tls, 2, 6}, {Transport::http2, 1, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.transport));
        LocalHttpServer server(0, c.transport);
        const QByteArray tile(20000, 't');
        server.setReply("/tile", {200, tile});
        const std::size_t first = m_requests.size();
        // 200 requests of 20000 bytes each are sent at once.
        for (int i = 0; i < 200; ++i)
            get(server.url("/tile"));
        for (std::size_t i = first; i < first + 200; ++i)
            EXPECT_EQ(m_completions.wait(i).body.value_or("").size(), tile.size());
        EXPECT_GE(server.connectionCount(), c.fewest);
        EXPECT_LE(server.connectionCount(), c.most);
    }
}

TEST_F(HttpClientTest, HttpsTakesHttp2WhereTheServerOffersIt)
{
    const TrustedLocalServers trusted;
    const struct {
        LocalHttpServer::Transport transport;
        QByteArray agreed;
    } cases[] = {{LocalHttpServer::Transport::http2, "h2"}, {LocalHttpServer::Transport::tls, ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.transport));
        LocalHttpServer server(0, c.transport);
        server.setReply("/p", {200, "p"});
        const HttpResponse response = m_completions.wait(get(server.url("/p")));
        EXPECT_EQ(response.body, "p") << response.errorText.toStdString();
        ASSERT_FALSE(server.negotiatedProtocols().isEmpty());
        // The first protocol agreed over TLS is "h2" where the server offers HTTP/2. Without that
        // offer it is empty.
        EXPECT_EQ(server.negotiatedProtocols().first(), c.agreed);
        ASSERT_EQ(server.requests().size(), 1);
        EXPECT_TRUE(server.requests()[0].headers.value("user-agent").startsWith("Corvane/"));
    }
}

TEST_F(HttpClientTest, TheProxyVariablesAreHonoured)
{
    const TrustedLocalServers trusted;
    LocalHttpServer secure(0, LocalHttpServer::Transport::tls);
    RecordingProxy proxy;
    m_server.setReply("/p", {200, "origin"});
    secure.setReply("/p", {200, "secure origin"});
    const QByteArray via = proxy.address();
    const QByteArray plain = m_server.url("/p").toEncoded();
    const QByteArray secureHost = "127.0.0.1:" + QByteArray::number(secure.baseUrl().port());
    const struct {
        const char *name;
        QByteArray http, https, none;
        QUrl url;
        std::optional<QByteArray> body;
        // What the proxy was asked; nothing when the request went direct.
        QByteArray asked;
    } cases[] = {
        {"plain HTTP is asked of the proxy",
         via,
         {},
         {},
         m_server.url("/p"),
         "proxied " + plain,
         "GET " + plain},
        {"HTTPS goes through a tunnel",
         {},
         via,
         {},
         secure.url("/p"),
         "secure origin",
         "CONNECT " + secureHost},
        {"a host no_proxy names is reached directly",
         via,
         via,
         "127.0.0.1",
         m_server.url("/p"),
         "origin",
         {}},
        {"over HTTPS too", via, via, "127.0.0.1", secure.url("/p"), "secure origin", {}},
        {"https_proxy is not for plain HTTP", {}, via, {}, m_server.url("/p"), "origin", {}},
        {"nor http_proxy for HTTPS", via, {}, {}, secure.url("/p"), "secure origin", {}},
        // The proxy takes every name for this machine.
        {"a certificate for another host is refused",
         {},
         via,
         {},
         QUrl("https://elsewhere.example:" + secureHost.mid(10) + "/p"),
         std::nullopt,
         "CONNECT elsewhere.example:" + secureHost.mid(10)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The three variables (http_proxy, https_proxy and no_proxy) are set for this case.
        const ProxyVariables variables(c.http, c.https, c.none);
        const qsizetype before = proxy.requests().size();
        const HttpResponse response =
            m_completions.wait(get(c.url, {{"Authorization", "Client-ID key"}}));
        EXPECT_EQ(response.body, c.body);
        const auto asked = proxy.requests().mid(before);
        // Each case makes at most one request of the proxy.
        ASSERT_EQ(asked.size(), c.asked.isEmpty() ? 0 : 1);
        if (asked.isEmpty())
            continue;
        EXPECT_EQ(asked[0].method + ' ' + asked[0].target, c.asked);
        // What goes to the server stays inside the tunnel.
        EXPECT_EQ(asked[0].headers.contains("authorization"), asked[0].method != "CONNECT");
    }

    // A proxy's failure is named as the proxy's, not as the server's.
    RecordingProxy refusing(RecordingProxy::Answer::endlessRefusal);
    QByteArray dead;
    {
        const LocalHttpServer gone;
        // The port belongs to a server that is already destroyed, so the proxy named here refuses
        // connections.
        dead = "http://127.0.0.1:" + QByteArray::number(gone.baseUrl().port());
    }
    const struct {
        const char *name;
        QByteArray http, https;
        QUrl url;
        QString error;
    } failures[] = {
        {"a proxy nothing listens on", dead, {}, m_server.url("/p"), "Proxy connection refused"},
        {"the same for HTTPS", {}, dead, secure.url("/p"), "Proxy connection refused"},
        {"a tunnel refused with a body without end",
         {},
         refusing.address(),
         secure.url("/p"),
         "Proxy requires authentication"},
    };
    for (const auto &c : failures) {
        SCOPED_TRACE(c.name);
        const ProxyVariables variables(c.http, c.https);
        const HttpResponse response = m_completions.wait(get(c.url));
        EXPECT_EQ(response.status, std::nullopt);
        EXPECT_EQ(response.body, std::nullopt);
        EXPECT_EQ(response.errorText, c.error);
    }
}

// EnvironmentProxy::forUrl must return the proxy for a URL or an empty array, reading the
// variables as libcurl does. The cases cover lower and upper case names, all_proxy, empty values,
// and no_proxy lists with suffixes, dots, spaces, CIDR ranges and IPv6.
TEST(EnvironmentProxy, TheVariablesNameTheProxyAsLibcurlReadsThem)
{
    const QByteArray proxy = "http://proxy.test:3128";
    const struct {
        const char *url;
        // Variables set, as "name=value".
        std::vector<QByteArray> set;
        bool proxied;
    } cases[] = {
        {"http://a.test/", {"http_proxy=" + proxy}, true},
        {"https://a.test/", {"https_proxy=" + proxy}, true},
        {"https://a.test/", {"HTTPS_PROXY=" + proxy}, true},
        // Which a CGI request's "Proxy:" field would set.
        {"http://a.test/", {"HTTP_PROXY=" + proxy}, false},
        {"http://a.test/", {"https_proxy=" + proxy}, false},
        {"https://a.test/", {"http_proxy=" + proxy}, false},
        {"http://a.test/", {"all_proxy=" + proxy}, true},
        {"https://a.test/", {"ALL_PROXY=" + proxy}, true},
        // Set empty, it is the choice: no proxy.
        {"https://a.test/", {"https_proxy=", "all_proxy=" + proxy}, false},
        {"https://a.test/", {"https_proxy=" + proxy, "no_proxy=*"}, false},
        {"https://www.example.com/", {"https_proxy=" + proxy, "no_proxy=example.com"}, false},
        {"https://www.example.com./", {"https_proxy=" + proxy, "no_proxy=.example.com"}, false},
        {"https://EXAMPLE.com/", {"https_proxy=" + proxy, "no_proxy=example.com."}, false},
        {"https://nonexample.com/", {"https_proxy=" + proxy, "no_proxy=example.com"}, true},
        {"https://b.test/", {"https_proxy=" + proxy, "no_proxy= a.test ,, b.test"}, false},
        // Without a comma the list ends.
        {"https://b.test/", {"https_proxy=" + proxy, "no_proxy=a.test b.test"}, true},
        {"https://b.test/", {"https_proxy=" + proxy, "NO_PROXY=b.test"}, false},
        {"https://b.test/", {"https_proxy=" + proxy, "no_proxy=a.test", "NO_PROXY=b.test"}, true},
        {"https://10.1.2.3/", {"https_proxy=" + proxy, "no_proxy=10.0.0.0/8"}, false},
        {"https://11.1.2.3/", {"https_proxy=" + proxy, "no_proxy=10.0.0.0/8"}, true},
        {"https://10.1.2.3/", {"https_proxy=" + proxy, "no_proxy=10.1.2.3"}, false},
        {"https://10.1.2.4/", {"https_proxy=" + proxy, "no_proxy=10.1.2.3"}, true},
        {"https://[::1]:8443/", {"https_proxy=" + proxy, "no_proxy=::1"}, false},
        {"https://[fd00::5]/", {"https_proxy=" + proxy, "no_proxy=fd00::/8"}, false},
        {"https://[fe80::5]/", {"https_proxy=" + proxy, "no_proxy=fd00::/8"}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + c.set.back().toStdString());
        // Every case starts with no proxy variables set.
        const ProxyVariables cleared;
        for (const QByteArray &assignment : c.set) {
            // The split is at the first '=', so "https_proxy=" sets an empty value rather than
            // being skipped.
            const qsizetype equals = assignment.indexOf('=');
            qputenv(assignment.left(equals).constData(), assignment.mid(equals + 1));
        }
        EXPECT_EQ(EnvironmentProxy::forUrl(QUrl(c.url)), c.proxied ? proxy : QByteArray());
        // Each variable this case set is unset again, so it cannot leak into the next case.
        for (const QByteArray &assignment : c.set)
            qunsetenv(assignment.left(assignment.indexOf('=')).constData());
    }
}

// Bodies coded with gzip, deflate, br and zstd are inflated, and the cap counts inflated bytes. A
// cap equal to the text's size passes and one byte less is refused, while bombs must be refused
// without peak memory growing past the fixture's bound.
TEST_F(HttpClientTest, CompressedBodiesAreAskedForAndInflatedWithinTheirLimit)
{
    const qint64 peakBefore = test::peakResidentBytes();
    // 25 bytes repeated 400 times gives a 10000-byte text.
    const QByteArray text = QByteArray("a body worth compressing ").repeated(400);
    // Bombs need only inflate far past their limit.
    const QByteArray zeros(16 << 20, '\0');
    // Noise grows when compressed.
    QByteArray noise(4096, '\0');
    // The fixed seed makes the noise the same on every run.
    QRandomGenerator random(7);
    for (char &byte : noise)
        byte = char(random.bounded(256));
    // Content-Length is the coded size, while the cap applies to what it inflates to.
    const auto coded = [](const QByteArray &coding, const QByteArray &body) {
        return LocalHttpServer::Reply{
            .body = "HTTP/1.1 200 OK\r\nContent-Encoding: " + coding +
                    "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body,
            .delivery = LocalHttpServer::Delivery::raw};
    };
    const struct {
        const char *path;
        LocalHttpServer::Reply reply;
        qint64 limit;
        std::optional<QByteArray> body;
        QString error;
    } cases[] = {
        {"/gzip", coded("gzip", gzipped(text)), text.size(), text, ""},
        {"/deflate", coded("deflate", zlibStream(text)), text.size(), text, ""},
        // The limit is of what it inflates to.
        {"/gzip/over", coded("gzip", gzipped(text)), text.size() - 1, std::nullopt,
         "The reply is too large."},
        {"/gzip/noise", coded("gzip", gzipped(noise)), noise.size(), noise, ""},
        // A mebibyte that inflates to a gibibyte.
        {"/bomb", coded("deflate", zlibStream({}, qint64(1) << 30)), 1 << 20, std::nullopt,
         "The reply is too large."},
        {"/br", coded("br", brotli(text)), text.size(), text, ""},
        {"/br/over", coded("br", brotli(text)), text.size() - 1, std::nullopt,
         "The reply is too large."},
        {"/br/bomb", coded("br", brotli(zeros)), 1 << 20, std::nullopt, "The reply is too large."},
        {"/zstd", coded("zstd", zstdFrame(text)), text.size(), text, ""},
        {"/zstd/over", coded("zstd", zstdFrame(text)), text.size() - 1, std::nullopt,
         "The reply is too large."},
        {"/zstd/bomb", coded("zstd", zstdFrame(zeros)), 1 << 20, std::nullopt,
         "The reply is too large."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        m_server.setReply(c.path, c.reply);
        const HttpResponse response =
            m_completions.wait(get(m_server.url(c.path), {}, {30s, 60s, c.limit}));
        // The optional bodies are compared with == inside EXPECT_TRUE.
        EXPECT_TRUE(response.body == c.body);
        EXPECT_EQ(response.errorText, c.error);
    }
    if (test::peakResidentBytesTellUse)
        EXPECT_LT(test::peakResidentBytes() - peakBefore, test::hostileRepliesPeakGrowth);
}

// With a 64 KiB read buffer that nobody drains, the transfer pauses instead of buffering more or
// failing. Once it is read, the body goes on where it stopped, both for plain bytes and for bytes
// inflated a mebibyte per kilobyte.
TEST(BoundedNetworkAccessManager, ATransferWaitsWhileItsReaderIsFull)
{
    const ProxyVariables direct;
    LocalHttpServer server;
    BoundedNetworkAccessManager manager;
    // An endless body of zeros that libcurl inflates, a mebibyte from each
    // kilobyte it reads.
    const QByteArray zeros = deflatedMebibyteOfZeros();
    const struct {
        const char *name;
        QByteArray unit;
        QByteArray fields;
        QByteArray expected;
    } cases[] = {{"plain", "endless ", "", "endless "},
                 {"inflated", zeros, "Content-Encoding: deflate\r\n", QByteArray(1, '\0')}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QString("/endless/") + c.name;
        server.setReply(
            path,
            {.body = c.unit, .fields = c.fields, .delivery = LocalHttpServer::Delivery::endless});
        QNetworkRequest request(server.url(path));
        // A reader that holds the transfer is no server that stalls.
        request.setTransferTimeout(1000);
        const std::unique_ptr<QNetworkReply> reply(manager.get(request));
        constexpr qint64 room = 64 * 1024;
        reply->setReadBufferSize(room);
        QByteArray body;
        // There are three rounds: each fills the buffer, holds it for the given time, then drains
        // it.
        for (const auto held : {1500ms, 100ms, 100ms}) {
            ASSERT_TRUE(test::waitUntil([&] { return reply->bytesAvailable() >= room; }));
            test::pumpFor(held);
            // At most one piece of libcurl's (16 KiB) past the room, and a
            // read takes no more than is there.
            EXPECT_LE(reply->bytesAvailable(), room + 16 * 1024);
            EXPECT_FALSE(reply->isFinished()) << reply->errorString().toStdString();
            // Room again: the body goes on where it stopped.
            const QByteArray read = reply->readAll();
            EXPECT_LE(read.size(), room + 16 * 1024);
            body += read;
        }
        const QByteArray &unit = c.expected;
        // The body must be a run of whole units followed by part of one. For example, the 8-byte
        // unit "endless " and 20 bytes read give two units plus "endl".
        EXPECT_TRUE(body == unit.repeated(body.size() / unit.size()) +
                                unit.left(body.size() % unit.size()));
    }
}

// A broken proxy holds no thread: the transfer ends, by its deadline at the
// latest, on the thread that asked, whose event loop turns meanwhile.
TEST(BoundedNetworkAccessManager, ABrokenProxyEndsTheTransferByItsDeadlineWhileTheLoopTurns)
{
    const struct {
        const char *name;
        RecordingProxy::Answer answer;
        QNetworkReply::NetworkError error;
        BoundedReply::Failure failure;
    } cases[] = {
        {"407 and a body without end", RecordingProxy::Answer::endlessRefusal,
         QNetworkReply::ProxyAuthenticationRequiredError, BoundedReply::Failure::none},
        {"no answer to CONNECT", RecordingProxy::Answer::silence,
         QNetworkReply::OperationCanceledError, BoundedReply::Failure::tooSlow},
    };
    // This is the deadline BoundedReply enforces; the transfer timeout above is 60 s.
    constexpr auto deadline = 2s;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingProxy proxy(c.answer);
        const ProxyVariables variables({}, proxy.address());
        BoundedNetworkAccessManager manager;
        // Port 9 is reached only through the proxy, which never forwards anything.
        QNetworkRequest request(QUrl("https://127.0.0.1:9/tile"));
        request.setTransferTimeout(60000);
        const std::unique_ptr<QNetworkReply> reply(manager.get(request));
        const auto *bounds = new BoundedReply(reply.get(), 1 << 20, deadline);
        // The 10 ms heartbeat records the longest gap between its ticks. A gap under 1 s shows the
        // event loop kept turning while the proxy misbehaved.
        QTimer heartbeat;
        auto beat = std::chrono::steady_clock::now();
        std::chrono::steady_clock::duration longestGap{};
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            const auto now = std::chrono::steady_clock::now();
            longestGap = std::max(longestGap, now - beat);
            beat = now;
        });
        heartbeat.start(10);
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(test::waitUntil([&] { return reply->isFinished(); }, 60s));
        // Slack for a loaded machine and the sanitizers.
        EXPECT_LT(std::chrono::steady_clock::now() - started, deadline + 10s);
        EXPECT_LT(longestGap, 1s);
        EXPECT_EQ(reply->error(), c.error) << reply->errorString().toStdString();
        EXPECT_EQ(bounds->failure(), c.failure);
        // Each case makes exactly one CONNECT of the proxy, with no retry.
        ASSERT_EQ(proxy.requests().size(), 1);
        EXPECT_EQ(proxy.requests()[0].method, "CONNECT");
    }
}

// What arrives of a request's body: all of it, without first asking the
// server whether it wants it, and after a redirect only where the status
// keeps the method (301 to 303 go on as a GET without it).
TEST(BoundedNetworkAccessManager, ARequestBodyArrivesWholeWhereverItGoes)
{
    const ProxyVariables direct;
    LocalHttpServer server;
    server.setReply("/in", {200, "taken"});
    BoundedNetworkAccessManager manager;
    // Past the size for which a transport may first ask the server whether
    // it wants the body, and wait a while for no answer.
    const QByteArray large = QByteArray("0123456789abcdef").repeated(128 * 1024);
    const struct {
        QByteArray verb;
        QByteArray body;
        // The redirect met first; none when 0.
        int status = 0;
        // By default the verb is kept and the body is forwarded, as with 307 and 308.
        QByteArray landedVerb = verb;
        bool bodyGoesOn = true;
    } cases[] = {{"POST", "small"},
                 {"POST", large},
                 {"PUT", large},
                 {"POST", ""},
                 {"POST", "body", 301, "GET", false},
                 {"POST", "body", 302, "GET", false},
                 {"POST", "body", 303, "GET", false},
                 {"POST", "body", 307},
                 {"POST", large, 308}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.verb.toStdString() + ' ' + std::to_string(c.body.size()) + " after " +
                     std::to_string(c.status));
        QString path = "/in";
        if (c.status) {
            path = QString("/moved/%1").arg(c.status);
            server.setReply(path, {.body = "HTTP/1.1 " + QByteArray::number(c.status) +
                                           " Moved\r\nLocation: /in\r\nContent-Length: 0\r\n\r\n",
                                   .delivery = LocalHttpServer::Delivery::raw});
        }
        QNetworkRequest request(server.url(path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
        // PUT goes through put() and every other verb through post().
        const std::unique_ptr<QNetworkReply> reply(c.verb == "PUT" ? manager.put(request, c.body)
                                                                   : manager.post(request, c.body));
        ASSERT_TRUE(test::waitUntil([&] { return reply->isFinished(); }));
        EXPECT_EQ(reply->readAll(), "taken");
        const auto sent = server.requests().last();
        EXPECT_EQ(sent.method, c.landedVerb);
        // After 301 to 303 the body must be gone and, by the check below, Content-Type with it.
        EXPECT_TRUE(sent.body == (c.bodyGoesOn ? c.body : QByteArray())) << sent.body.size();
        EXPECT_EQ(sent.headers.contains("content-type"), c.bodyGoesOn);
        // No Expect header may be sent, even for the 2 MiB bodies.
        EXPECT_FALSE(sent.headers.contains("expect"));
    }
}

TEST_F(HttpClientTest, HttpsRepliesAreReadOnlyFromATrustedServer)
{
    // The test is skipped where the build has no TLS.
    if (!QSslSocket::supportsSsl())
        GTEST_SKIP() << "no TLS here";
    LocalHttpServer server(0, LocalHttpServer::Transport::tls);
    server.setReply("/secure", {.body = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                        "6\r\nsecure\r\n0\r\n\r\n",
                                .delivery = LocalHttpServer::Delivery::raw});
    // Unknown to the system, the server is refused.
    const HttpResponse refused = m_completions.wait(get(server.url("/secure")));
    EXPECT_EQ(refused.status, std::nullopt);
    EXPECT_EQ(refused.body, std::nullopt);
    EXPECT_TRUE(refused.errorText.startsWith("SSL handshake failed"))
        << refused.errorText.toStdString();

    const TrustedLocalServers trusted;
    const HttpResponse response = m_completions.wait(get(server.url("/secure")));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "secure");
    EXPECT_EQ(response.errorText, "");
}

// A server's stream limit holds the rest of a burst on its one connection
// until streams free, rather than opening connections beside it.
TEST_F(HttpClientTest, ABurstWaitsForStreamsOfOneHttp2Connection)
{
    const TrustedLocalServers trusted;
    // Each stream limit gets a new HTTP/2 server, and all 200 requests must share one connection
    // under it.
    for (const quint32 streams : {10u, 100u, 128u}) {
        SCOPED_TRACE(streams);
        LocalHttpServer server(0, LocalHttpServer::Transport::http2);
        server.setConcurrentStreams(streams);
        server.setReply("/tile", {200, QByteArray(20000, 't')});
        const std::size_t first = m_requests.size();
        for (int i = 0; i < 200; ++i)
            get(server.url("/tile"));
        for (std::size_t i = first; i < first + 200; ++i) {
            const HttpResponse response = m_completions.wait(i);
            EXPECT_EQ(response.body.value_or("").size(), 20000) << response.errorText.toStdString();
        }
        EXPECT_EQ(server.connectionCount(), 1);
        EXPECT_EQ(server.requests().size(), 200);
    }
}

// A server that never answers holds the request to its deadline, no less:
// neither a reply nor a proxy's tunnel ends it early.
TEST_F(HttpClientTest, ASilentServerFailsAtTheDeadlineNotBefore)
{
    const TrustedLocalServers trusted;
    RecordingProxy silentProxy(RecordingProxy::Answer::silence);
    m_server.setReply("/held", {.held = true});
    const struct {
        const char *name;
        QUrl url;
        QByteArray httpsProxy;
    } cases[] = {
        {"a reply held", m_server.url("/held"), {}},
        {"a tunnel never opened", QUrl("https://127.0.0.1:9/tile"), silentProxy.address()}};
    // Past two seconds, where a timer is coarse unless told otherwise.
    constexpr auto deadline = 2100ms;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ProxyVariables variables({}, c.httpsProxy);
        const auto started = std::chrono::steady_clock::now();
        const HttpResponse response = m_completions.wait(get(c.url, {}, {30s, deadline, 1024}));
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        EXPECT_EQ(response.errorText, BoundedReply::tooSlowText);
        // Ending early fails this check just as ending late fails the next one.
        EXPECT_GE(took.count(), deadline.count());
        // Only to catch a stall: a loaded machine and the sanitizers are slow.
        EXPECT_LT(took, deadline + 10s);
    }
}

// A request answered long before its deadline leaves no timer running for
// it: over a long session they would pile up, and every timer that fires
// walks them all.
TEST_F(HttpClientTest, AnAnsweredRequestLeavesNoTimerBehind)
{
    m_server.setReply("/tile", {200, "tile"});
    // Timers running on the client's thread once `count` requests were
    // answered, counted in the completion of one more. Timer ids are shared
    // by every thread, and reused: those its dispatcher knows are its own.
    const auto timersAfter = [&](int count) {
        std::atomic<int> answered = 0;
        for (int i = 0; i < count; ++i)
            m_client->get({m_server.url("/tile"), {}, {60s, 60s, 1024}},
                          [&](const HttpResponse &) { ++answered; });
        EXPECT_TRUE(test::waitUntil([&] { return answered == count; }));
        std::atomic<int> running = -1;
        m_client->get({m_server.url("/tile"), {}, {60s, 60s, 1024}}, [&](const HttpResponse &) {
            QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
            int timers = 0;
            for (int id = 1; id < 1 << 20; ++id)
                timers += dispatcher->remainingTime(id) >= 0;
            running = timers;
        });
        EXPECT_TRUE(test::waitUntil([&] { return running >= 0; }));
        return running.load();
    };
    const int alone = timersAfter(0);
    // After 40 answered requests at most two more timers may run than with none, so answered
    // requests must not leave timers behind.
    EXPECT_LE(timersAfter(40), alone + 2);
}

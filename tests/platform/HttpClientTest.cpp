#include "common/TestSupport.h"
#include "fixtures/http/LocalHttpServer.h"
#include "platform/net/HttpClient.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <mutex>

using namespace corvane;
using namespace corvane::fixture;
using namespace std::chrono_literals;

namespace {

// Every completion of the requests a test sends, one slot per request.
class Completions {
public:
    HttpClient::Completion slot()
    {
        std::lock_guard lock(m_mutex);
        const std::size_t index = m_calls.size();
        m_calls.emplace_back();
        return [this, index](const HttpResponse &response) {
            std::lock_guard lock(m_mutex);
            m_calls[index].push_back(response);
        };
    }
    // Waits until the request's completion ran; its only response.
    HttpResponse wait(std::size_t index)
    {
        EXPECT_TRUE(test::waitUntil([&] { return count(index) > 0; }));
        std::lock_guard lock(m_mutex);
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

class HttpClientTest : public ::testing::Test {
protected:
    std::size_t get(const QUrl &url, const HttpClient::Headers &headers = {},
                    const TransferLimits &limits = {30s, 60s, 1 << 20})
    {
        const std::size_t index = m_requests.size();
        m_requests.push_back(m_client->get({url, headers, limits}, m_completions.slot()));
        return index;
    }

    LocalHttpServer m_server;
    Completions m_completions;
    std::shared_ptr<HttpClient> m_client = HttpClient::makeNetworkClient();
    std::vector<std::shared_ptr<HttpRequest>> m_requests;
};

} // namespace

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
        m_server.setReply(path, {c.status, c.body});
        const HttpResponse response =
            m_completions.wait(get(m_server.url(path), {{"Accept-Version", "v1"}}));
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body) << c.status;
        EXPECT_EQ(response.errorText, "") << c.status;
    }
    for (const auto &request : m_server.requests())
        EXPECT_EQ(request.headers.value("accept-version"), "v1");
    EXPECT_EQ(m_server.requests().size(), std::size(cases));
}

TEST_F(HttpClientTest, TransfersThatFailHaveNoBodyButAReason)
{
    const QTemporaryDir scratch;
    const QString local = scratch.filePath("local.txt");
    ASSERT_TRUE(test::writeFile(local, "private"));
    QUrl closedPort;
    {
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
        const HttpResponse response = m_completions.wait(get(c.url, {}, {c.timeout, 60s, 1024}));
        EXPECT_EQ(response.status, std::nullopt) << c.url.toString().toStdString();
        EXPECT_EQ(response.body, std::nullopt) << c.url.toString().toStdString();
        EXPECT_TRUE(response.errorText.contains(c.reason, Qt::CaseInsensitive))
            << c.url.toString().toStdString() << ": " << response.errorText.toStdString();
    }
    EXPECT_EQ(m_server.requestedPaths(), QStringList{"/slow"});
}

TEST_F(HttpClientTest, CancelledRequestsCompleteOnceAndLeaveTheServer)
{
    m_server.setReply("/held", {.held = true});
    m_server.setReply("/quick", {200, "done"});

    const std::size_t held = get(m_server.url("/held"));
    ASSERT_TRUE(test::waitUntil([&] { return m_server.heldCount() == 1; }));
    m_requests[held]->cancel();
    EXPECT_EQ(m_completions.wait(held).errorText, "Operation canceled");
    EXPECT_TRUE(test::waitUntil([&] { return m_server.abandonedPaths() == QStringList{"/held"}; }));

    // Cancelled before it was sent, and after it was answered.
    const std::size_t early = get(m_server.url("/quick"));
    m_requests[early]->cancel();
    EXPECT_EQ(m_completions.wait(early).body, std::nullopt);
    const std::size_t late = get(m_server.url("/quick"));
    EXPECT_EQ(m_completions.wait(late).body, "done");
    m_requests[late]->cancel();

    // Destroying the client stops what is left, and still completes it.
    const std::size_t pending = get(m_server.url("/held"));
    ASSERT_TRUE(test::waitUntil([&] { return m_server.heldCount() == 1; }));
    m_client.reset();
    EXPECT_EQ(m_completions.count(pending), 1u);
    test::pumpFor(100ms);
    for (std::size_t index : {held, early, late, pending})
        EXPECT_EQ(m_completions.count(index), 1u) << index;
}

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
        SCOPED_TRACE(c.size * 10 + c.toFile);
        const QString path = QString("/cap/%1").arg(index++);
        const QByteArray body(c.size, 'b');
        m_server.setReply(path, {200, body});
        const QString file = c.toFile ? scratch.filePath(path.mid(5)) : QString();
        const std::size_t request = m_requests.size();
        m_requests.push_back(
            m_client->get({m_server.url(path), {}, {30s, 60s, cap}, file}, m_completions.slot()));
        const HttpResponse response = m_completions.wait(request);
        EXPECT_EQ(response.errorText, c.taken ? "" : "The reply is too large.");
        EXPECT_EQ(response.body.has_value(), c.taken);
        if (c.toFile)
            EXPECT_EQ(QFile::exists(file) ? test::readFile(file) : QByteArray(),
                      c.taken ? body : QByteArray());
        else if (c.taken)
            EXPECT_EQ(response.body, body);
    }
}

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
        EXPECT_EQ(response.body, QByteArray());
        EXPECT_EQ(QFile::exists(file), c.kept);
        if (c.kept)
            EXPECT_EQ(test::readFile(file), "page 200");
        // Nothing else is left beside it either.
        EXPECT_EQ(QDir(scratch.path()).entryList(QDir::Files).size(), c.kept ? 1 : 0);
        if (c.kept)
            QFile::remove(file);
    }

    // The recording client keeps the same rule.
    RecordingHttpClient recording;
    const QString file = scratch.filePath("recorded.jpg");
    for (const int status : {404, 200}) {
        std::optional<HttpResponse> delivered;
        recording.get({m_server.url("/photo"), {}, {}, file},
                      [&](const HttpResponse &response) { delivered = response; });
        ASSERT_TRUE(recording.complete(recording.requests().size() - 1, {status, "bytes", {}}));
        ASSERT_TRUE(delivered);
        EXPECT_EQ(delivered->body, QByteArray()) << status;
        EXPECT_EQ(QFile::exists(file), status == 200) << status;
    }
}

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
        {"/401/declared",
         {.status = 401,
          .body = "gigabyte ",
          .delivery = Delivery::declared,
          .declaredLength = qint64(1) << 30}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        m_server.setReply(c.path, c.reply);
        const HttpResponse response =
            m_completions.wait(get(m_server.url(c.path), {}, {30s, 20s, 1 << 20}));
        EXPECT_EQ(response.errorText, "The reply is too large.");
        EXPECT_EQ(response.body, std::nullopt);
    }
    if (test::peakResidentBytesTellUse)
        EXPECT_LT(test::peakResidentBytes() - peakBefore, test::hostileRepliesPeakGrowth);
}

TEST_F(HttpClientTest, EveryFramingIsReadAndEveryPartOfTheHeadIsBounded)
{
    using Delivery = LocalHttpServer::Delivery;
    const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    QByteArray manyFields = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i <= 100; ++i)
        manyFields += "X-Field-" + QByteArray::number(i) + ": v\r\n";
    const struct {
        const char *name;
        QByteArray raw;
        std::optional<int> status;
        std::optional<QByteArray> body;
        QString error;
    } cases[] = {
        {"chunks with an extension and a trailer",
         chunked + "5;name=value\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n", 200,
         "hello world", ""},
        {"a body up to the close", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nto the end",
         200, "to the end", ""},
        {"an interim reply first",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 200, "ok",
         ""},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", 204, "", ""},
        {"a folded field and no reason",
         "HTTP/1.1 200\r\nX-A: one\r\n two\r\nContent-Length: 1\r\n\r\n!", 200, "!", ""},
        {"a body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", 200,
         std::nullopt, "Connection closed"},
        {"chunks cut short", chunked + "5\r\nhel", 200, std::nullopt, "Connection closed"},
        {"nothing at all", "", std::nullopt, std::nullopt, "Connection closed"},
        {"not HTTP", "SSH-2.0-OpenSSH_9.0\r\n", std::nullopt, std::nullopt,
         "The reply is not HTTP."},
        {"a field too long", "HTTP/1.1 200 OK\r\nX-Long: " + QByteArray(70000, 'a') + "\r\n\r\n",
         std::nullopt, std::nullopt, "The reply's head is too large."},
        {"too many fields", manyFields + "\r\n", std::nullopt, std::nullopt,
         "The reply's head is too large."},
        {"blank lines without end", QByteArray(70000, '\n'), std::nullopt, std::nullopt,
         "The reply's head is too large."},
        {"a chunk size that is no number", chunked + "zz\r\n", 200, std::nullopt,
         "A chunk's size is malformed."},
        {"a chunk size line without end", chunked + QByteArray(2000, '1'), 200, std::nullopt,
         "A chunk's size is malformed."},
        {"a chunk without its line break", chunked + "2\r\nokay\r\n0\r\n\r\n", 200, std::nullopt,
         "A chunk is malformed."},
    };
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QString("/raw/%1").arg(index++);
        m_server.setReply(path, {.body = c.raw, .delivery = Delivery::raw});
        const HttpResponse response = m_completions.wait(get(m_server.url(path)));
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
        EXPECT_EQ(response.errorText, c.error);
    }
}

TEST_F(HttpClientTest, RedirectsAreFollowedWithinTheirLimit)
{
    using Delivery = LocalHttpServer::Delivery;
    const auto redirect = [](const QByteArray &location) {
        return LocalHttpServer::Reply{.body = "HTTP/1.1 302 Found\r\nLocation: " + location +
                                              "\r\nContent-Length: 0\r\n\r\n",
                                      .delivery = Delivery::raw};
    };
    m_server.setReply("/moved", redirect("/landed?x=1"));
    m_server.setReply("/landed", {200, "landed"});
    m_server.setReply("/loop", redirect("/loop"));
    m_server.setReply("/elsewhere", redirect("ftp://example.com/file"));
    const struct {
        const char *path;
        std::optional<QByteArray> body;
        QString error;
    } cases[] = {{"/moved", "landed", ""},
                 {"/loop", std::nullopt, "Too many redirects"},
                 {"/elsewhere", std::nullopt, "Unsupported redirect"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const HttpResponse response =
            m_completions.wait(get(m_server.url(c.path), {{"X-Kept", "1"}}));
        EXPECT_EQ(response.body, c.body);
        EXPECT_EQ(response.errorText, c.error);
    }
    const auto requests = m_server.requests();
    ASSERT_GE(requests.size(), 2);
    EXPECT_EQ(requests[1].path, "/landed");
    EXPECT_EQ(requests[1].query.queryItemValue("x"), "1");
    EXPECT_EQ(requests[1].headers.value("x-kept"), "1");
    // The loop ends after the fiftieth redirect.
    EXPECT_EQ(m_server.requestedPaths().count("/loop"), 51);
}

namespace {

// A certificate for 127.0.0.1, its own authority, and its key.
const QByteArray localCertificate =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBmzCCAUGgAwIBAgIURkd7DcYMek9E4iu6aJ7VD1KwYWowCgYIKoZIzj0EAwIw\n"
    "FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIxMDAyNTkyMFoYDzIxMjYxMTE2\n"
    "MDI1OTIwWjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO\n"
    "PQMBBwNCAATIHNHnKHrDuKkiEr7ENGlqRBTGOX+VPqqofifnDhwu+JrLj4sQj7IB\n"
    "cGa+mpNRHWmKCbYQWMOkmGfKi5Aj0x38o28wbTAdBgNVHQ4EFgQU4Ec7tb9xLW7Y\n"
    "uB/4b6T5EgoSqbMwHwYDVR0jBBgwFoAU4Ec7tb9xLW7YuB/4b6T5EgoSqbMwDwYD\n"
    "VR0TAQH/BAUwAwEB/zAaBgNVHREEEzARhwR/AAABgglsb2NhbGhvc3QwCgYIKoZI\n"
    "zj0EAwIDSAAwRQIgTEKDIKc6bgK4rEUJ94E8o2LBm15GeoJf0AhHPD+BlFUCIQCA\n"
    "Z65Yq9KgQVG0u+YgPx0HtkwKf9fP3Krl12pUc7Sx4A==\n"
    "-----END CERTIFICATE-----\n";
const QByteArray localKey = "-----BEGIN PRIVATE KEY-----\n"
                            "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgDQk5kCzSgSPlqYiF\n"
                            "DT82AJDrCt5xv8VfGrDXX/3W/XChRANCAATIHNHnKHrDuKkiEr7ENGlqRBTGOX+V\n"
                            "PqqofifnDhwu+JrLj4sQj7IBcGa+mpNRHWmKCbYQWMOkmGfKi5Aj0x38\n"
                            "-----END PRIVATE KEY-----\n";

// Answers each connection's request with `reply` over TLS, on the test's
// thread, and closes.
class LocalTlsServer {
public:
    explicit LocalTlsServer(QByteArray reply)
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(QSslCertificate(localCertificate));
        configuration.setPrivateKey(QSslKey(localKey, QSsl::Ec));
        m_server.setSslConfiguration(configuration);
        QObject::connect(&m_server, &QSslServer::pendingConnectionAvailable, [this, reply] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, reply] {
                    if (socket->readAll().contains("\r\n\r\n")) {
                        socket->write(reply);
                        socket->disconnectFromHost();
                    }
                });
            }
        });
        m_server.listen(QHostAddress::LocalHost);
    }
    QUrl url() const
    {
        return QUrl(QString("https://127.0.0.1:%1/secure").arg(m_server.serverPort()));
    }

private:
    QSslServer m_server;
};

} // namespace

TEST_F(HttpClientTest, HttpsRepliesAreReadOnlyFromATrustedServer)
{
    if (!QSslSocket::supportsSsl())
        GTEST_SKIP() << "no TLS here";
    LocalTlsServer server("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "6\r\nsecure\r\n0\r\n\r\n");
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    // Unknown to the system, the server is refused.
    const HttpResponse refused = m_completions.wait(get(server.url()));
    EXPECT_EQ(refused.status, std::nullopt);
    EXPECT_EQ(refused.body, std::nullopt);
    EXPECT_FALSE(refused.errorText.isEmpty());

    QSslConfiguration trusting = original;
    trusting.addCaCertificate(QSslCertificate(localCertificate));
    QSslConfiguration::setDefaultConfiguration(trusting);
    const HttpResponse response = m_completions.wait(get(server.url()));
    QSslConfiguration::setDefaultConfiguration(original);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "secure");
    EXPECT_EQ(response.errorText, "");
}

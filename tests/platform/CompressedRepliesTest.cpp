/*
 * Checks how compressed reply bodies are inflated, bounded and failed, both through the HTTP
 * client against a LocalHttpServer and by driving a BodyInflater directly. Client sends GETs
 * through one network client, each recorded in an indexed slot under a mutex: a test calls get,
 * keeps the index, then calls wait with it. For its lifetime, Client makes a copy of the default
 * SSL configuration that also trusts the local server's certificate the process default.
 * inflateInPieces feeds an inflater in small slices with small output room, so member and buffer
 * boundaries fall anywhere. Each server test repeats over plain HTTP/1.1 and HTTP/2 with a fresh
 * server and client.
 */
#include "common/TestSupport.h"
#include "fixtures/http/HostileReplies.h"
#include "fixtures/http/LocalHttpServer.h"
#include "platform/net/BodyInflater.h"
#include "platform/net/HttpClient.h"

#include <QSslConfiguration>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

using namespace corvane;
using namespace corvane::fixture;
using namespace std::chrono_literals;
using ::testing::AnyOf;
using Transport = LocalHttpServer::Transport;
using Delivery = LocalHttpServer::Delivery;

namespace {

// Requests through one client, each answered once.
class Client {
public:
    // m_original and m_client are already initialized when this body runs, so m_original holds the
    // default from before this Client replaced it.
    Client()
    {
        QSslConfiguration trusting = m_original;
        trusting.addCaCertificate(LocalHttpServer::certificate());
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    ~Client()
    {
        // Requests and client are released in the body, while the mutex and response slots that
        // their callbacks lock and write still exist; the original default is restored only after
        // them.
        m_requests.clear();
        m_client.reset();
        QSslConfiguration::setDefaultConfiguration(m_original);
    }

    // The slot is reserved before the request is sent, so the returned index is exactly the slot
    // its callback fills. By default the third limit is 1 << 20, 1048576.
    std::size_t get(const QUrl &url, const TransferLimits &limits = {30s, 60s, 1 << 20})
    {
        std::lock_guard lock(m_mutex);
        const std::size_t index = m_responses.size();
        m_responses.emplace_back();
        // The callback captures the index rather than a reference to the element, since a later
        // emplace_back may reallocate m_responses.
        m_requests.push_back(m_client->get({url, {}, limits}, [this, index](const auto &response) {
            std::lock_guard lock(m_mutex);
            m_responses[index] = response;
        }));
        return index;
    }

    HttpResponse wait(std::size_t index)
    {
        // On timeout this only records a failure and goes on, so wait then returns a default
        // HttpResponse instead of aborting the test.
        EXPECT_TRUE(test::waitUntil([&] {
            std::lock_guard lock(m_mutex);
            return m_responses[index].has_value();
        }));
        std::lock_guard lock(m_mutex);
        return m_responses[index].value_or(HttpResponse{});
    }

private:
    // Captured at construction, before the constructor replaces the default, and put back by the
    // destructor.
    const QSslConfiguration m_original = QSslConfiguration::defaultConfiguration();
    std::shared_ptr<HttpClient> m_client = HttpClient::makeNetworkClient();
    std::mutex m_mutex;
    // One slot per get in call order, empty until that request's callback runs.
    std::vector<std::optional<HttpResponse>> m_responses;
    // Kept so each request lives as long as the Client.
    std::vector<std::shared_ptr<HttpRequest>> m_requests;
};

const char *nameOf(Transport transport)
{
    // Any transport other than http2 is named HTTP/1.1 in trace text.
    return transport == Transport::http2 ? "HTTP/2" : "HTTP/1.1";
}

// A body that compresses, though not to nothing.
QByteArray text()
{
    QByteArray body;
    for (int line = 0; body.size() < 100000; ++line)
        body += "line " + QByteArray::number(line * 7919 % 100003) + " of a body\n";
    // The loop overshoots by part of a line; left trims to exactly 100000 bytes.
    return body.left(100000);
}

// `body` given to `inflater` `piece` bytes at a time and inflated into at
// most `room` bytes at a time, as a reader with little room does.
QByteArray inflateInPieces(BodyInflater &inflater, const QByteArray &body, qsizetype piece,
                           qint64 room)
{
    QByteArray inflated;
    // Once false, both loops stop and what was inflated so far is returned.
    bool ok = true;
    for (qsizetype at = 0; ok && at < body.size(); at += piece) {
        inflater.take(body.constData() + at, std::min(piece, body.size() - at));
        // Room of 3 makes many rounds per piece. A round counts as progress only if it adds output
        // or uses up the input, so a stalled inflater ends the loop instead of spinning.
        while (ok && inflater.holdsInput()) {
            const qsizetype before = inflated.size();
            ok = inflater.inflate(inflated, room) &&
                 (inflated.size() > before || !inflater.holdsInput());
        }
    }
    return inflated;
}

} // namespace

// A gzip body of several members reads as all of them, in pieces however
// small; after a member only another may follow.
TEST(BodyInflater, GzipMembersReadOneAfterAnother)
{
    // a is the first 40000 bytes; b is short and compresses to a small member.
    const QByteArray a = text().left(40000);
    const QByteArray b = "and then the second member\n";
    const struct {
        const char *name;
        QByteArray coded;
        // A body that is present but not ended marks input cut short: the prefix inflates without
        // failure.
        std::optional<QByteArray> body; // none: malformed
        // Whether the inflater reports its last member complete.
        bool ended;
    } cases[] = {
        {"gzip(a) + gzip(b)", gzipped(a) + gzipped(b), a + b, true},
        {"an empty member between", gzipped(a) + gzipped({}) + gzipped(b), a + b, true},
        {"a thousand small members", gzipped(b).repeated(1000), b.repeated(1000), true},
        {"one member", gzipped(a), a, true},
        {"bytes that are no member", gzipped(a) + "trailing text", std::nullopt, false},
        {"zeros after the member", gzipped(a) + QByteArray(8, '\0'), std::nullopt, false},
        {"a member's magic, then garbage", gzipped(a) + "\x1f\x8bxxxxxxxxxxxx", std::nullopt,
         false},
        {"zlib streams are not members", zlibStream(a) + zlibStream(b), std::nullopt, false},
        // What may begin a member, and then the body ends: cut short.
        {"a first magic byte at the end", gzipped(a) + "\x1f", a, false},
        {"the second member cut in its head", gzipped(a) + gzipped(b).left(8), a, false},
    };
    for (const auto &c : cases) {
        // Each case runs 3 piece sizes by 2 rooms, six runs; 1 << 20 hands over the whole body in
        // one piece.
        for (const qsizetype piece : {qsizetype(1), qsizetype(7), qsizetype(1) << 20}) {
            for (const qint64 room : {qint64(3), qint64(1) << 20}) {
                SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece) +
                             ", room " + std::to_string(room));
                const auto inflater = BodyInflater::forCodings("gzip");
                const QByteArray inflated = inflateInPieces(*inflater, c.coded, piece, room);
                // Failure text is empty exactly when a body is expected, including the cut-short
                // cases.
                EXPECT_EQ(inflater->failure(), c.body ? QString() : BodyInflater::malformedText);
                if (c.body)
                    EXPECT_TRUE(inflated == *c.body) << inflated.size() << " bytes";
                EXPECT_EQ(inflater->ended(), c.ended);
            }
        }
    }
}

// Bombs several at once share a client's connections: each is refused as
// soon as it inflates past its bound, and none waits for its deadline.
TEST(CompressedReplies, BombsFailAsTooLargeLongBeforeTheirDeadline)
{
    const QByteArray gibibyte = gzippedZeros(1024);
    // 64 << 20 is 67108864 zero bytes, compressed by brotli and zstd below.
    const QByteArray zeros(64 << 20, '\0');
    const struct {
        const char *name;
        QByteArray coding;
        QByteArray body;
    } bombs[] = {
        {"gzip", "gzip", gibibyte},
        {"deflate", "deflate", zlibStream({}, qint64(1) << 30)},
        {"br", "br", brotli(zeros)},
        {"zstd", "zstd", zstdFrame(zeros)},
        {"gzip in gzip", "gzip, gzip", gzipped(gibibyte)},
    };
    // A fresh server and client per transport, so connections from one never serve the other.
    for (const Transport transport : {Transport::plain, Transport::http2}) {
        LocalHttpServer server(0, transport);
        Client client;
        for (const auto &bomb : bombs) {
            const QString path = QString("/bomb/") + bomb.name;
            server.setReply(path, {.body = bomb.body,
                                   .contentType = "application/octet-stream",
                                   .fields = "Content-Encoding: " + bomb.coding + "\r\n"});
            // The same bomb is sent 1, 3 and then 6 times at once on the same client.
            for (const int count : {1, 3, 6}) {
                SCOPED_TRACE(std::string(nameOf(transport)) + ", " + bomb.name + " x" +
                             std::to_string(count));
                // Taken before sending, so the 10 s bound covers every request of the round.
                const auto started = std::chrono::steady_clock::now();
                std::vector<std::size_t> sent;
                for (int i = 0; i < count; ++i)
                    sent.push_back(client.get(server.url(path), {20s, 20s, 8 << 20}));
                for (const std::size_t index : sent) {
                    const HttpResponse response = client.wait(index);
                    EXPECT_EQ(response.errorText.toStdString(), "The reply is too large.");
                    EXPECT_EQ(response.body, std::nullopt);
                }
                // Far below the deadline, however loaded the machine.
                EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
            }
        }
    }
}

// A body that stops before its end fails, whether its compressed stream or
// its HTTP/2 stream says so; the same bodies whole arrive whole.
TEST(CompressedReplies, ABodyCutShortFailsAndWholeArrivesWhole)
{
    const QByteArray body = text();
    // Two gzip members split at byte 50000 of the text.
    const QByteArray members = gzipped(body.left(50000)) + gzipped(body.mid(50000));
    const struct {
        const char *coding;
        QByteArray coded;
    } codings[] = {
        {"gzip", members},    {"deflate", zlibStream(body)}, {"deflate", rawDeflated(body)},
        {"br", brotli(body)}, {"zstd", zstdFrame(body)},     {"gzip, br", brotli(gzipped(body))},
        {"identity", body},
    };
    for (const Transport transport : {Transport::plain, Transport::http2}) {
        LocalHttpServer server(0, transport);
        Client client;
        // Keeps increasing across codings and cases, so each request has a path of its own on this
        // server.
        int index = 0;
        for (const auto &c : codings) {
            const QByteArray fields = QByteArray("Content-Encoding: ") + c.coding + "\r\n";
            // Two thirds, rounded down: a 100000-byte identity body is cut to 66666 bytes.
            const QByteArray cut = c.coded.left(c.coded.size() * 2 / 3);
            const struct {
                const char *name;
                LocalHttpServer::Reply reply;
                std::optional<QByteArray> body;
                const char *error;
            } cases[] = {
                {"whole", {.body = c.coded, .fields = fields}, body, ""},
                // Its length says it is whole; only the coding can tell.
                {"cut, its length the cut's",
                 {.body = cut, .fields = fields},
                 c.coding == QByteArray("identity") ? std::optional(body.left(cut.size()))
                                                    : std::nullopt,
                 c.coding == QByteArray("identity") ? "" : "The reply is cut short."},
                // Over HTTP/2 a stream reset with NO_ERROR before its end.
                {"cut, its length the whole's",
                 {.body = cut,
                  .fields = fields,
                  .delivery = Delivery::cut,
                  .declaredLength = c.coded.size()},
                 std::nullopt,
                 "The reply is cut short."},
            };
            for (const auto &row : cases) {
                SCOPED_TRACE(std::string(nameOf(transport)) + ", " + c.coding + " #" +
                             std::to_string(index) + ", " + row.name);
                // A new path per row, so setReply never changes a reply already asked for.
                const QString path = QString("/body/%1").arg(index++);
                server.setReply(path, row.reply);
                const HttpResponse response = client.wait(client.get(server.url(path)));
                // libcurl drops a stream's head when its reset comes with it.
                if (transport == Transport::http2 && row.reply.delivery == Delivery::cut)
                    EXPECT_THAT(
                        response.errorText.toStdString(),
                        AnyOf(row.error, "The server closed the connection without a reply."));
                else
                    EXPECT_EQ(response.errorText.toStdString(), row.error);
                // Both sides are optionals, so an absent body matches only an expected absence; on
                // mismatch the size printed for no body is that of "(none)", 6.
                EXPECT_TRUE(response.body == row.body)
                    << response.body.value_or("(none)").size() << " bytes";
            }
        }
    }
}

// A coding we cannot undo, or more than five, fails the reply in its own
// words rather than as a body cut short.
TEST(CompressedReplies, CodingsThatCannotBeUndoneAreNamed)
{
    const QByteArray body = text();
    const struct {
        const char *coding;
        QByteArray coded;
        QString error;
    } cases[] = {
        {"compress", body, BodyInflater::unknownCodingText},
        {"gzip, gzip, gzip, gzip, gzip, gzip",
         gzipped(gzipped(gzipped(gzipped(gzipped(gzipped(body)))))),
         BodyInflater::tooManyCodingsText},
    };
    // One plain server suffices: both failures come from the Content-Encoding field, not the
    // transport.
    LocalHttpServer server(0, Transport::plain);
    Client client;
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.coding);
        // Separate paths, so the second reply does not replace the first.
        const QString path = QString("/coded/%1").arg(index++);
        server.setReply(path, {.body = c.coded,
                               .fields = QByteArray("Content-Encoding: ") + c.coding + "\r\n"});
        const HttpResponse response = client.wait(client.get(server.url(path)));
        // The inflater's own texts, unknown coding or too many codings, not a cut-short message.
        EXPECT_EQ(response.errorText, c.error);
        // No body at all, not even the coded bytes.
        EXPECT_FALSE(response.body);
    }
}

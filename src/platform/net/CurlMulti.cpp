#include "platform/net/CurlMulti.h"

#include <QSocketNotifier>

#include <curl/curl.h>

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace corvane {

namespace {

// Whether a request that a connection left unanswered goes again from the
// wait list: a GET or a HEAD. libcurl sends one with a body again itself,
// rewinding the body; reset and sent again from the wait list, it would go
// without its body and never end.
bool goesAgainFromTheWaitList(CURL *easy)
{
    const char *method = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_METHOD, &method);
    return method && (std::strcmp(method, "GET") == 0 || std::strcmp(method, "HEAD") == 0);
}

} // namespace

struct CurlMulti::Watch {
    QSocketNotifier *read = nullptr;
    QSocketNotifier *write = nullptr;

    void set(QSocketNotifier *notifier, bool enabled)
    {
        if (notifier->isEnabled() != enabled)
            notifier->setEnabled(enabled);
    }
};

CurlMulti::CurlMulti()
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    m_multi = curl_multi_init();
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlMulti::onSocket);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlMulti::onTimer);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_MAX_HOST_CONNECTIONS, maximumHostConnections);
    curl_multi_setopt(m_multi, CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
    curl_multi_setopt(m_multi, CURLMOPT_MAX_CONCURRENT_STREAMS, maximumStreams);
    m_timer.setSingleShot(true);
    // libcurl's own timeouts, the connect timeout at a deadline among them:
    // a coarse timer may wake it 5% late.
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, &m_context,
                     [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    m_fullCheck.setSingleShot(true);
    QObject::connect(&m_fullCheck, &QTimer::timeout, &m_context, [this] { releaseWaiting(); });
}

CurlMulti::~CurlMulti()
{
    for (const auto &[easy, transfer] : std::exchange(m_transfers, {}))
        if (transfer.started)
            curl_multi_remove_handle(m_multi, easy);
    // Closing the connections tells us of no socket any more.
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, nullptr);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, nullptr);
    curl_multi_cleanup(m_multi);
    m_watches.clear();
}

bool CurlMulti::Origin::idle() const
{
    return !first && waiting.isEmpty() && unplaced == 0 &&
           std::all_of(connections.begin(), connections.end(),
                       [](const auto &entry) { return entry.second.placed == 0; });
}

CurlMulti::Connection *CurlMulti::Origin::currentConnection()
{
    const auto found = connections.find(current);
    return current.isEmpty() || found == connections.end() ? nullptr : &found->second;
}

void CurlMulti::Origin::markGoingAway(QString connection)
{
    // Forgotten once nothing of its own runs on it.
    if (const auto found = connections.find(connection);
        found != connections.end() && found->second.placed <= 0)
        connections.erase(found);
    if (current == connection)
        current.clear();
}

struct CurlMulti::TransferCallbacks {
    // Asked for every socket the transfer would open. The transfer, in its
    // node of the map, outlives its time in libcurl.
    static curl_socket_t openSocket(void *data, curlsocktype purpose, curl_sockaddr *address)
    {
        auto *transfer = static_cast<Transfer *>(data);
        CurlMulti *multi = transfer->multi;
        // Another address of one already turned away.
        if (transfer->sentBack)
            return CURL_SOCKET_BAD;
        const auto origin = multi->m_origins.find(transfer->origin);
        if (purpose == CURLSOCKTYPE_IPCXN && origin != multi->m_origins.end() &&
            origin->second.multiplexed) {
            // libcurl sends the request again: the connection it went on
            // ended it unanswered, and takes no more.
            const QString ended = transfer->connection;
            if (!ended.isEmpty())
                leftUnanswered(origin->second, *transfer);
            if (!goesAgainFromTheWaitList(transfer->easy)) {
                // One with a body goes where libcurl sends it, on a
                // connection of its own if need be: when sent again, off
                // the connection that ended it and on its way to the next.
                if (!ended.isEmpty()) {
                    multi->leave(origin->second, *transfer);
                    transfer->unplaced = true;
                    ++origin->second.unplaced;
                }
            } else if (!ended.isEmpty() || !multi->mayOpen(origin->second, *transfer)) {
                multi->leave(origin->second, *transfer);
                transfer->sentBack = true;
                return CURL_SOCKET_BAD;
            }
        }
        // Not handed on to the tools the program runs.
        return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    }

    // Called as the transfer's request is about to go on a connection, new
    // or shared.
    static int request(void *data, char *, char *localAddress, int, int localPort)
    {
        auto *transfer = static_cast<Transfer *>(data);
        CurlMulti *multi = transfer->multi;
        const auto found = multi->m_origins.find(transfer->origin);
        if (found == multi->m_origins.end())
            return CURL_PREREQFUNC_OK;
        Origin &origin = found->second;
        if (!transfer->connection.isEmpty() && origin.multiplexed) {
            // Sent again by libcurl, here on another connection: the one it
            // went on first ended it unanswered.
            leftUnanswered(origin, *transfer);
            if (goesAgainFromTheWaitList(transfer->easy)) {
                multi->leave(origin, *transfer);
                transfer->sentBack = true;
                return CURL_PREREQFUNC_ABORT;
            }
        }
        multi->leave(origin, *transfer);
        transfer->connection =
            QStringLiteral("%1 %2").arg(QLatin1String(localAddress)).arg(localPort);
        Connection &connection = origin.connections[transfer->connection];
        // The full wait counts from now on a connection kept with nothing on
        // it.
        if (connection.placed++ == 0)
            connection.lastFreed = std::chrono::steady_clock::now();
        if (origin.multiplexed && origin.first == transfer->easy) {
            // The connection it found or opened takes the others.
            origin.first = nullptr;
            origin.current = transfer->connection;
        }
        return CURL_PREREQFUNC_OK;
    }
};

bool CurlMulti::add(CURL *easy, Done done, const QString &origin, SetUp setUp)
{
    Transfer &transfer = m_transfers[easy];
    transfer = {};
    transfer.done = std::move(done);
    transfer.setUp = std::move(setUp);
    transfer.origin = origin;
    transfer.multi = this;
    transfer.easy = easy;
    transfer.order = ++m_added;
    forgetIdleOrigins();
    if (!origin.isEmpty() && !m_servesOneAtATime.contains(origin)) {
        // Goes first, alone, or waits its turn.
        Origin &waitedFor = m_origins[origin];
        if (waitedFor.first || waitedFor.multiplexed) {
            waitedFor.waiting.append(easy);
            release(origin);
            return true;
        }
        waitedFor.first = easy;
    } else if (!origin.isEmpty()) {
        // Nothing to wait for: it takes a connection of its own.
        curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 0L);
    }
    if (start(easy))
        return true;
    forget(easy);
    m_transfers.erase(easy);
    return false;
}

bool CurlMulti::start(CURL *easy)
{
    Transfer &transfer = m_transfers[easy];
    // Every transfer's sockets, those of origins that wait for nothing too.
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &TransferCallbacks::openSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &TransferCallbacks::request);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &transfer);
    if (curl_multi_add_handle(m_multi, easy) != CURLM_OK)
        return false;
    transfer.started = true;
    if (const auto origin = m_origins.find(transfer.origin); origin != m_origins.end()) {
        ++origin->second.unplaced;
        transfer.unplaced = true;
    }
    return true;
}

bool CurlMulti::mayOpen(Origin &origin, Transfer &transfer)
{
    if (origin.first == transfer.easy)
        return true;
    if (Connection *current = origin.currentConnection(); current && current->placed > 0) {
        // The server allows no more streams than run on it. `placed` may
        // still count transfers that libcurl ended in this same turn, so the
        // cap learned is only ever lowered: a refusal below it is no sign of
        // going away. One that is going away is told by the requests it
        // leaves unanswered, by having none left, or by staying full.
        if (current->placed < current->streams) {
            current->streams = current->placed;
            current->lastFreed = std::chrono::steady_clock::now();
        }
        return false;
    }
    // With nothing on it: the connection takes no more. The first in line
    // opens the next one, so that none is turned away far more often than
    // another.
    origin.markGoingAway(origin.current);
    return false;
}

void CurlMulti::leave(Origin &origin, Transfer &transfer)
{
    if (std::exchange(transfer.unplaced, false))
        --origin.unplaced;
    const QString connection = std::exchange(transfer.connection, {});
    const auto found = origin.connections.find(connection);
    if (connection.isEmpty() || found == origin.connections.end())
        return;
    found->second.lastFreed = std::chrono::steady_clock::now();
    if (--found->second.placed <= 0 && connection != origin.current)
        origin.connections.erase(found);
}

bool CurlMulti::tookBack(CURL *easy, Transfer &transfer, int &result)
{
    if (std::exchange(transfer.sentBack, false)) {
        if (result != CURLE_COULDNT_CONNECT && result != CURLE_ABORTED_BY_CALLBACK)
            return false;
    } else if (!refusedAtTheEnd(transfer, result)) {
        return false;
    }
    // Made again when every other transfer to it ended meanwhile.
    Origin &origin = m_origins[transfer.origin];
    leave(origin, transfer);
    if (origin.first == easy)
        origin.first = nullptr;
    if (!origin.answered && origin.refusals >= maximumUnansweredRefusals) {
        // A server that closes every connection before it answers: the
        // requests waiting for it end too, rather than each trying anew.
        result = CURLE_GOT_NOTHING;
        for (CURL *other : std::exchange(origin.waiting, {}))
            refuse(other, CURLE_GOT_NOTHING);
        return false;
    }
    if (transfer.refusals > maximumRefusals) {
        // The server answers nothing of what it is sent.
        result = CURLE_SEND_ERROR;
        return false;
    }
    curl_multi_remove_handle(m_multi, easy);
    transfer.started = false;
    if (transfer.setUp) {
        curl_easy_reset(easy);
        transfer.setUp(easy);
    }
    // In the order they came, so that no transfer is refused much more often
    // than another.
    const auto later = std::find_if(origin.waiting.begin(), origin.waiting.end(), [&](CURL *other) {
        return m_transfers.at(other).order > transfer.order;
    });
    origin.waiting.insert(later, easy);
    return true;
}

bool CurlMulti::refusedAtTheEnd(Transfer &transfer, int &result)
{
    // libcurl 7.88 reports a stream that a GOAWAY refused as a failure of
    // HTTP/2, not to be sent again, when its end is the last the connection
    // has to tell. Only a request that may be sent twice is sent again, and
    // only while nothing of the server's reply came: a proxy's reply to
    // CONNECT, on the tunnel the transfer opened, is none of it.
    const auto found = m_origins.find(transfer.origin);
    if (result != CURLE_HTTP2 || found == m_origins.end() || transfer.connection.isEmpty())
        return false;
    Origin &origin = found->second;
    long status = 0;
    long connectStatus = 0;
    long headBytes = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(transfer.easy, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
    curl_easy_getinfo(transfer.easy, CURLINFO_HEADER_SIZE, &headBytes);
    if (status != 0 || (headBytes != 0 && connectStatus == 0))
        return false;
    if (!goesAgainFromTheWaitList(transfer.easy)) {
        // Whether the server saw it is not known. A GOAWAY is no breach of
        // the protocol: it is told what it saw.
        result = CURLE_GOT_NOTHING;
        return false;
    }
    leftUnanswered(origin, transfer);
    return true;
}

void CurlMulti::leftUnanswered(Origin &origin, Transfer &transfer)
{
    origin.markGoingAway(transfer.connection);
    ++transfer.refusals;
    if (!origin.answered)
        ++origin.refusals;
}

void CurlMulti::startOrRefuse(CURL *easy)
{
    if (!start(easy))
        refuse(easy, CURLE_FAILED_INIT);
}

void CurlMulti::remove(CURL *easy)
{
    const auto found = m_transfers.find(easy);
    if (found != m_transfers.end())
        drop(found);
}

CurlMulti::Done CurlMulti::drop(std::unordered_map<CURL *, Transfer>::iterator found)
{
    CURL *easy = found->first;
    Done done = std::move(found->second.done);
    const bool started = found->second.started;
    forget(easy);
    m_transfers.erase(found);
    if (started)
        curl_multi_remove_handle(m_multi, easy);
    releaseWaiting();
    return done;
}

void CurlMulti::forget(CURL *easy)
{
    const auto transfer = m_transfers.find(easy);
    if (transfer == m_transfers.end() || transfer->second.origin.isEmpty())
        return;
    const auto found = m_origins.find(transfer->second.origin);
    if (found == m_origins.end())
        return;
    Origin &origin = found->second;
    if (transfer->second.started && hasBegun(easy))
        origin.answered = true;
    origin.waiting.removeOne(easy);
    if (origin.first == easy)
        origin.first = nullptr;
    leave(origin, transfer->second);
    // Kept for its next requests; forgotten as the next one is added.
    if (origin.idle())
        origin.idleSince = std::chrono::steady_clock::now();
}

void CurlMulti::forgetIdleOrigins()
{
    const auto now = std::chrono::steady_clock::now();
    const bool crowded = m_origins.size() > maximumOriginsKept;
    for (auto origin = m_origins.begin(); origin != m_origins.end();) {
        if (origin->second.idle() && (crowded || now - origin->second.idleSince >= originKept))
            origin = m_origins.erase(origin);
        else
            ++origin;
    }
}

bool CurlMulti::hasBegun(CURL *easy)
{
    // Set once the reply has begun, over a connection new or reused. By then
    // an HTTP/2 server's settings have come too: released before them, a
    // burst would find the connection holding only libcurl's default of 100
    // streams and open more connections for the rest.
    curl_off_t begun = 0;
    return curl_easy_getinfo(easy, CURLINFO_STARTTRANSFER_TIME_T, &begun) == CURLE_OK && begun > 0;
}

void CurlMulti::releaseWaiting()
{
    std::vector<QString> names;
    for (const auto &[name, origin] : m_origins)
        if (!origin.waiting.isEmpty())
            names.push_back(name);
    for (const QString &name : names)
        release(name);
}

void CurlMulti::release(const QString &name)
{
    // A transfer refused on the way may take the origin with it.
    auto found = m_origins.find(name);
    if (found == m_origins.end())
        return;
    Origin &origin = found->second;
    // Its first reply has begun: what it speaks is learned, whether or not
    // others wait, for its next requests too.
    if (!origin.multiplexed && origin.first && hasBegun(origin.first)) {
        origin.answered = true;
        long version = 0;
        curl_easy_getinfo(origin.first, CURLINFO_HTTP_VERSION, &version);
        if (version != 0 && version < CURL_HTTP_VERSION_2_0) {
            // A server of HTTP/1.1 serves one request at a time on a
            // connection: the others take connections of their own, as many
            // as a host may have, rather than wait for it.
            if (m_servesOneAtATime.size() >= maximumOriginsKept)
                m_servesOneAtATime.clear();
            m_servesOneAtATime.insert(name);
            for (CURL *easy : std::exchange(origin.waiting, {})) {
                curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 0L);
                startOrRefuse(easy);
            }
            return;
        }
        // The others go on the connection its reply came over.
        origin.multiplexed = true;
        origin.current = m_transfers[std::exchange(origin.first, nullptr)].connection;
    }
    if (origin.waiting.isEmpty())
        return;
    if (!origin.multiplexed) {
        // The first ended before its reply began: another goes first.
        if (!origin.first) {
            origin.first = origin.waiting.takeFirst();
            startOrRefuse(origin.first);
        }
        return;
    }
    // One is finding or opening the next connection: the others wait for it.
    if (origin.first)
        return;
    if (!origin.currentConnection()) {
        origin.first = origin.waiting.takeFirst();
        startOrRefuse(origin.first);
        return;
    }
    for (; found != m_origins.end() && !found->second.waiting.isEmpty();
         found = m_origins.find(name)) {
        Connection *current = found->second.currentConnection();
        if (!current)
            return;
        if (current->placed + found->second.unplaced >= current->streams) {
            // Full for long, none of its transfers ending and none on its
            // way to it: taken for going away, and the first in line opens
            // the next connection. Else looked at again in a while.
            if (found->second.unplaced == 0 &&
                std::chrono::steady_clock::now() - current->lastFreed >= fullWait) {
                found->second.markGoingAway(found->second.current);
                found->second.first = found->second.waiting.takeFirst();
                startOrRefuse(found->second.first);
            } else if (!m_fullCheck.isActive()) {
                m_fullCheck.start(fullWait);
            }
            return;
        }
        startOrRefuse(found->second.waiting.takeFirst());
    }
}

void CurlMulti::refuse(CURL *easy, int result)
{
    // Told as a transfer that ended, from the event loop, unless removed first.
    forget(easy);
    m_transfers[easy].refusedWith = result;
    QMetaObject::invokeMethod(
        &m_context,
        [this, easy] {
            const auto found = m_transfers.find(easy);
            if (found == m_transfers.end() || !found->second.refusedWith)
                return;
            Done done = std::move(found->second.done);
            const int result = *found->second.refusedWith;
            m_transfers.erase(found);
            done(result);
        },
        Qt::QueuedConnection);
}

void CurlMulti::resume(CURL *easy)
{
    const CURLcode result = curl_easy_pause(easy, CURLPAUSE_CONT);
    const auto found = m_transfers.find(easy);
    if (result == CURLE_OK || found == m_transfers.end())
        return;
    // A callback refused what libcurl held back: libcurl leaves the transfer
    // where it is, so it ends here.
    drop(found)(result);
}

int CurlMulti::onSocket(CURL *, curl_socket_t socket, int what, void *self, void *)
{
    auto *multi = static_cast<CurlMulti *>(self);
    if (what == CURL_POLL_REMOVE) {
        const auto found = multi->m_watches.find(socket);
        if (found == multi->m_watches.end())
            return 0;
        // Perhaps in the middle of its own signal; the socket's number may
        // come back at once for another.
        for (QSocketNotifier *notifier : {found->second->read, found->second->write}) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
        multi->m_watches.erase(found);
        return 0;
    }
    std::unique_ptr<Watch> &watch = multi->m_watches[socket];
    if (!watch) {
        watch = std::make_unique<Watch>();
        watch->read = new QSocketNotifier(socket, QSocketNotifier::Read, &multi->m_context);
        watch->write = new QSocketNotifier(socket, QSocketNotifier::Write, &multi->m_context);
        QObject::connect(watch->read, &QSocketNotifier::activated, &multi->m_context,
                         [multi, socket] { multi->act(socket, CURL_CSELECT_IN); });
        QObject::connect(watch->write, &QSocketNotifier::activated, &multi->m_context,
                         [multi, socket] { multi->act(socket, CURL_CSELECT_OUT); });
    }
    watch->set(watch->read, what == CURL_POLL_IN || what == CURL_POLL_INOUT);
    watch->set(watch->write, what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
    return 0;
}

int CurlMulti::onTimer(CURLM *, long milliseconds, void *self)
{
    auto *multi = static_cast<CurlMulti *>(self);
    if (milliseconds < 0)
        multi->m_timer.stop();
    else
        multi->m_timer.start(int(std::min<long>(milliseconds, 1 << 30)));
    return 0;
}

void CurlMulti::act(int socket, int events)
{
    int running = 0;
    curl_multi_socket_action(m_multi, socket, events, &running);
    collectDone();
    if (!m_origins.empty())
        releaseWaiting();
}

void CurlMulti::collectDone()
{
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL *easy = message->easy_handle;
        int result = message->data.result;
        const auto found = m_transfers.find(easy);
        if (found == m_transfers.end() || tookBack(easy, found->second, result))
            continue;
        // A first transfer may end within the pass that began its reply:
        // what its server speaks is learned now, and the others go, before
        // another would go first and alone.
        if (const auto origin = m_origins.find(found->second.origin);
            origin != m_origins.end() && origin->second.first == easy &&
            !origin->second.multiplexed && hasBegun(easy))
            release(QString(origin->first));
        Done done = std::move(found->second.done);
        forget(easy);
        m_transfers.erase(found);
        curl_multi_remove_handle(m_multi, easy);
        // May add or remove transfers: the messages left stay valid.
        done(result);
    }
}

} // namespace corvane

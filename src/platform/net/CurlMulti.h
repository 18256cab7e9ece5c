#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

typedef void CURL;
typedef void CURLM;

class QSocketNotifier;

namespace corvane {

// One libcurl multi handle driven by the event loop of the thread that made
// it: its sockets are watched by socket notifiers and its timeouts by a
// timer, so no thread waits on a transfer. The transfers added to it share
// its connections (HTTP/1.1 connections kept alive, HTTP/2 multiplexed), at
// most `maximumHostConnections` to a host; the others wait for one.
//
// While nothing is known of an HTTPS origin, one transfer to it goes first
// and the others wait until its reply has begun: libcurl would otherwise open
// a connection for each while the first one's protocol is unknown, where over
// HTTP/2 they all share the first. Once an origin is known to speak
// HTTP/1.1, its transfers open connections of their own, up to the host's
// limit, without waiting.
//
// Over HTTP/2, new transfers go as streams of one connection, no more at once
// than it has streams for, and the others wait for a stream to free: libcurl
// would open another connection for a transfer that finds the first full.
// libcurl does not say how many streams the server allows; where it allows
// fewer than we send, a transfer about to open a connection beside it is
// sent back to wait instead, and tells how many fit. That is learned for
// that connection alone, and only ever lowered. A connection that ends a
// request unanswered, or that turns a transfer away with none left, is going
// away (a GOAWAY came, or it closed): one transfer opens the next connection
// while the others wait, and once its request is on its way they go on at
// full width there. Requests that a GOAWAY left unanswered never reached the
// server: libcurl would send them again itself and give up after five tries,
// or fail the last one the connection had to tell, so they wait here again,
// in the order they came, for a connection that takes them, whatever is
// known of the origin: the first request to a server that is reloading, or
// one that crossed the GOAWAY of a connection the server found idle, too.
// Those are GETs and HEADs; a request with a body libcurl sends again itself,
// rewinding the body, as it opens a connection of its own if need be. While
// an origin has answered nothing, its requests are refused on a few
// connections at most, and then every one waiting for it fails. A GOAWAY
// that leaves nothing unanswered looks like a full connection: one that is
// full and has had none of its transfers end, nor its cap lowered, for
// `fullWait` is taken for going away too, lest the others wait for the
// longest of its answers. What is learned of an origin (that it multiplexes,
// the cap of its connection, that it answers) is kept for `originKept` after
// it has nothing in flight: its next requests likely go on the connection
// libcurl kept.
class CurlMulti {
public:
    static constexpr long maximumHostConnections = 6;
    // Streams of one HTTP/2 connection at once, unless the server allows
    // fewer: what servers are asked to allow at least, and what libcurl
    // takes them to allow until their settings come.
    static constexpr long maximumStreams = 100;

    // Told, from the event loop and never from inside libcurl, how the
    // transfer ended (a CURLcode).
    using Done = std::function<void(int result)>;
    // Sets every option of the transfer's handle again, after a reset.
    using SetUp = std::function<void(CURL *easy)>;

    CurlMulti();
    // Every transfer is removed first.
    ~CurlMulti();
    CurlMulti(const CurlMulti &) = delete;
    CurlMulti &operator=(const CurlMulti &) = delete;

    // False when libcurl refused the handle. `origin` ("https://host:port")
    // names the HTTPS server whose connections the transfer may share; empty
    // for one that waits for nothing. A transfer sent back to wait is reset
    // before it goes again, as libcurl counts the tries of a handle however
    // often it is added, and `setUp` sets it up again.
    bool add(CURL *easy, Done done, const QString &origin = {}, SetUp setUp = {});
    // Ends the transfer where it is; its `done` does not run.
    void remove(CURL *easy);
    // Lets a paused transfer go on; its callbacks may run before this
    // returns, and its `done` when they refuse what libcurl held back.
    void resume(CURL *easy);

private:
    struct Watch;
    struct Transfer {
        Done done;
        SetUp setUp;
        QString origin;
        CurlMulti *multi = nullptr;
        CURL *easy = nullptr;
        // Its place in the order transfers came in.
        quint64 order = 0;
        // Handed to libcurl; else waiting for its origin's first reply or a
        // free stream.
        bool started = false;
        // Started and not yet sent on a connection: counted among its
        // origin's unplaced transfers.
        bool unplaced = false;
        // The connection its request went on ("local address port"); empty
        // before.
        QString connection;
        // Turned away by us before it reached a server: it waits again.
        bool sentBack = false;
        // How often a connection going away left it unanswered.
        int refusals = 0;
        // libcurl would not take it, or it ends with its origin: what it is
        // told, from the event loop.
        std::optional<int> refusedWith;
    };
    // One HTTP/2 connection of an origin.
    struct Connection {
        // Transfers whose requests went on it and have not ended.
        long placed = 0;
        // How many it takes at once: lowered to those on it when it turns
        // one away.
        long streams = maximumStreams;
        // When it was opened or its cap lowered, a transfer on it ended, or
        // it took one with none on it.
        std::chrono::steady_clock::time_point lastFreed = std::chrono::steady_clock::now();
    };
    // The transfer that goes first, those that wait, and the connections
    // its transfers are on. Kept while any of them is, and for
    // `originKept` after.
    struct Origin {
        // While the protocol is unknown, the one transfer that goes; once
        // it is HTTP/2, the one that finds or opens the connection the
        // others go on next.
        CURL *first = nullptr;
        QList<CURL *> waiting;
        long unplaced = 0;
        // Its first reply came over HTTP/2: the others go as streams free.
        bool multiplexed = false;
        // A reply of it has begun.
        bool answered = false;
        // Connections that ended a request of it unanswered before it
        // answered any.
        int refusals = 0;
        // When it last came to have nothing in flight.
        std::chrono::steady_clock::time_point idleSince;
        // The connection new transfers go on; empty while none is known.
        QString current;
        // The current one, and those that took no more while transfers of
        // their own still run on them.
        std::unordered_map<QString, Connection> connections;

        bool idle() const;
        // The current connection, or none.
        Connection *currentConnection();
        // New transfers go on it no more.
        void markGoingAway(QString connection);
    };

    static int onSocket(CURL *easy, int socket, int what, void *self, void *socketData);
    static int onTimer(CURLM *multi, long milliseconds, void *self);
    // What libcurl asks of each transfer as it opens a socket, and as its
    // request goes on a connection.
    struct TransferCallbacks;
    friend struct TransferCallbacks;
    void act(int socket, int events);
    void collectDone();
    bool start(CURL *easy);
    // Lets the transfers waiting for an origin go: once its first one's
    // reply has begun, as many as its connection has streams for; another
    // one first when it ended or when the connection took no more.
    void releaseWaiting();
    void release(const QString &name);
    // Starts it, or tells it that libcurl would not take it.
    void startOrRefuse(CURL *easy);
    // Whether a transfer of a multiplexed origin may open a connection:
    // only its first may. Another one that would tells of the current
    // connection: it is full, or going away.
    bool mayOpen(Origin &origin, Transfer &transfer);
    // Takes the transfer off its connection, or out of the unplaced ones.
    void leave(Origin &origin, Transfer &transfer);
    // Whether the transfer ended only because we, or a connection going
    // away, turned it away: it waits again, in the order it came. Else
    // `result` is what it is told.
    bool tookBack(CURL *easy, Transfer &transfer, int &result);
    // Whether libcurl failed a stream that a GOAWAY refused rather than
    // send it again. One that does not go again is told, in `result`, that
    // the connection closed without a reply.
    bool refusedAtTheEnd(Transfer &transfer, int &result);
    // The connection the transfer went on ended it unanswered, and takes no
    // more.
    static void leftUnanswered(Origin &origin, Transfer &transfer);
    // Tells the transfer it ended with `result` (a CURLcode), from the
    // event loop.
    void refuse(CURL *easy, int result);
    void forget(CURL *easy);
    // Takes the transfer out of libcurl and of the tables, lets the waiting
    // ones go, and hands back what it was to be told.
    Done drop(std::unordered_map<CURL *, Transfer>::iterator found);
    // Forgets the origins that have had nothing in flight for `originKept`,
    // or every one with nothing in flight past `maximumOriginsKept`.
    void forgetIdleOrigins();
    static bool hasBegun(CURL *easy);

    CURLM *m_multi = nullptr;
    // The notifiers' parent: deleting it takes the retired ones too.
    QObject m_context;
    QTimer m_timer;
    // Looks again at the origins waiting for a full connection.
    QTimer m_fullCheck;
    std::unordered_map<int, std::unique_ptr<Watch>> m_watches;
    std::unordered_map<CURL *, Transfer> m_transfers;
    std::unordered_map<QString, Origin> m_origins;
    quint64 m_added = 0;
    // A server that answers at least one request a connection turns a
    // transfer away fewer times than a connection has streams: the wait
    // list keeps the order transfers came in.
    static constexpr int maximumRefusals = int(maximumStreams);
    // A server that has answered nothing is given so many connections: one
    // that is reloading refuses the streams of its first.
    static constexpr int maximumUnansweredRefusals = 3;
    static constexpr std::chrono::milliseconds fullWait{1000};
    // As long as libcurl keeps a connection that has nothing to do.
    static constexpr std::chrono::seconds originKept{120};
    // Origins whose first reply came over HTTP/1.1: their transfers wait for
    // nothing. Forgotten all at once past `maximumOriginsKept`.
    static constexpr std::size_t maximumOriginsKept = 256;
    std::unordered_set<QString> m_servesOneAtATime;
};

} // namespace corvane

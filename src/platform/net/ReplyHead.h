#pragma once

#include "platform/net/TransferFailure.h"

#include <QByteArray>
#include <QList>

#include <functional>
#include <utility>

namespace corvane {

// The head of one request's reply as libcurl hands it on, a line at a time:
// interim replies, the status line and the fields, a folded line continuing
// the field before it; first, through a proxy, the proxy's reply to
// CONNECT, refused at its first field unless it opens the tunnel; after a
// chunked body, the trailers. Held to the manager's bounds on the head's
// size and its fields. libcurl has checked the form of every line.
class ReplyHead {
public:
    using Field = std::pair<QByteArray, QByteArray>;
    enum class Line { taken, ended, refused };

    // For the next request, a redirect's.
    void reset() { *this = {}; }

    // A line of the head, its line end included. `isProxysReply` tells,
    // once asked at the line after a status line, whether that status was
    // the proxy's reply to CONNECT. `ended`: the blank line of the server's
    // head; `refused`: see `refusal()`.
    Line take(QByteArray line, const std::function<bool()> &isProxysReply);
    // A field after a chunked body, or the blank line ending them.
    Line takeTrailer(const QByteArray &line);

    int status() const { return m_status; }
    const QByteArray &reason() const { return m_reason; }
    const QList<Field> &fields() const { return m_fields; }
    // The field's value, those of its repeats joined by ", "; empty when
    // there is none. The name is compared without case.
    QByteArray field(const char *name) const;
    const TransferFailure &refusal() const { return m_refusal; }

private:
    Line refuse(const TransferFailure &failure);
    Line proxyLine(const QByteArray &line);

    // Whose head is being read: a proxy's reply to CONNECT comes first.
    enum class From { unknown, proxy, server };
    From m_from = From::unknown;
    bool m_tunnelled = false;
    int m_status = 0;
    QByteArray m_reason;
    QList<Field> m_fields;
    int m_fieldCount = 0;
    qint64 m_headBytes = 0;
    qint64 m_trailerBytes = 0;
    TransferFailure m_refusal;
};

} // namespace corvane

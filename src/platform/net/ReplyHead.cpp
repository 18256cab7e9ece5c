/*
 * Reads one reply's head a line at a time, keeping its status, reason and fields, and refuses the
 * head once a bound or rule is broken, leaving the failure in m_refusal through refuse(). Every
 * status line starts the head afresh, so after interim replies only the last head's fields remain.
 * The first line after a status line decides, once per head, whether that head is a proxy's reply
 * to CONNECT; proxyLine() then takes its lines until its blank line opens the tunnel.
 */
#include "platform/net/ReplyHead.h"

#include "platform/net/BoundedNetworkAccessManager.h"

namespace corvane {

ReplyHead::Line ReplyHead::refuse(const TransferFailure &failure)
{
    m_refusal = failure;
    return Line::refused;
}

ReplyHead::Line ReplyHead::take(QByteArray line, const std::function<bool()> &isProxysReply)
{
    // The count is never cleared at a status line, so the bound covers all heads of one request
    // together, line ends included.
    m_headBytes += line.size();
    if (m_headBytes > BoundedNetworkAccessManager::maximumHeadBytes)
        return refuse({QNetworkReply::ProtocolFailure, TransferFailure::headTooLargeText});
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.startsWith("HTTP/")) {
        // "HTTP/1.1 200 OK", "HTTP/2 200".
        const qsizetype space = line.indexOf(' ');
        // "HTTP/1.1 200 OK": space at 8, status "200", reason from 13, "OK". "HTTP/2 200": size 10
        // is not above 11, so the reason is empty.
        m_status = line.mid(space + 1, 3).toInt();
        m_reason = line.size() > space + 5 ? line.mid(space + 5).trimmed() : QByteArray();
        // A 1xx reply's fields must not carry into the final head.
        m_fields.clear();
        m_fieldCount = 0;
        m_from = From::unknown;
        return Line::taken;
    }
    if (m_from == From::unknown)
        m_from = !m_tunnelled && isProxysReply() ? From::proxy : From::server;
    if (m_from == From::proxy)
        return proxyLine(line);
    if (line.isEmpty())
        return Line::ended;
    if (line.front() == ' ' || line.front() == '\t') {
        // A folded line continues the field before it.
        if (m_fields.isEmpty())
            return refuse({QNetworkReply::ProtocolFailure, TransferFailure::headMalformedText});
        // "Vary: a" then " b" gives "a b". A folded line does not count toward m_fieldCount.
        m_fields.last().second += ' ' + line.trimmed();
        return Line::taken;
    }
    const qsizetype colon = line.indexOf(':');
    if (++m_fieldCount > BoundedNetworkAccessManager::maximumHeaderFields)
        return refuse({QNetworkReply::ProtocolFailure, TransferFailure::headTooLargeText});
    m_fields.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    return Line::taken;
}

// Anything but a tunnel is refused at its first field, as Qt does, rather
// than read on.
ReplyHead::Line ReplyHead::proxyLine(const QByteArray &line)
{
    if (m_status == 407)
        return refuse({QNetworkReply::ProxyAuthenticationRequiredError,
                       QStringLiteral("Proxy requires authentication")});
    if (m_status < 200 || m_status > 299)
        return refuse({QNetworkReply::UnknownProxyError, QStringLiteral("Proxy error: %1 %2")
                                                             .arg(m_status)
                                                             .arg(QString::fromLatin1(m_reason))
                                                             .trimmed()});
    // Status 0 and From::unknown make the next status line the server's. The proxy's fields were
    // never stored.
    if (line.isEmpty()) {
        // The tunnel is open: the server's reply follows.
        m_tunnelled = true;
        m_status = 0;
        m_reason.clear();
        m_from = From::unknown;
    }
    return Line::taken;
}

ReplyHead::Line ReplyHead::takeTrailer(const QByteArray &line)
{
    // Trailers have their own byte count, held to the head's bound.
    m_trailerBytes += line.size();
    if (m_trailerBytes > BoundedNetworkAccessManager::maximumHeadBytes)
        return refuse({QNetworkReply::ProtocolFailure, TransferFailure::trailerTooLargeText});
    return Line::taken;
}

QByteArray ReplyHead::field(const char *name) const
{
    QByteArray value;
    for (const auto &[field, content] : m_fields) {
        if (field.compare(name, Qt::CaseInsensitive) == 0)
            value = value.isEmpty() ? content : value + ", " + content;
    }
    return value;
}

} // namespace corvane

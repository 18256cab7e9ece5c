#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>

#include <memory>

class QNetworkReply;
class QNetworkRequest;

namespace corvane {

class CurlMulti;

// A reply of BoundedNetworkAccessManager: its request through libcurl, as
// that class says, from its start to its end: redirects followed, the body
// handed on (inflated by BodyInflater) as the reader makes room, failures in
// our words. Its head is read by ReplyHead. Started from the event loop.
QNetworkReply *makeCurlReply(QNetworkAccessManager *manager, std::shared_ptr<CurlMulti> multi,
                             QNetworkAccessManager::Operation operation,
                             const QNetworkRequest &request, QByteArray verb, QByteArray body);

} // namespace corvane

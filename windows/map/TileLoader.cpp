#include "TileLoader.h"

#include <QBuffer>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QWebEngineUrlRequestJob>

#include <memory>

namespace {

// Requests open at once to one host.
constexpr int kConnectionsPerHost = 2;
// A tile is some kilobytes; anything this large is not one.
constexpr qint64 kLargestTile = 4 * 1024 * 1024;
constexpr int kTimeLimitMs = 15000;
// Redirects a tile may go through, on its own host only.
constexpr int kRedirects = 3;
// What the network layer holds of a reply before it is read into the tile.
constexpr qint64 kReadBuffer = 64 * 1024;
constexpr qint64 kCacheBytes = 200LL * 1024 * 1024;

// The type of a tile's picture by its first bytes, for PNG, JPEG and WebP; empty for anything
// else. The page is answered with this type, never with the server's word: a picture of
// another kind (SVG among them) may carry script.
QByteArray pictureType(const QByteArray& data) {
    // PNG: an 8-byte signature. JPEG: SOI then a marker (3 bytes). WebP: "RIFF", 4 bytes of
    // length, "WEBP" (12 bytes).
    if (data.startsWith("\x89PNG\r\n\x1a\n"))
        return "image/png";
    if (data.startsWith("\xff\xd8\xff"))
        return "image/jpeg";
    if (data.size() >= 12 && data.startsWith("RIFF") && data.mid(8, 4) == "WEBP")
        return "image/webp";
    return {};
}

// The server's Content-Type says a picture at all (a server that calls an error page a
// picture, or a picture a page, is not believed either way).
bool saysPicture(const QByteArray& contentType) {
    return contentType.trimmed().toLower().startsWith("image/");
}

} // namespace

void AnswerJob(QWebEngineUrlRequestJob* job, const QByteArray& contentType,
               const QByteArray& data) {
    auto* body = new QBuffer(job); // goes with the job
    body->setData(data);
    job->reply(contentType, body);
}

TileLoader::TileLoader(const QString& cacheFolder, const QString& userAgent,
                       const QString& referer, QObject* parent)
    : QObject(parent),
      network_(new QNetworkAccessManager(this)),
      cache_(new QNetworkDiskCache(this)),
      userAgent_(userAgent),
      referer_(referer),
      timeLimit_(kTimeLimitMs) {
    cache_->setCacheDirectory(cacheFolder);
    cache_->setMaximumCacheSize(kCacheBytes);
    network_->setCache(cache_);
}

void TileLoader::load(QWebEngineUrlRequestJob* job, const QUrl& url) {
    // A tile the cache may still serve by the server's own headers needs no turn in the queue.
    const QNetworkCacheMetaData cached = cache_->metaData(url);
    if (cached.isValid() && cached.expirationDate().isValid() &&
        cached.expirationDate() > QDateTime::currentDateTimeUtc() && answerFromCache(job, url))
        return;
    const QString host = url.host();
    waiting_[host].enqueue({job, url});
    startNext(host);
}

void TileLoader::startNext(const QString& host) {
    QQueue<Request>& queue = waiting_[host];
    while (running_.value(host) < kConnectionsPerHost && !queue.isEmpty()) {
        const Request request = queue.dequeue();
        if (request.job) // tiles the page gave up meanwhile are not fetched
            start(request);
    }
}

void TileLoader::start(const Request& request) {
    QNetworkRequest outgoing(request.url);
    outgoing.setHeader(QNetworkRequest::UserAgentHeader, userAgent_);
    outgoing.setRawHeader("Referer", referer_.toUtf8());
    outgoing.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                          QNetworkRequest::PreferNetwork);
    outgoing.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                          QNetworkRequest::UserVerifiedRedirectPolicy);
    outgoing.setMaximumRedirectsAllowed(kRedirects);
    QNetworkReply* reply = network_->get(outgoing);
    reply->setReadBufferSize(kReadBuffer);
    ++running_[request.url.host()];
    // A redirect to another host would escape the limit of connections to a host; one to
    // https on the same host is an upgrade and is followed, one back to http is not.
    connect(reply, &QNetworkReply::redirected, reply, [reply, from = request.url](const QUrl& to) {
        const bool sameHost = to.host().compare(from.host(), Qt::CaseInsensitive) == 0;
        const bool safe = to.scheme() == QLatin1String("https") ||
                          (to.scheme() == QLatin1String("http") &&
                           from.scheme() == QLatin1String("http"));
        if (sameHost && safe)
            emit reply->redirectAllowed();
        else
            reply->abort();
    });
    // The tile as it arrives: a length announced past the limit ends the request at once, a
    // body that grows past it as soon as it does.
    auto body = std::make_shared<QByteArray>();
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply] {
        bool known = false;
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && length > kLargestTile)
            reply->abort();
    });
    connect(reply, &QIODevice::readyRead, reply, [reply, body] {
        if (reply->bytesAvailable() > kLargestTile - body->size()) {
            reply->abort();
            return;
        }
        body->append(reply->readAll());
    });
    // The whole tile's time, not the time between bytes: one byte now and then does not keep a
    // connection.
    QTimer::singleShot(timeLimit_, reply, &QNetworkReply::abort);
    connect(request.job, &QObject::destroyed, reply, &QNetworkReply::abort);
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, request, body] { finished(reply, request, body.get()); });
}

void TileLoader::finished(QNetworkReply* reply, const Request& request, QByteArray* tile) {
    reply->deleteLater();
    const QString host = request.url.host();
    --running_[host];
    // A reply that failed or was ended is not kept by the network layer; one that came whole but
    // is no picture is taken out of the cache here.
    QByteArray& body = *tile;
    const bool whole = reply->error() == QNetworkReply::NoError &&
                       reply->bytesAvailable() <= kLargestTile - body.size();
    if (whole)
        body += reply->readAll();
    QByteArray type;
    if (whole) {
        const bool picture =
            saysPicture(reply->header(QNetworkRequest::ContentTypeHeader).toByteArray());
        type = picture ? pictureType(body) : QByteArray();
        if (type.isEmpty())
            cache_->remove(request.url);
    }
    if (QWebEngineUrlRequestJob* job = request.job) {
        if (!type.isEmpty())
            AnswerJob(job, type, body);
        else if (!answerFromCache(job, request.url))
            job->fail(QWebEngineUrlRequestJob::RequestFailed);
    }
    startNext(host);
}

bool TileLoader::answerFromCache(QWebEngineUrlRequestJob* job, const QUrl& url) {
    const std::unique_ptr<QIODevice> data(cache_->data(url));
    if (!data || data->size() > kLargestTile)
        return false;
    // A cache from an earlier version may hold what is no longer taken.
    const QByteArray picture = data->readAll();
    const QByteArray type = pictureType(picture);
    if (type.isEmpty())
        return false;
    AnswerJob(job, type, picture);
    return true;
}

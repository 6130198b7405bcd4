#pragma once

// A tile server on this machine for the map tests: it answers GET /{z}/{x}/{y}.png, also under
// a path of layers (/xyz/std/…) and as .jpg, with a small picture that may be kept for a day,
// and records what it was asked and how. A test may make it a bad server instead (another
// body, a huge or trickling one, redirects), and have it serve pages of its own.

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace windowtest {

class TileServer {
public:
    struct Request {
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // names in lower case
    };

    // How tile requests are answered.
    enum class Tiles {
        Pictures,         // a PNG picture
        Given,            // the type and body given to answerWith
        HugeAnnounced,    // 100 MiB, with its Content-Length
        HugeUnannounced,  // 100 MiB without a length, until the connection closes
        Trickling,        // one byte every 100 ms of an announced kilobyte
        RedirectedTo,     // a redirect to the same path under redirectBase
        RedirectedInLoop, // a redirect to the same tile again, the hops counted in the query: ?1, ?2…
    };
    static constexpr qint64 kHuge = 100LL * 1024 * 1024;

    // `host` is 127.0.0.1 or another address of the loopback network (127.0.0.2 is another
    // host to the program).
    explicit TileServer(const QHostAddress& host = QHostAddress::LocalHost) : host_(host) {
        for (const QColor colour : {QColor(0xe8, 0xef, 0xe0), QColor(0xea, 0xe6, 0xdc)}) {
            QImage tile(256, 256, QImage::Format_RGB32);
            tile.fill(colour);
            QBuffer png;
            png.open(QIODevice::WriteOnly);
            tile.save(&png, "PNG");
            tiles_.append(png.data());
        }
        QObject::connect(&server_, &QTcpServer::newConnection, [this] { accept(); });
        server_.listen(host_);
        port_ = server_.serverPort();
    }

    // http://HOST:PORT, without a slash at the end.
    QString address() const {
        return QStringLiteral("http://%1:%2").arg(host_.toString()).arg(port_);
    }
    // The TileURL setting that addresses this server.
    QString tileTemplate() const { return address() + QStringLiteral("/{z}/{x}/{y}.png"); }

    void answerWith(Tiles kind) { answer_ = kind; }
    void answerWith(const QByteArray& type, const QByteArray& body) {
        answer_ = Tiles::Given;
        givenType_ = type;
        givenBody_ = body;
    }
    // Tiles under /moved/ are always the picture: a redirect on the server itself may go there.
    void redirectTo(const QString& base) {
        answer_ = Tiles::RedirectedTo;
        redirectBase_ = base.toLatin1();
    }
    // Any other path is answered with `body` of `type`.
    void serve(const QByteArray& path, const QByteArray& type, const QByteArray& body) {
        pages_.insert(path, {type, body});
    }

    // From now on every connection is refused, as without the network.
    void stop() {
        server_.close();
        for (QTcpSocket* socket : QSet<QTcpSocket*>(open_))
            socket->abort();
    }

    QList<Request> requests;
    int mostConnectionsAtOnce = 0;
    // The most body bytes of one streamed answer that left the server.
    qint64 mostStreamed = 0;

private:
    void accept() {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            open_.insert(socket);
            mostConnectionsAtOnce = std::max(mostConnectionsAtOnce, int(open_.size()));
            QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] { read(socket); });
            QObject::connect(socket, &QTcpSocket::disconnected, [this, socket] {
                open_.remove(socket);
                buffers_.remove(socket);
                streams_.remove(socket);
                socket->deleteLater();
            });
        }
    }

    // Answers every whole request that has arrived on the connection (kept open between them).
    void read(QTcpSocket* socket) {
        QByteArray& pending = buffers_[socket];
        pending += socket->readAll();
        for (qsizetype end; (end = pending.indexOf("\r\n\r\n")) >= 0;) {
            const QList<QByteArray> lines = pending.left(end).split('\n');
            pending.remove(0, end + 4);
            Request request;
            request.path = lines.value(0).split(' ').value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                           lines[i].mid(colon + 1).trimmed());
            }
            requests.append(request);
            answer(socket, request.path);
        }
    }

    void answer(QTcpSocket* socket, const QByteArray& path) {
        if (const auto page = pages_.constFind(path.split('?').value(0)); page != pages_.cend()) {
            writeWhole(socket, page->first, page->second, false);
            return;
        }
        const QList<QByteArray> pathAndQuery = path.split('?');
        const QRegularExpressionMatch tile =
            QRegularExpression(
                QStringLiteral("^(/moved)?(?:/[a-z]+)*/(\\d+)/(\\d+)/(\\d+)\\.(?:png|jpg)$"))
                .match(QString::fromLatin1(pathAndQuery[0]));
        if (!tile.hasMatch()) {
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        const QByteArray& picture = tiles_[(tile.captured(3).toInt() + tile.captured(4).toInt()) % 2];
        const Tiles kind = tile.capturedLength(1) > 0 ? Tiles::Pictures : answer_;
        switch (kind) {
        case Tiles::Pictures:
            writeWhole(socket, "image/png", picture, true);
            break;
        case Tiles::Given:
            writeWhole(socket, givenType_, givenBody_, true);
            break;
        case Tiles::HugeAnnounced:
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                          QByteArray::number(kHuge) + "\r\n\r\n");
            stream(socket, picture);
            break;
        case Tiles::HugeUnannounced:
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n");
            stream(socket, picture);
            break;
        case Tiles::Trickling: {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 1024\r\n\r\n");
            auto* timer = new QTimer(socket);
            QObject::connect(timer, &QTimer::timeout, socket, [socket] { socket->write("x"); });
            timer->start(100);
            break;
        }
        case Tiles::RedirectedTo:
            redirect(socket, redirectBase_ + "/moved" + path);
            break;
        case Tiles::RedirectedInLoop:
            redirect(socket, address().toLatin1() + pathAndQuery[0] + '?' +
                                 QByteArray::number(pathAndQuery.value(1).toInt() + 1));
            break;
        }
    }

    static void writeWhole(QTcpSocket* socket, const QByteArray& type, const QByteArray& body,
                           bool keep) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + type +
                      (keep ? "\r\nCache-Control: max-age=86400" : "") +
                      "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }

    static void redirect(QTcpSocket* socket, const QByteArray& location) {
        socket->write("HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n");
    }

    // kHuge bytes, a picture's start then filler, written as the connection takes them: the
    // server holds little at a time, and the count says how far the reader let it go.
    void stream(QTcpSocket* socket, const QByteArray& start) {
        constexpr qint64 kChunk = 64 * 1024;
        streams_.insert(socket, 0);
        const auto more = [this, socket, start] {
            auto it = streams_.find(socket);
            while (it != streams_.end() && *it < kHuge && socket->bytesToWrite() < 4 * kChunk) {
                QByteArray chunk = *it == 0 ? start : QByteArray();
                chunk += QByteArray(kChunk - chunk.size(), 'x');
                chunk.truncate(std::min<qint64>(chunk.size(), kHuge - *it));
                socket->write(chunk);
                *it += chunk.size();
                mostStreamed = std::max(mostStreamed, *it - socket->bytesToWrite());
            }
            if (it != streams_.end() && *it >= kHuge && socket->bytesToWrite() == 0)
                socket->disconnectFromHost();
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
        more();
    }

    QHostAddress host_;
    QList<QByteArray> tiles_;
    quint16 port_ = 0; // kept when stopped
    Tiles answer_ = Tiles::Pictures;
    QByteArray givenType_, givenBody_, redirectBase_;
    QHash<QByteArray, std::pair<QByteArray, QByteArray>> pages_;
    QSet<QTcpSocket*> open_;
    QHash<QTcpSocket*, QByteArray> buffers_;
    QHash<QTcpSocket*, qint64> streams_; // body bytes handed to the connection so far
    // Last: it goes first, and its connections report their end while the above still exist.
    QTcpServer server_;
};

#ifdef GEODOT_TEST_MAP_PAGE
// The address of the stand-in web map (map.html), served over http as a web map is: the map
// shows no file: address. One server for the whole run, started at the first call.
inline QString testMapPage() {
    static TileServer* const server = [] {
        auto* pages = new TileServer;
        QFile page(QStringLiteral(GEODOT_TEST_MAP_PAGE));
        page.open(QIODevice::ReadOnly);
        pages->serve("/map.html", "text/html;charset=utf-8", page.readAll());
        return pages;
    }();
    return server->address() + QStringLiteral("/map.html");
}
#endif

} // namespace windowtest

#include "InstanceMessages.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStringDecoder>
#include <QThread>

#include <memory>

#include <unistd.h>

#include "GeodotApplication.h"
#include "Unit1.h"

namespace {

constexpr char kPrefix[] = "geodot-open\n";
// A connection that has not sent its whole message by then is dropped.
constexpr int kConnectionSeconds = 5;
// Connections served at once; more are turned away (each start makes one).
constexpr int kMaxConnections = 8;
// How often a waiting request checks whether the window is free again.
constexpr int kRetryMilliseconds = 200;

} // namespace

namespace InstanceMessage {

QByteArray encode(const QString& absolutePath) {
    return QByteArray(kPrefix) + absolutePath.toUtf8() + '\0';
}

bool decode(const QByteArray& message, QString& path) {
    path.clear();
    const qsizetype prefix = qsizetype(sizeof kPrefix - 1);
    // The prefix, at least the terminating NUL, and within the bound.
    if (message.size() < prefix + 1 || message.size() > kMaxMessageBytes ||
        !message.startsWith(kPrefix) || !message.endsWith('\0'))
        return false;
    const QByteArray bytes = message.mid(prefix, message.size() - prefix - 1);
    if (bytes.contains('\0'))
        return false;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return false;
    if (text.isEmpty())
        return true;
    // Only an existing regular file (a link to one is followed), named in full: the sender
    // resolved it against its own working folder, which this process does not share.
    const QFileInfo file(text);
    if (!file.isAbsolute() || !file.isFile())
        return false;
    path = text;
    return true;
}

} // namespace InstanceMessage

bool HandToRunningInstance(const QString& serverPath, const QStringList& arguments, int timeoutMs) {
    // In a shared temporary folder, a socket made by another user could collect our file names.
    const QFileInfo socketFile(serverPath);
    if (socketFile.exists() && socketFile.ownerId() != geteuid())
        return false;
    QString path;
    if (arguments.size() > 1 && !arguments.at(1).isEmpty())
        path = QFileInfo(arguments.at(1)).absoluteFilePath();
    const QByteArray message = InstanceMessage::encode(path);
    if (message.size() > InstanceMessage::kMaxMessageBytes)
        return false;

    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    // The running instance may be starting: its socket comes a moment after its lock.
    for (;;) {
        socket.connectToServer(serverPath, QIODevice::WriteOnly);
        if (socket.waitForConnected(int(qMax<qint64>(deadline.remainingTime(), 0))))
            break;
        socket.abort();
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    socket.write(message);
    while (socket.bytesToWrite() > 0 && !deadline.hasExpired())
        if (!socket.waitForBytesWritten(int(qMax<qint64>(deadline.remainingTime(), 0))))
            break;
    const bool sent = socket.bytesToWrite() == 0;
    // What was written stays queued for the instance even once this side has closed.
    socket.disconnectFromServer();
    return sent;
}

InstanceServer::InstanceServer(const QString& serverPath, QObject* parent)
    : QObject(parent), server_(new QLocalServer(this)) {
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    server_->setMaxPendingConnections(kMaxConnections);
    if (!server_->listen(serverPath)) {
        // Left by a crashed instance: the caller holds the lock, so nobody else listens there.
        QLocalServer::removeServer(serverPath);
        server_->listen(serverPath);
    }
    connect(server_, &QLocalServer::newConnection, this, &InstanceServer::acceptConnections);
    retry_.setInterval(kRetryMilliseconds);
    connect(&retry_, &QTimer::timeout, this, &InstanceServer::deliver);
}

InstanceServer::~InstanceServer() {
    // The socket file goes with the instance.
    server_->close();
}

bool InstanceServer::listening() const {
    return server_->isListening();
}

void InstanceServer::setWindow(TForm1* window) {
    window_ = window;
    if (pending_)
        retry_.start();
}

void InstanceServer::acceptConnections() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (server_->findChildren<QLocalSocket*>(Qt::FindDirectChildrenOnly).size() >
            kMaxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(kConnectionSeconds * 1000, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        // Data that came with the connection has been announced before it was accepted.
        if (socket->bytesAvailable() > 0)
            readFrom(socket);
    }
}

void InstanceServer::readFrom(QLocalSocket* socket) {
    QByteArray buffer = socket->property("geodotMessage").toByteArray();
    buffer += socket->read(InstanceMessage::kMaxMessageBytes + 1 - buffer.size());
    const qsizetype end = buffer.indexOf('\0');
    if (end < 0 && buffer.size() <= InstanceMessage::kMaxMessageBytes) {
        socket->setProperty("geodotMessage", buffer);
        return;
    }
    // One message per connection: the rest, and anything overlong, is dropped.
    socket->setProperty("geodotMessage", QVariant());
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    QString path;
    if (end >= 0 && InstanceMessage::decode(buffer.left(end + 1), path))
        request(path);
}

void InstanceServer::request(const QString& path) {
    // A start without a file does not cancel a file still waiting.
    if (!path.isEmpty())
        pendingPath_ = path;
    pending_ = true;
    // Forward at once, also when the opening has to wait.
    if (window_ && window_->isVisible()) {
        if (window_->isMinimized())
            window_->showNormal();
        window_->raise();
        window_->activateWindow();
    }
    deliver();
}

void InstanceServer::deliver() {
    if (!pending_)
        return retry_.stop();
    // Opening from inside another action (a dialog's event loop, an opening's repaint) would
    // pull the photo from under it: the request waits until the window is idle.
    if (!window_ || !window_->isVisible() || delivering_ || QApplication::activeModalWidget() ||
        QApplication::overrideCursor()) {
        if (!retry_.isActive())
            retry_.start();
        return;
    }
    retry_.stop();
    const QString path = pendingPath_;
    pending_ = false;
    pendingPath_.clear();
    if (path.isEmpty())
        return;
    // A file that went away while the request waited is not opened.
    if (!QFileInfo(path).isFile())
        return;
    delivering_ = true;
    const QPointer<TForm1> window = window_;
    GeodotApplication::Guard([&] {
        if (window->ConfirmLeave() && window)
            window->FileOpen(path);
    });
    delivering_ = false;
    // Another request may have come while the user was asked.
    if (pending_)
        retry_.start();
}

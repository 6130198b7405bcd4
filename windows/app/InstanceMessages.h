#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

class QLocalServer;
class QLocalSocket;
class TForm1;

// How a later start hands its file to the running instance: over a local socket beside the
// instance lock, one short message per connection.
//
// The message is "geodot-open\n", then the file's absolute path in UTF-8 (empty: only bring the
// window forward), then a NUL byte, which no path can contain. The receiver treats it as
// untrusted: anything longer than kMaxMessageBytes, without the prefix, not valid UTF-8, or not
// naming an existing regular file by an absolute path opens nothing.
namespace InstanceMessage {

constexpr qsizetype kMaxMessageBytes = 16 * 1024;

QByteArray encode(const QString& absolutePath);
// True for a well-formed message; `path` is then the file to open, or empty for none.
bool decode(const QByteArray& message, QString& path);

} // namespace InstanceMessage

// Hands a later start's request to the running instance at `serverPath`: the first file named in
// `arguments` (the command line, the program name first), resolved against this process's
// working folder. Waits for nothing but the connection: a request to an instance that hangs
// stays queued on its socket. False when nobody listened within `timeoutMs` (an instance still
// starting, or one that cannot take requests) or the socket is another user's.
bool HandToRunningInstance(const QString& serverPath, const QStringList& arguments,
                           int timeoutMs = 2000);

// The running instance's side: listens at `serverPath` and, for each request, brings the window
// forward and opens the file once the user has agreed to leave the current one (ConfirmLeave).
//
// A request waits while the window is not yet shown, while a modal dialog is open (among them
// the question about unsaved changes) and while the window is busy (an opening in progress):
// only the newest waiting file is kept, as the last one asked for is the one the user wants.
class InstanceServer : public QObject {
    Q_OBJECT

public:
    // Takes the socket over from a crashed instance: only the holder of the instance lock makes
    // one. Without a usable socket the program runs on, reachable by nobody.
    explicit InstanceServer(const QString& serverPath, QObject* parent = nullptr);
    ~InstanceServer() override;

    bool listening() const;
    // The window requests go to; until then they wait.
    void setWindow(TForm1* window);

private:
    void acceptConnections();
    void readFrom(QLocalSocket* socket);
    void request(const QString& path);
    void deliver();

    QLocalServer* server_;
    QPointer<TForm1> window_;
    bool pending_ = false;
    QString pendingPath_;
    bool delivering_ = false;
    QTimer retry_;
};

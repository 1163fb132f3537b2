/*
 * Lets one process hold a name and passes the messages of later starts to it. claim() first tries
 * to connect: if a process of the same user listens, it gets the message plus a newline and the
 * result is Forwarded. Otherwise claim() listens itself and returns Primary, and from then on
 * accept_peer() gathers each connection's bytes up to the newline, acknowledges them and calls
 * on_message_. Because the newline ends a message, the text itself must not contain one.
 */
#include <QLocalSocket>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include "host/qt/qt_internal.hpp"

namespace zanvo::host::qt {

namespace {

// A command line and a folder name; anything longer is not a second start.
constexpr qsizetype kMaxMessage = 1024 * 1024;
// Used for each of the starter's two waits, and as the whole lifetime the primary grants a
// connection.
constexpr int kPeerTimeoutMs = 5000;

// The abstract namespace has no file permissions: every peer's user is checked instead.
bool same_user(qintptr fd) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    // The kernel supplies these credentials, not the peer's own data. A failed query counts as
    // another user.
    if (fd < 0 || ::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::getuid();
}

}  // namespace

QtSingleInstance::~QtSingleInstance() {
    if (server_) server_->close();
}

Result<SingleInstance::Claim> QtSingleInstance::claim(const std::string& name, const std::string& message,
                                                      std::function<void(std::string)> on_message) {
    const QString key = QString::fromStdString(name);
    // Two starts at the same moment: one of them wins the name, the other then finds it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QLocalSocket peer;
        peer.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
        peer.connectToServer(key);
        if (peer.waitForConnected(2000)) {
            if (!same_user(peer.socketDescriptor()))
                return fail("the single-instance name is held by another user");
            QByteArray line = QByteArray::fromStdString(message);
            line.append('\n');
            peer.write(line);
            peer.waitForBytesWritten(kPeerTimeoutMs);
            // The running instance answers once it has taken the message.
            peer.waitForReadyRead(kPeerTimeoutMs);
            peer.disconnectFromServer();
            return Claim::Forwarded;
        }
        auto server = std::make_unique<QLocalServer>();
        server->setSocketOptions(QLocalServer::AbstractNamespaceOption);
        if (server->listen(key)) {
            server_ = std::move(server);
            on_message_ = std::move(on_message);
            QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] { accept_peer(); });
            return Claim::Primary;
        }
        // Only a taken name is worth another round: if two starts both fail to connect and one
        // then listens, the other gets this error and connects on its next attempt.
        if (server->serverError() != QAbstractSocket::AddressInUseError)
            return fail("single-instance guard: " + server->errorString().toStdString());
    }
    return fail("single-instance guard: the name is busy");
}

void QtSingleInstance::accept_peer() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!same_user(socket->socketDescriptor())) {
            socket->abort();
            continue;
        }
        // On the heap because it must last across several readyRead calls; it is freed together
        // with the socket.
        auto* buffer = new QByteArray;
        QObject::connect(socket, &QObject::destroyed, [buffer] { delete buffer; });
        QTimer::singleShot(kPeerTimeoutMs, socket, [socket] { socket->abort(); });
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            // A message may come in pieces: "ab" followed by "c\n" is delivered once, as "abc".
            const qsizetype end = buffer->indexOf('\n');
            if (end < 0) {
                if (buffer->size() > kMaxMessage) socket->abort();
                return;
            }
            std::string message = buffer->left(end).toStdString();
            buffer->clear();
            // Acknowledged before the handler runs, so the waiting starter does not depend on how
            // long the handler takes.
            socket->write("\n");
            socket->flush();
            socket->disconnectFromServer();
            if (on_message_) on_message_(std::move(message));
        });
    }
}

}  // namespace zanvo::host::qt

// The in-process HTTP(S) test server: one request per connection, answered from the route table.
#include "test_http_server.h"

#include "test_pki.h"

#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>
#include <stdexcept>

namespace mirtan::testing {

// Serves canned answers inside the test process, driven by the event loop of the thread that owns
// it. The constructor sets up a plain or a TLS server and listens; Accept takes connections and
// Read gathers a request until its headers are complete, records it and looks up its route. The
// route decides whether Answer replies at once, endlessly or byte by byte, or whether the request
// waits in held_ for Release. Since nothing runs without the event loop, a test that blocks its
// thread while a client waits gets no answer.
TestHttpServer::TestHttpServer(const TestPki* pki, QObject* parent) : QObject(parent), tls_(pki != nullptr) {
    if (pki != nullptr) {
        auto* server = new QSslServer(this);
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setLocalCertificate(pki->ServerCertificate().qt());
        conf.setPrivateKey(pki->ServerKey());
        // Clients are not asked for a certificate; checking the server's certificate is left to
        // the client.
        conf.setPeerVerifyMode(QSslSocket::VerifyNone);
        server->setSslConfiguration(conf);
        server_ = server;
    } else {
        server_ = new QTcpServer(this);
    }
    connect(server_, &QTcpServer::pendingConnectionAvailable, this, &TestHttpServer::Accept);
    // Port 0 lets the system pick a free port, so tests running side by side do not collide, and
    // addresses have to come from Url().
    if (!server_->listen(QHostAddress::LocalHost, 0)) {
        throw std::runtime_error("test server cannot listen on 127.0.0.1");
    }
}

TestHttpServer::~TestHttpServer() = default;

QString TestHttpServer::Url(const QString& path) const {
    // The path follows the port directly, so it must begin with a slash.
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(tls_ ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(server_->serverPort())
        .arg(path);
}

int TestHttpServer::Hits(const QString& path) const {
    return static_cast<int>(std::count_if(requests_.begin(), requests_.end(),
                                          [&](const ServedRequest& r) { return r.path == path; }));
}

void TestHttpServer::Accept() {
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Read(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Bytes may have arrived before readyRead was connected; without this read such a request
        // could wait forever.
        if (socket->bytesAvailable() > 0) {
            Read(socket);
        }
    }
}

void TestHttpServer::Read(QTcpSocket* socket) {
    // A request can come in pieces, so what has arrived so far is kept on the socket itself and
    // goes away with it.
    QByteArray buffer = socket->property("request").toByteArray() + socket->readAll();
    socket->setProperty("request", buffer);
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    // Waits for the blank line that ends the headers. Once the request is answered or held,
    // further bytes must not count as a second one.
    if (end < 0 || socket->property("answered").toBool()) {
        return;
    }
    socket->setProperty("answered", true);
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    ServedRequest request;
    // value() gives an empty text when the request line is malformed, which then finds no route
    // unless one is served for the empty path.
    request.path = QString::fromLatin1(requestLine.value(1));
    for (const QByteArray& line : lines.mid(1)) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "user-agent") {
            request.userAgent = line.mid(colon + 1).trimmed();
        }
    }
    // Recorded before the route is looked up, so Hits also counts held requests and those answered
    // with 404.
    requests_.append(request);
    const auto route = routes_.constFind(request.path);
    if (route == routes_.constEnd()) {
        Answer(socket, Route{404, "not here", {}, false, false});
    } else if (route->hold) {
        // The client may hang up while it waits; the QPointer then turns null, and Release skips
        // it.
        held_.append({QPointer<QTcpSocket>(socket), request.path});
    } else {
        Answer(socket, *route);
    }
}

void TestHttpServer::Answer(QTcpSocket* socket, const Route& route) {
    if (route.endless) {
        // A sender that never ends: refill whenever the socket has written what it held, so memory stays
        // small on both sides while the client keeps reading.
        socket->write("HTTP/1.1 " + QByteArray::number(route.status) + " OK\r\nConnection: close\r\n\r\n");
        const QByteArray chunk = route.body.isEmpty() ? QByteArray(64 * 1024, ' ') : route.body;
        // Shared, because the lambda goes on counting after this call has returned.
        auto sent = std::make_shared<qint64>(0);
        const auto refill = [socket, chunk, sent] {
            constexpr qint64 kCap = qint64{64} * 1024 * 1024;
            // Keeps up to four chunks queued. With the default chunk of 64 KiB that is 256 KiB,
            // and the cap of 64 MiB is reached after 1024 chunks.
            while (socket->bytesToWrite() < 4 * chunk.size() && *sent < kCap) {
                socket->write(chunk);
                *sent += chunk.size();
            }
            if (*sent >= kCap) {
                socket->disconnectFromHost();
            }
        };
        connect(socket, &QTcpSocket::bytesWritten, socket, refill);
        refill();
        return;
    }
    if (route.trickleMs > 0) {
        // Never idle long enough for the client's transfer time-out, and never done in a test's time.
        socket->write("HTTP/1.1 " + QByteArray::number(route.status) + " OK\r\nContent-Length: " +
                      QByteArray::number(route.body.size()) + "\r\nConnection: close\r\n\r\n");
        // The timer belongs to the socket, so it stops when the client's connection is gone.
        auto* timer = new QTimer(socket);
        auto next = std::make_shared<qsizetype>(0);
        // The body is copied into the lambda, since the route may be replaced while bytes are
        // still going out. Three bytes at 10 ms leave at about 10, 20 and 30 ms, and the
        // connection closes at about 40.
        connect(timer, &QTimer::timeout, socket, [socket, timer, next, body = route.body] {
            if (*next >= body.size()) {
                timer->stop();
                socket->disconnectFromHost();
                return;
            }
            socket->write(body.mid((*next)++, 1));
        });
        timer->start(route.trickleMs);
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(route.status) + " " +
                      (route.status == 200   ? "OK"
                       : route.status == 404 ? "Not Found"
                                             : "Moved") +
                      "\r\n";
    // A body of 100 bytes with cutShort is announced as 200, so the client sees the connection end
    // halfway. An empty body cannot be cut short this way.
    head +=
        "Content-Length: " + QByteArray::number(route.cutShort ? route.body.size() * 2 : route.body.size()) +
        "\r\n";
    if (!route.location.isEmpty()) {
        head += "Location: " + route.location + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    socket->write(head + route.body);
    // Closes only after the queued bytes have been written.
    socket->disconnectFromHost();
}

void TestHttpServer::Release() {
    // Takes the list out first, leaving held_ empty for later requests.
    const auto held = std::exchange(held_, {});
    for (const auto& [socket, path] : held) {
        routes_[path].hold = false;
        if (socket) {
            Answer(socket, routes_[path]);
        }
    }
    // Routes that nobody has asked for yet are released too, so later requests are answered at
    // once.
    for (auto& route : routes_) {
        route.hold = false;
    }
}

} // namespace mirtan::testing

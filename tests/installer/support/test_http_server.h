// A small HTTP(S) server on 127.0.0.1 inside the test process, serving canned answers by path.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QTcpServer;
class QTcpSocket;

namespace truststore::testing {
class TestPki;
}

namespace mirtan::testing {

using truststore::testing::TestPki;

// Where the served list is, as the compiled-in list address has it.
inline const QString kListPath = QStringLiteral("/updonline/orva/ORVACertificates.JSON");

// A list of `count` entries with no field at all ("[{},{},...]"), far longer than a real one.
inline QByteArray EmptyEntries(qsizetype count) {
    QByteArray list = "[";
    list.reserve(count * 3 + 2);
    for (qsizetype i = 0; i < count; ++i) {
        list += i == 0 ? "{}" : ",{}";
    }
    return list + ']';
}

struct Route {
    int status = 200;
    QByteArray body;
    QByteArray location;   // sent as Location (for a 3xx status)
    bool cutShort = false; // announce twice the body's length, send the body, hang up
    bool hold = false;     // answer only on Release()
    bool endless = false;  // no length announced; repeat the body until the client hangs up (or 64 MiB)
    int trickleMs = 0;     // announce the body's length, then send it one byte per this many milliseconds
};

struct ServedRequest {
    QString path;
    QByteArray userAgent;
};

class TestHttpServer : public QObject {
    Q_OBJECT
public:
    // pki == nullptr: plain HTTP; otherwise HTTPS with the pki's server certificate.
    explicit TestHttpServer(const TestPki* pki, QObject* parent = nullptr);
    ~TestHttpServer() override;

    void Serve(const QString& path, Route route) { routes_[path] = std::move(route); }
    // "https://127.0.0.1:PORT/path" (or http).
    QString Url(const QString& path) const;
    // How many requests asked for the path.
    int Hits(const QString& path) const;
    const QList<ServedRequest>& Requests() const { return requests_; }
    // Answers the requests of held routes that came in so far, and no longer holds them.
    void Release();

private:
    void Accept();
    void Read(QTcpSocket* socket);
    void Answer(QTcpSocket* socket, const Route& route);

    QTcpServer* server_ = nullptr;
    bool tls_ = false;
    QMap<QString, Route> routes_;
    QList<ServedRequest> requests_;
    QList<QPair<QPointer<QTcpSocket>, QString>> held_;
};

} // namespace mirtan::testing

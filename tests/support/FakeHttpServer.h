#pragma once

#include "support/Clock.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslConfiguration>
#include <QTcpServer>

#include <deque>
#include <memory>

class QTcpSocket;

// A small HTTP/1.1 server on 127.0.0.1 (port 0) for fakes of outside services: one request per connection, every
// request recorded. A request is answered by the next reply scripted for its method and path, else by the fake's
// own answer (serve()); delays run on the clock.
class FakeHttpServer : public QObject {
public:
    struct Request {
        QByteArray method;
        QString path;                          // with the query
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;

        QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
        bool hasHeader(const QByteArray &name) const { return headers.contains(name.toLower()); }
        QJsonObject json() const;
    };

    struct Reply {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers; // beyond Content-Length and Connection
        Clock::Duration delay{0};                     // before anything is sent
        Clock::Duration bodyDelay{0}; // when set: headers and the first half of the body at once, the rest after it
        bool never = false;           // the connection stays open without an answer
        bool serviceAnswers = false;  // the fake's own answer, sent with the delays above

        static Reply json(int status, const QJsonValue &value);
        static Reply raw(int status, QByteArray body) { return Reply{.status = status, .body = std::move(body)}; }
        // The usual error body {"error":{"code":…,"message":…}}.
        static Reply error(int status, const QString &code, const QString &message);
        static Reply silence() { return Reply{.never = true}; }
        static Reply delayedServiceAnswer(Clock::Duration delay)
        {
            return Reply{.delay = delay, .serviceAnswers = true};
        }
    };

    explicit FakeHttpServer(Clock &clock, QObject *parent = nullptr);
    // HTTPS with the server certificate and key of tls.
    FakeHttpServer(Clock &clock, const QSslConfiguration &tls, QObject *parent = nullptr);
    ~FakeHttpServer() override;

    // "http://127.0.0.1:<port>", or "https://…" with TLS
    QString origin() const;

    // The next request to method + path gets this reply (queued in order) instead of the fake's own answer.
    void script(const QByteArray &method, const QString &path, Reply reply);

    QList<Request> requests() const { return m_requests; }
    int requestCount(const QString &path) const;

protected:
    // The fake's own answer to a request that no script answers.
    virtual Reply serve(const Request &request) = 0;
    // Sees every request before it is answered (header checks, bookkeeping).
    virtual void inspect(const Request &) {}
    Clock &clock() const { return m_clock; }

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void send(QPointer<QTcpSocket> socket, const Reply &reply);

    Clock &m_clock;
    std::unique_ptr<QTcpServer> m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QHash<QString, std::deque<Reply>> m_scripts;
    QList<Request> m_requests;
    QList<TimerHandle> m_timers;
};

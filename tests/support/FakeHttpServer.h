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
#include <QTcpServer>

class QTcpSocket;

// A small HTTP/1.1 server on 127.0.0.1 (port 0) for fakes of outside services: one request per connection, every
// request recorded, each answered by answer() after an optional delay on the clock (or never).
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
        bool never = false;                           // the connection stays open without an answer

        static Reply json(int status, const QJsonValue &value);
        static Reply raw(int status, QByteArray body) { return Reply{.status = status, .body = std::move(body)}; }
        static Reply silence() { return Reply{.never = true}; }
    };

    explicit FakeHttpServer(Clock &clock, QObject *parent = nullptr);
    ~FakeHttpServer() override;

    // "http://127.0.0.1:<port>"
    QString origin() const;
    QList<Request> requests() const { return m_requests; }

protected:
    virtual Reply answer(const Request &request) = 0;
    Clock &clock() const { return m_clock; }

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void send(QPointer<QTcpSocket> socket, const Reply &reply);

    Clock &m_clock;
    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<Request> m_requests;
    QList<TimerHandle> m_timers;
};

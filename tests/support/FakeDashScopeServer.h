#pragma once

#include "FakeWebSocketServer.h"

#include <QJsonObject>

// A fake DashScope realtime recognition service. By default it answers "run-task" with "task-started" and
// "finish-task" with the scripted final results followed by "task-finished"; tests can also send any event.
class FakeDashScopeServer : public FakeWebSocketServer {
    Q_OBJECT
public:
    struct Result {
        qint64 id = 0;
        QString text;
        bool end = true;
    };

    using FakeWebSocketServer::FakeWebSocketServer;

    bool startOnRunTask = true;
    bool finishOnFinishTask = true;
    QList<Result> finalResults;

    static QByteArray event(const QString &name, const QJsonObject &headerExtra = {}, const QJsonObject &payload = {});
    static QByteArray taskStarted() { return event(QStringLiteral("task-started")); }
    static QByteArray resultGenerated(qint64 id, const QString &text, bool end);
    static QByteArray taskFinished() { return event(QStringLiteral("task-finished")); }
    static QByteArray taskFailed(const QString &code, const QString &message);

    // The JSON text messages the client sent on a connection.
    QList<QJsonObject> jsonMessages(int index);
    // The PCM the client sent as binary messages, concatenated, and the sizes of those messages.
    QByteArray audio(int index);
    QList<qsizetype> audioMessageSizes(int index);

protected:
    void onMessage(int index, const Message &message) override;
};

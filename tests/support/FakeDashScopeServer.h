#pragma once

#include "FakeWebSocketServer.h"

#include <QJsonObject>

// A fake DashScope service on one port: the realtime recognition socket, the realtime omni-model socket and the
// hot-word customization API.
// Recognition: "run-task" is answered with "task-started" and "finish-task" with the scripted final results followed
// by "task-finished". Omni model: "response.create" is answered with the scripted response events. Customization:
// requests are answered in order from the scripted replies, then with success ("vocab-<n>" for the n-th create).
// Tests can also send any event and hold replies back (holdHttpReplies).
class FakeDashScopeServer : public FakeWebSocketServer {
    Q_OBJECT
public:
    struct Result {
        qint64 id = 0;
        QString text;
        bool end = true;
    };

    explicit FakeDashScopeServer(QObject *parent = nullptr);

    bool startOnRunTask = true;
    bool finishOnFinishTask = true;
    QList<Result> finalResults;

    QList<QByteArray> responseEvents;
    QList<HttpReply> customizationReplies;

    static QByteArray event(const QString &name, const QJsonObject &headerExtra = {}, const QJsonObject &payload = {});
    static QByteArray taskStarted() { return event(QStringLiteral("task-started")); }
    static QByteArray resultGenerated(qint64 id, const QString &text, bool end);
    static QByteArray taskFinished() { return event(QStringLiteral("task-finished")); }
    static QByteArray taskFailed(const QString &code, const QString &message);
    // An omni-model server event: the fields with "type" added.
    static QByteArray omniEvent(const QString &type, QJsonObject fields = {});

    // The JSON text messages the client sent on a connection.
    QList<QJsonObject> jsonMessages(int index);
    // The PCM the client sent as binary messages, concatenated, and the sizes of those messages.
    QByteArray audio(int index);
    QList<qsizetype> audioMessageSizes(int index);
    // The bodies of the customization requests, parsed, in order.
    QList<QJsonObject> customizationRequests() const;

protected:
    void onMessage(int index, const Message &message) override;

private:
    HttpReply answerCustomization(const Request &request);

    int m_creates = 0;
};

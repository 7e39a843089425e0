#pragma once

#include "speech/StreamingASRClient.h"

#include <QObject>
#include <QUrl>

#include <optional>

class Clock;
class Settings;

// The recognition session for DashScope's realtime recognition socket: a "run-task" JSON message opens a duplex
// task, PCM chunks follow as binary messages, "finish-task" ends the audio; the service answers with
// "task-started", "result-generated", "task-finished" and "task-failed". Also serves the hosted proxy, which speaks
// the same protocol with the account's access token as the key.
class FunASRStreamClient : public StreamingASRClient {
    Q_OBJECT
public:
    FunASRStreamClient(const QUrl &endpoint, const QString &apiKey, const QString &model,
                       std::optional<QString> vocabularyID, Settings &settings, Clock &clock,
                       QObject *parent = nullptr);

    static QUrl defaultEndpoint();

    ASRFinalizationPolicy finalizationPolicy() const override { return m_finalizationPolicy; }
    QCoro::Task<void> send(QByteArray chunk) override;
    QCoro::Task<void> finish() override;

    const QString &taskID() const { return m_taskID; }
    const QUrl &requestURL() const { return m_requestURL; }
    const WebSocketConnection::Headers &requestHeaders() const { return m_headers; }
    const QString &model() const { return m_model; }
    const std::optional<QString> &vocabularyID() const { return m_vocabularyID; }

protected:
    QCoro::Task<void> sendOpeningRequest() override;
    void handleMessage(const WebSocketMessage &message) override;

private:
    Settings &m_settings;
    QUrl m_requestURL;
    WebSocketConnection::Headers m_headers;
    ASRFinalizationPolicy m_finalizationPolicy;
    QString m_taskID;
    QString m_model;
    std::optional<QString> m_vocabularyID;
};

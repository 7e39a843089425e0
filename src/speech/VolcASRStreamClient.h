#pragma once

#include "speech/StreamingASRClient.h"
#include "stores/Hotword.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QUrl>

#include <array>
#include <optional>

class Clock;
class Settings;

// The recognition session for Volcengine's big-model streaming recognition, in its binary framing: a 4-byte header,
// a 32-bit big-endian payload size, the payload. One full client request (JSON), the PCM chunks as audio-only
// requests, an empty last packet; the service answers with full server responses (the whole transcript so far, so
// every sentence has id 0) and error messages.
class VolcASRStreamClient : public StreamingASRClient {
    Q_OBJECT
public:
    using Header = std::array<quint8, 4>;
    static constexpr Header kFullClientRequest{0x11, 0x10, 0x10, 0x00};
    static constexpr Header kAudioOnlyRequest{0x11, 0x20, 0x00, 0x00};
    static constexpr Header kLastAudioRequest{0x11, 0x22, 0x00, 0x00};
    static constexpr int kMaxHotwords = 60;

    // A non-empty bearer token (the hosted proxy) replaces the key and resource id.
    VolcASRStreamClient(const QString &apiKey, const QString &resourceID, const QUrl &endpoint, const QString &model,
                        QList<Hotword> hotwords, const std::optional<QString> &bearerToken, Settings &settings,
                        Clock &clock, QObject *parent = nullptr);

    static QUrl defaultEndpoint();

    ASRFinalizationPolicy finalizationPolicy() const override { return ASRFinalizationPolicy::forVolcengine(); }
    QCoro::Task<void> send(QByteArray chunk) override;
    QCoro::Task<void> finish() override;

    const QUrl &requestURL() const { return m_requestURL; }
    bool useSecondPass() const { return m_useSecondPass; }
    const WebSocketConnection::Headers &requestHeaders() const { return m_headers; }

    static QByteArray frame(const Header &header, const QByteArray &payload);
    // The JSON object of a well-formed frame, or nothing.
    static std::optional<QJsonObject> parseFrame(const QByteArray &bytes);
    // parseFrame, else the JSON object from the first "{" to the end (error frames carry a code where the size
    // stands).
    static std::optional<QJsonObject> parseFrameLenient(const QByteArray &bytes);
    static QString extractText(const QJsonObject &json);
    // The full client request's JSON.
    QJsonObject fullRequest() const;

protected:
    QCoro::Task<void> sendOpeningRequest() override;
    void handleMessage(const WebSocketMessage &message) override;

private:
    Settings &m_settings;
    Clock &m_clock;
    QUrl m_requestURL;
    WebSocketConnection::Headers m_headers;
    bool m_useSecondPass = false;
    QString m_modelName;
    QList<Hotword> m_hotwords;
    qint64 m_uplinkBytes = 0;
    std::optional<Clock::Duration> m_lastResultAt;
    std::optional<Clock::Duration> m_finishSentAt;
};

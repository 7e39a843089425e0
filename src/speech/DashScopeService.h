#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// What the recognition, omni-model and hot-word clients rely on from Alibaba Cloud's DashScope service. The
// endpoint and key come from the model catalogue; the hosted proxy speaks the same protocols with the account's
// access token in place of the key.
namespace DashScopeService {

inline const QString kHost = QStringLiteral("dashscope.aliyuncs.com");

inline const QString kRecognitionPath = QStringLiteral("/api-ws/v1/inference");
inline const QString kRealtimePath = QStringLiteral("/api-ws/v1/realtime");
inline const QString kCustomizationPath = QStringLiteral("/api/v1/services/audio/asr/customization");

inline const QByteArray kUserAgentHeader = QByteArrayLiteral("user-agent");
inline const QByteArray kUserAgent = QByteArrayLiteral("Quillon3/1.0");

// The recognition socket takes a lower-case scheme word, the omni model and the REST API the usual "Bearer".
inline QByteArray recognitionAuthorization(const QString &key)
{
    return "bearer " + key.toUtf8();
}
inline QByteArray bearerAuthorization(const QString &key)
{
    return "Bearer " + key.toUtf8();
}

// The built-in endpoints, used when the catalogue names none.
inline QUrl realtimeEndpoint()
{
    return QUrl(QStringLiteral("wss://") + kHost + kRealtimePath);
}
inline QUrl customizationURL()
{
    return QUrl(QStringLiteral("https://") + kHost + kCustomizationPath);
}

} // namespace DashScopeService

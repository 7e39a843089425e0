#pragma once

#include "speech/DashScopeService.h"
#include "speech/HotwordSyncing.h"
#include "support/AppError.h"
#include "support/Clock.h"

#include <QJsonObject>
#include <QObject>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class Settings;

// A failure of the customization API: the service's own text (its message, its error code, or "HTTP " and the
// status), or a create that returned no vocabulary id.
class HotwordError : public AppError {
public:
    enum class Kind { api, noVocabularyID };

    static HotwordError api(const QString &message) { return HotwordError(Kind::api, message); }
    static HotwordError noVocabularyID() { return HotwordError(Kind::noVocabularyID, QStringLiteral("未返回词表 ID")); }

    Kind kind() const { return m_kind; }

private:
    HotwordError(Kind kind, const QString &message)
        : AppError(message)
        , m_kind(kind)
    {}

    Kind m_kind;
};

// Keeps one remote DashScope vocabulary in step with the user's hot words: filters and caps them, fingerprints them
// with the model, and creates, updates or replaces the vocabulary only when the fingerprint, the model, the API key
// or the service changed since the last successful sync. The requests go to the customization API on the host of the
// recognition endpoint. The id, fingerprint, model, the key's fingerprint (never the key) and the service that holds
// the vocabulary are kept in the settings. One instance, on the main thread.
class HotwordSync : public QObject, public HotwordSyncing {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxHotwords = 500;
    static constexpr Clock::Duration kRequestTimeout = std::chrono::seconds(8);
    static constexpr qint64 kMaxReplyBytes = 1 << 20;

    static inline const QString kVocabIdKey = QStringLiteral("hotword.vocabId");
    static inline const QString kVocabHashKey = QStringLiteral("hotword.vocabHash");
    static inline const QString kVocabModelKey = QStringLiteral("hotword.vocabModel");
    static inline const QString kVocabKeyHashKey = QStringLiteral("hotword.vocabKeyHash");
    // The origin of the customization API that holds the stored vocabulary; absent, the built-in one (the only host
    // earlier versions talked to).
    static inline const QString kVocabServiceKey = QStringLiteral("hotword.vocabService");

    HotwordSync(Settings &settings, Clock &clock, QObject *parent = nullptr);
    ~HotwordSync() override;

    QCoro::Task<std::optional<QString>> sync(QList<Hotword> hotwords, QString apiKey, QString model,
                                             QUrl recognitionEndpoint) override;

    // The customization API on the host that serves the recognition socket: the user's terms and key go where the
    // user pointed the recognizer, never to the vendor's host behind their back. Plain HTTP only where the socket
    // may be plain too (a loopback host), HTTPS everywhere else.
    static QUrl customizationURL(const QUrl &recognitionEndpoint);
    // The hot words the service accepts, unchanged, in order, at most kMaxHotwords.
    static QList<Hotword> normalize(const QList<Hotword> &hotwords);
    // The scalars of the text in U+4E00 to U+9FFF.
    static QString hanCharacters(const QString &text);
    // SHA-256 (lowercase hex) of the sorted "text|weight|lang" lines, "##" and the model: order-blind, model-bound.
    static QString vocabularyHash(const QList<Hotword> &filtered, const QString &model);

private:
    QCoro::Task<QString> create(QUrl url, QJsonArray items, QString apiKey, QString model);
    QCoro::Task<QJsonObject> post(QUrl url, QJsonObject action, QString apiKey);

    Settings &m_settings;
    Clock &m_clock;
    std::unique_ptr<QNetworkAccessManager> m_network;
    bool m_inflight = false;
};

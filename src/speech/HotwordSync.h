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
// with the model, and creates, updates or replaces the vocabulary only when the fingerprint, the model or the API key
// changed since the last successful sync. The id, fingerprint, model and the key's fingerprint (never the key) are
// kept in the settings. One instance, on the main thread.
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

    HotwordSync(Settings &settings, Clock &clock, QUrl customizationURL = DashScopeService::customizationURL(),
                QObject *parent = nullptr);
    ~HotwordSync() override;

    QCoro::Task<std::optional<QString>> sync(QList<Hotword> hotwords, QString apiKey, QString model) override;

    // The hot words the service accepts, unchanged, in order, at most kMaxHotwords.
    static QList<Hotword> normalize(const QList<Hotword> &hotwords);
    // The scalars of the text in U+4E00 to U+9FFF.
    static QString hanCharacters(const QString &text);
    // SHA-256 (lowercase hex) of the sorted "text|weight|lang" lines, "##" and the model: order-blind, model-bound.
    static QString vocabularyHash(const QList<Hotword> &filtered, const QString &model);

private:
    QCoro::Task<QString> create(QJsonArray items, QString apiKey, QString model);
    QCoro::Task<QJsonObject> post(QJsonObject action, QString apiKey);

    Settings &m_settings;
    Clock &m_clock;
    QUrl m_url;
    std::unique_ptr<QNetworkAccessManager> m_network;
    bool m_inflight = false;
};

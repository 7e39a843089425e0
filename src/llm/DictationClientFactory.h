#pragma once

#include "llm/DictationScene.h"
#include "speech/ASRSession.h"
#include "stores/Hotword.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class Clock;
class CredentialStore;
class HotwordSyncing;
class ManagedASRInfo;
class ModelCatalog;
class Settings;

// Builds the recognition session of a dictation: on the hosted service (the proxy's protocol and model from
// ManagedASRInfo, the account's access token) or on the user's own DashScope or Volcengine key (DashScope after
// bringing the hot words into its vocabulary). Never fails: a missing key or an unusable endpoint surfaces later as a
// connection error of the session. The session does not connect until it is driven. Main thread.
class DictationClientFactory {
public:
    DictationClientFactory(const ModelCatalog &catalog, const CredentialStore &credentials, ManagedASRInfo &hostedInfo,
                           HotwordSyncing &hotwordSync, Settings &settings, Clock &clock);

    QCoro::Task<std::unique_ptr<ASRSession>> makeDictationClient(QList<Hotword> hotwords,
                                                                 std::optional<DictationScene> scene);
    // The hosted branch of makeDictationClient.
    QCoro::Task<std::unique_ptr<ASRSession>> makeManagedASRRequest(QList<Hotword> hotwords,
                                                                   std::optional<DictationScene> scene);

    // A URL of a WebSocket endpoint, parsed strictly with a scheme and a host; none otherwise.
    static std::optional<QUrl> parseEndpoint(const QString &text);

private:
    const ModelCatalog &m_catalog;
    const CredentialStore &m_credentials;
    ManagedASRInfo &m_hostedInfo;
    HotwordSyncing &m_hotwordSync;
    Settings &m_settings;
    Clock &m_clock;
};

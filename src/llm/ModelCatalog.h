#pragma once

#include "llm/CatalogModel.h"
#include "llm/ModelCatalogVocabulary.h"
#include "llm/ModelProvider.h"
#include "llm/SlotRef.h"

#include <QString>

#include <optional>

class AccountAPIClient;
class CredentialStore;
class Settings;

// Turns a slot into connection settings: which key, model, REST base and WebSocket endpoint serve it, on the user's
// own provider keys or on the hosted service (the account service's proxy, with the account's access token). It
// keeps no state: every call reads the catalogue as last saved, the settings and the credentials afresh, so it may
// be called from any thread (it never touches the network). Synthesised providers and models get fresh ids per call.
class ModelCatalog {
public:
    // The connection settings of one slot.
    struct Resolved {
        QString apiKey;                   // provider key (own keys) or access token (hosted); empty when none is stored
        QString model;                    // model name to send
        QString restBase;                 // OpenAI-compatible REST base; empty for the WebSocket slots
        QString wsEndpoint;               // WebSocket URL; empty for the REST slots
        std::optional<ProviderKind> kind; // absent for dictation, command and every hosted resolution
        std::optional<ThinkingMode> thinking; // absent there and for synthesised models

        bool operator==(const Resolved &) const = default;
    };

    // The provider and model chosen for a slot; ok is false for a synthesised model or an assigned model that
    // lacks the slot's capability.
    struct Pick {
        ModelProvider provider;
        CatalogModel model;
        std::optional<ThinkingMode> thinking;
        bool ok = false;
    };

    struct DictationProvider {
        ModelProvider provider;
        QString model;
    };

    // Booleans, absent reads as false. useCustom: dictation, command and polish on own keys even when signed in;
    // agentUseManaged: vision, agent and search hosted when signed in.
    static inline const QString kUseCustomKey = QStringLiteral("app.useCustom");
    static inline const QString kAgentUseManagedKey = QStringLiteral("agent.useManaged");

    // Chat endpoint of OpenAI-compatible providers without a base URL, and of any other kind.
    static inline const QString kDefaultChatEndpoint = QStringLiteral("https://api.deepseek.com/v1");
    // REST base of DashScope providers.
    static QString dashScopeCompatibleBase();
    // The command slot's endpoint on own keys.
    static QString dashScopeRealtimeEndpoint();

    // Hosted paths on the account service base.
    static inline const QString kHostedASRPath = QStringLiteral("/v1/proxy/asr");
    static inline const QString kHostedRealtimePath = QStringLiteral("/v1/proxy/realtime");
    static inline const QString kHostedChatPath = QStringLiteral("/v1/proxy/openai");
    static inline const QString kHostedSearchPath = QStringLiteral("/v1/proxy/search");

    // The model a slot falls back to when the catalogue has none for it.
    static QString defaultModelName(ModelSlot slot);
    // A leading "https://" becomes "wss://", "http://" becomes "ws://"; any other text is kept as it is.
    static QString webSocketForm(const QString &base);

    // The account client gives the service base URL only (a settings read, safe from any thread).
    ModelCatalog(const Settings &settings, const CredentialStore &credentials, const AccountAPIClient &account);

    // Dictation, command and polish are hosted: signed in and "app.useCustom" off.
    bool usesManagedService() const;
    bool isManaged(ModelSlot slot) const;
    // The one rule of which provider and model serve a slot on own keys, over the catalogue as last saved; the
    // settings views ask it of the catalogue they show.
    Pick pick(ModelSlot slot) const;
    // The same rule over the given providers and assignments: the stored choice when it names a model of the
    // catalogue, else the first provider of a kind the slot allows with its first model able to serve (a synthesised
    // one when it has none), else a built-in provider with a synthesised model.
    static Pick pick(const QList<ModelProvider> &providers, const SlotMap &slots, ModelSlot slot);
    Resolved resolve(ModelSlot slot) const;
    Resolved resolveManaged(ModelSlot slot) const;
    DictationProvider dictationProvider() const;
    // Whether the slot can run now.
    bool isConfigured(ModelSlot slot) const;
    // Whether a dictation session may start.
    bool isDictationReady() const;

    // The same answers without waiting for the keyring (CredentialStore::mayHold): before it has answered, a key or
    // a sign-in counts as stored unless what is known of the stored secrets says it is not; then, as above. For a
    // decision that may not wait, such as whether a chord's press opens the microphone.
    bool mayUseManagedService() const;
    bool mayBeConfigured(ModelSlot slot) const;
    bool mayBeDictationReady() const;
    // Own keys: whether the provider that serves the slot (the agent's for vision) may have its key stored.
    bool mayHoldKey(ModelSlot slot) const;

    // The account service base URL (its trailing "/" removed).
    QString serviceBase() const;

private:
    // How a stored key or sign-in is asked: read (at start, waiting for the keyring's answer), or as far as known now.
    enum class Lookup { read, withoutWaiting };
    bool holds(const QString &keyRef, Lookup lookup) const;
    bool signedIn(Lookup lookup) const;
    bool usesManagedService(Lookup lookup) const;
    bool isManaged(ModelSlot slot, Lookup lookup) const;
    bool isConfigured(ModelSlot slot, Lookup lookup) const;
    bool isDictationReady(Lookup lookup) const;
    QString key(const ModelProvider &provider) const;

    const Settings &m_settings;
    const CredentialStore &m_credentials;
    const AccountAPIClient &m_account;
};

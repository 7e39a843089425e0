#pragma once

#include "llm/RemoteProviderCatalog.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

class AccountAPIClient;
class Clock;
class ModelCatalogStore;
class Settings;

// The account service's catalogue of supported providers: fetched at most every six hours (unless forced), the last
// good non-empty copy kept in the settings, a built-in list when nothing usable is cached, and merged into the
// user's model catalogue after every refresh. refresh() runs on the main thread; the cache reads on any thread.
class RemoteCatalog {
public:
    // Data: the JSON array of the last good reply's providers.
    static inline const QString kProvidersKey = QStringLiteral("catalog.providers");
    // Double: seconds since 1970 of that reply; absent reads as 0.
    static inline const QString kFetchedAtKey = QStringLiteral("catalog.fetchedAt");
    static constexpr double kFreshSeconds = 6 * 60 * 60;
    static inline const QString kPath = QStringLiteral("/v1/catalog/providers");

    RemoteCatalog(Settings &settings, AccountAPIClient &client, ModelCatalogStore &store, Clock &clock);

    // Fetches the catalogue unless a fresh copy is cached (or force), then merges the cache into the store. A failed
    // fetch is logged and the cache (or the built-in list) is merged; an empty reply changes nothing. Never fails.
    QCoro::Task<void> refresh(bool force);
    // The cached entries of a known protocol; the built-in list when nothing is cached, it does not decode or it is
    // empty.
    QList<RemoteProvider> cachedProviders() const;
    // Whether anything is stored under kProvidersKey, decodable or not.
    bool hasCachedCatalog() const;

    static QList<RemoteProvider> builtInProviders();

private:
    Settings &m_settings;
    AccountAPIClient &m_client;
    ModelCatalogStore &m_store;
    Clock &m_clock;
};

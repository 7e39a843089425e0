#pragma once

#include "platform/SecretStore.h"

#include <QtPlugin>

#include <memory>

// The interface of the keyring module (libquillon-secrets.so), a Qt plugin loaded at the first keyring call.
class SecretStorePlugin {
public:
    virtual ~SecretStorePlugin() = default;
    // A store over the system keyring; nothing is asked of the keyring before its first call.
    virtual std::unique_ptr<SecretStore> createSecretStore() = 0;
};

#define QUILLON_SECRET_STORE_PLUGIN_IID "cn.torvek.quillon.SecretStorePlugin/1"
Q_DECLARE_INTERFACE(SecretStorePlugin, QUILLON_SECRET_STORE_PLUGIN_IID)

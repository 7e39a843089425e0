#pragma once

#include "FakeSecretStore.h"
#include "TestClock.h"

#include "stores/CredentialStore.h"
#include "support/Settings.h"

#include <QTemporaryDir>

// Settings and credentials in a temporary folder, on a test clock: what every model-access test starts from.
struct ModelAccessEnvironment {
    QTemporaryDir dir;
    TestClock clock;
    FakeSecretStore keyring;
    Settings settings{dir.filePath("settings.json")};
    CredentialStore credentials{dir.filePath("data"), settings, keyring, clock};

    // Signed in: a refresh token stored and the access token in the session.
    void storeSession(const QString &accessToken)
    {
        credentials.set("rt-1", "account.refreshToken");
        credentials.setSessionValue("account.accessToken", accessToken);
    }
};

#include "LogCapture.h"

#include "platform/linux/LoadedSecretStore.h"
#include "platform/linux/SharedModule.h"

#include <QFileInfo>

#include <gtest/gtest.h>

// The keyring's libraries come with a module beside the executable, loaded at the first keyring call.
TEST(SharedModuleTest, TheKeyringModuleLiesBesideTheProgramWithItsEntry)
{
    ASSERT_TRUE(QFileInfo::exists(SharedModule::folder() + "/" + LoadedSecretStore::kModuleFile));
    SharedModule module(LoadedSecretStore::kModuleFile);
    EXPECT_NE(module.symbol("quillonNewSecretStore"), nullptr);
    LogCapture log;
    EXPECT_EQ(module.symbol("noSuchFunction"), nullptr);
    EXPECT_EQ(log.lines(), QStringList{"[Module] libquillon-secrets.so has no noSuchFunction"});
}

// Without its module no keyring answers: every call fails with a reason, and the credential store keeps its file.
TEST(SharedModuleTest, WithoutItsModuleTheKeyringIsUnavailable)
{
    LogCapture log;
    LoadedSecretStore store(QStringLiteral("libquillon-missing.so"));
    EXPECT_FALSE(store.isAvailable());
    QString error;
    EXPECT_EQ(store.readAll(&error), std::nullopt);
    EXPECT_EQ(error, "the keyring module cannot be loaded");
    std::optional<QString> value;
    error.clear();
    EXPECT_FALSE(store.read("k", &value, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(store.write("k", "v", &error));
    EXPECT_FALSE(store.remove("k", &error));
    ASSERT_EQ(log.lines().size(), 1) << "logged once: " << log.text().toStdString();
    EXPECT_TRUE(log.lines()[0].startsWith("[Module] " + SharedModule::folder() + "/libquillon-missing.so cannot be loaded: "));
}

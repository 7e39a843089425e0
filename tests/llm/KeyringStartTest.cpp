#include "TestUtil.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// One scenario in a session bus and a keyring daemon of its own, without a display, so no unlock prompt can appear
// and each keyring state starts fresh.
QJsonObject runScenario(const QString &scenario, const QString &folder)
{
    for (const char *program : {"dbus-run-session", "gnome-keyring-daemon"})
        if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty()) {
            ADD_FAILURE() << program << " is not installed (scripts/setup installs dbus and gnome-keyring)";
            return {};
        }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.insert("HOME", folder);
    env.insert("XDG_DATA_HOME", folder + "/share");
    env.insert("XDG_CONFIG_HOME", folder + "/config");
    env.insert("XDG_RUNTIME_DIR", folder);
    // The bus has no service directories: nothing can be started by D-Bus activation, so the name of the secret
    // service belongs to the daemon the child starts and to no other (the session's service file would otherwise
    // start a second daemon when a call finds the name free, and that one could take the name first).
    QFile config(folder + "/session.conf");
    if (!config.open(QIODevice::WriteOnly) || config.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)").arg(folder).toUtf8()) < 0) {
        ADD_FAILURE() << "cannot write the bus configuration";
        return {};
    }
    config.close();
    QProcess child;
    child.setProcessEnvironment(env);
    child.start("dbus-run-session", {"--config-file=" + config.fileName(), "--",
                                     QCoreApplication::applicationDirPath() + "/keyring_session_child", scenario,
                                     folder});
    if (!child.waitForFinished(120000)) {
        ADD_FAILURE() << scenario.toStdString() << ": the child did not finish";
        child.kill();
        child.waitForFinished();
        return {};
    }
    const QByteArray out = child.readAllStandardOutput();
    EXPECT_EQ(child.exitCode(), 0) << scenario.toStdString() << ": " << child.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(out).object();
}

} // namespace

TEST(KeyringStartTest, KeyringThatCannotStoreLeavesEverySecretInTheFile)
{
    for (const QString scenario : {"no-login", "locked"}) {
        QTemporaryDir dir;
        const QJsonObject r = runScenario(scenario, dir.path());
        const std::string name = scenario.toStdString();
        EXPECT_FALSE(r["first"]["usesKeyring"].toBool(true)) << name;
        EXPECT_EQ(r["second"]["account.refreshToken"].toString(), "rt-1") << name << ": kept across a restart";
        // The keyring may hold an older token it could not be asked for: the file records that this one is newer.
        EXPECT_EQ(r["file"].toString(),
                  R"({"account.refreshToken":"rt-1","quillon.keyringPending":"[\"account.refreshToken\"]"})")
            << name;
        const QJsonArray log = r["log"].toArray();
        ASSERT_FALSE(log.isEmpty()) << name;
        EXPECT_TRUE(log[0].toString().startsWith("[CredentialStore] the keyring cannot store secrets (")) << name;
        for (const auto &line : log)
            EXPECT_FALSE(line.toString().contains("写入失败")) << name << ": " << line.toString().toStdString();
    }
}

TEST(KeyringStartTest, EmptyItemNeverWinsOverTheFile)
{
    QTemporaryDir dir;
    const QJsonObject r = runScenario("empty-item", dir.path());
    EXPECT_TRUE(r["first"]["usesKeyring"].toBool()) << QJsonDocument(r).toJson().toStdString();
    EXPECT_EQ(r["first"]["asr.apiKey"].toString(), "sk-file");
    EXPECT_EQ(r["keyringApiKey"].toString(), "sk-file") << "the migration moved the value in";
    EXPECT_EQ(r["file"].toString(), "") << "and only then let the file go";
    EXPECT_EQ(r["second"]["asr.apiKey"].toString(), "sk-file");
    EXPECT_EQ(r["second"]["account.refreshToken"].toString(), "rt-1");
}

TEST(KeyringStartTest, KeysChangedWhileTheKeyringIsLockedWinWhenItIsUnlocked)
{
    QTemporaryDir dir;
    const QJsonObject r = runScenario("changed-while-locked", dir.path());
    const std::string all = QJsonDocument(r).toJson().toStdString();
    const auto expectValues = [&](const char *start, const char *apiKey, const char *deepseek) {
        const QJsonObject seen = r[start].toObject();
        EXPECT_EQ(seen["asr.apiKey"].toString(), apiKey) << start << all;
        EXPECT_EQ(seen["llm.apiKey.deepseek"].toString(), deepseek) << start << all;
    };
    // Locked: what the user sets is in the file, and recorded as newer than the keyring's items.
    EXPECT_FALSE(r["locked"]["usesKeyring"].toBool(true)) << all;
    expectValues("locked", "sk-new", "");
    EXPECT_EQ(r["lockedFile"].toString(),
              R"({"asr.apiKey":"sk-new","quillon.keyringPending":"[\"asr.apiKey\",\"llm.apiKey.deepseek\"]"})");
    expectValues("stillLocked", "sk-new", "");

    // Unlocked: the changes win at once, are written into the keyring, and only then does the file go.
    EXPECT_TRUE(r["unlocked"]["usesKeyring"].toBool()) << all;
    expectValues("unlocked", "sk-new", "");
    EXPECT_EQ(r["unlocked"]["account.refreshToken"].toString(), "rt-1") << "the keyring's own items stay";
    EXPECT_EQ(r["keyring"]["asr.apiKey"].toString(), "sk-new") << all;
    EXPECT_EQ(r["keyring"]["llm.apiKey.deepseek"].toString(), "(none)") << all;
    EXPECT_EQ(r["keyring"]["account.refreshToken"].toString(), "rt-1") << all;
    EXPECT_EQ(r["file"].toString(), "") << all;
    expectValues("again", "sk-new", "");
}

TEST(KeyringStartTest, ALockedKeyringIsUnlockedThroughItsOwnPromptAndNeitherShadowedNorReplaced)
{
    QTemporaryDir dir;
    const QJsonObject r = runScenario("unlock-prompt", dir.path());
    const std::string all = QJsonDocument(r).toJson().toStdString();
    // Locked: the key is the keyring's, and the file's older one does not stand in for it.
    EXPECT_TRUE(r["locked"]["keyringLocked"].toBool()) << all;
    EXPECT_EQ(r["locked"]["asr.apiKey"].toString(), "") << all;
    // The user closes the dialog: still locked, still nothing in its place.
    EXPECT_TRUE(r["closed"]["keyringLocked"].toBool()) << all;
    EXPECT_EQ(r["closed"]["asr.apiKey"].toString(), "") << all;
    // The user types the keyring's password into its dialog: the keyring's key is read, and stays the keyring's.
    EXPECT_FALSE(r["prompterStillExpecting"].toBool(true)) << "the prompt reached the keyring's prompter: " << all;
    EXPECT_FALSE(r["unlocked"]["keyringLocked"].toBool(true)) << all;
    EXPECT_TRUE(r["unlocked"]["usesKeyring"].toBool()) << all;
    EXPECT_EQ(r["unlocked"]["asr.apiKey"].toString(), "sk-keyring") << all;
    EXPECT_EQ(r["keyringApiKey"].toString(), "sk-keyring") << all;
    EXPECT_EQ(r["file"].toString(), "") << "the older entry left with the move: " << all;
}

TEST(KeyringStartTest, AfterAMoveCutShortEveryKeyIsReadAndTheRestMovesOnceTheKeyringIsUnlocked)
{
    QTemporaryDir dir;
    const QJsonObject r = runScenario("interrupted-move", dir.path());
    const std::string all = QJsonDocument(r).toJson().toStdString();
    const int left = r["leftInFile"].toInt(-1);
    // The daemon died partway: some keys are in the keyring, the rest still in the file, none lost.
    EXPECT_GT(left, 0) << all;
    EXPECT_LT(left, 400) << all;
    EXPECT_TRUE(r["locked"]["keyringLocked"].toBool()) << all;
    // Unlocked through its prompt, the start reads every key, from the keyring or the file, and moves the rest.
    EXPECT_EQ(r["unlocked"]["readRight"].toInt(), 400) << all;
    EXPECT_EQ(r["inKeyring"].toInt(), 400) << all;
    EXPECT_EQ(r["file"].toString(), "") << all;
}

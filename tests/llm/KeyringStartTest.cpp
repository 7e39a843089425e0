#include "TestUtil.h"

#include <QCoreApplication>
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
    QProcess child;
    child.setProcessEnvironment(env);
    child.start("dbus-run-session",
                {"--", QCoreApplication::applicationDirPath() + "/keyring_session_child", scenario, folder});
    if (!child.waitForFinished(60000)) {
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
        EXPECT_EQ(r["file"].toString(), R"({"account.refreshToken":"rt-1"})") << name;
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

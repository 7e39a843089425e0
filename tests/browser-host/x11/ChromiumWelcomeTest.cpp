/*
 * Drives the native messaging chain end to end with an installed Chromium, from a generated
 * extension through the host to a BrowserUnixServer inside the test. The environment is pointed at
 * a temporary directory first, because the installer, the browser and the host it starts all have
 * to work in the same folders. Payloads arrive in connection callbacks, are collected under a
 * mutex, and the test body polls for the first one. The browser, the connections and the server
 * are shut down before the result is asserted.
 */
#include "browser/BrowserIdentity.h"
#include "browser/BrowserUnixServer.h"
#include "browser/NativeHostInstaller.h"

#include "TestUtil.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const char *const kChromium = "/usr/lib/chromium/chromium";

// Debian's Chromium loads a tiny extension carrying our public key (so its id is our first origin's); its service
// worker opens a native port and says hello. Chromium starts the real host through our manifest, the host's parent
// check passes, and the hello reaches our listener through the host.
TEST(ChromiumWelcomeTest, ExtensionHelloReachesTheApplicationThroughTheHost)
{
    // Skipping before the environment is touched means there is nothing to restore on this path.
    if (!QFileInfo(QString::fromLatin1(kChromium)).isExecutable())
        GTEST_SKIP() << "Debian's chromium is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString config = dir.filePath(QStringLiteral("config"));
    const QString data = dir.filePath(QStringLiteral("data"));
    const QString extension = dir.filePath(QStringLiteral("extension"));
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    qputenv("XDG_DATA_HOME", data.toUtf8()); // Chromium hands its environment to the host

    // Without a key, Chromium derives the id of an unpacked extension from its folder path, which
    // changes with every temporary directory and would never match an allowed origin.
    const QJsonObject manifest{
        {QStringLiteral("manifest_version"), 3},
        {QStringLiteral("name"), QStringLiteral("Quillon host test")},
        {QStringLiteral("version"), QStringLiteral("1.0")},
        {QStringLiteral("key"), BrowserIdentity::extensionPublicKey()},
        {QStringLiteral("permissions"), QJsonArray{QStringLiteral("nativeMessaging")}},
        {QStringLiteral("background"), QJsonObject{{QStringLiteral("service_worker"), QStringLiteral("worker.js")}}},
    };
    writeFileBytes(extension + QStringLiteral("/manifest.json"), QJsonDocument(manifest).toJson());
    // The worker connects at its top level, so loading the extension is enough to send the hello;
    // no page or click is involved.
    writeFileBytes(extension + QStringLiteral("/worker.js"),
                   "const port = chrome.runtime.connectNative('" + BrowserIdentity::hostName().toUtf8() +
                       "');\nport.postMessage({type: 'hello', protocolVersion: 1, "
                       "clientId: '5C0B7A52-8E0A-4C9E-9B4A-2F7C3E1D6A90', extensionVersion: '1.0'});\n");
    // Has to come after the environment is set and before Chromium starts: the worker calls
    // connectNative once and does not retry if the host manifest is not there yet.
    NativeHostInstaller::install();

    // Shared with the connections' readers, which may outlive this test body by a moment.
    struct Received {
        std::mutex mutex;
        QList<QByteArray> payloads;
        std::vector<std::shared_ptr<BrowserUnixConnection>> connections;
    };
    auto received = std::make_shared<Received>();
    const QString socket = data + QStringLiteral("/Quillon/browser/v1.sock");
    QDir().mkpath(QFileInfo(socket).path());
    BrowserUnixServer server(
        socket,
        [received](std::shared_ptr<BrowserUnixConnection> connection) {
            // The handler is in place before start(), so the first payload cannot arrive without a
            // receiver.
            connection->setPayloadHandler([received](const QByteArray &payload) {
                std::lock_guard lock(received->mutex);
                received->payloads.append(payload);
            });
            connection->start();
            // Locked only after start(), since the payload handler takes the same non-recursive
            // mutex. Storing the pointer keeps the connection alive until it is stopped below.
            std::lock_guard lock(received->mutex);
            received->connections.push_back(std::move(connection));
        },
        nullptr);
    server.start();

    QProcess chromium;
    chromium.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // No profile folder is passed, so the profile falls under XDG_CONFIG_HOME. The
    // disable-features switch is what keeps --load-extension working in builds that ignore it by
    // default.
    chromium.start(QString::fromLatin1(kChromium),
                   {QStringLiteral("--no-sandbox"), QStringLiteral("--no-first-run"),
                    QStringLiteral("--no-default-browser-check"), QStringLiteral("--disable-gpu"),
                    QStringLiteral("--password-store=basic"),
                    QStringLiteral("--disable-features=DisableLoadExtensionCommandLineSwitch"),
                    QStringLiteral("--load-extension=") + extension, QStringLiteral("about:blank")});
    ASSERT_TRUE(chromium.waitForStarted());
    // Kept in a variable instead of asserted here, so that a timeout still reaches the shutdown
    // and the restored environment below.
    const bool greeted = pumpUntil(
        [&] {
            std::lock_guard lock(received->mutex);
            return !received->payloads.isEmpty();
        },
        60000);
    chromium.terminate();
    if (!chromium.waitForFinished(10000)) {
        chromium.kill();
        chromium.waitForFinished();
    }
    {
        std::lock_guard lock(received->mutex);
        for (auto &connection : received->connections)
            connection->stop();
    }
    server.stop();
    qputenv("XDG_CONFIG_HOME", savedConfig);
    qputenv("XDG_DATA_HOME", savedData);

    ASSERT_TRUE(greeted);
    std::lock_guard lock(received->mutex);
    // A true greeted means at least one payload was stored, so first() is valid.
    const QJsonObject hello = QJsonDocument::fromJson(received->payloads.first()).object();
    EXPECT_EQ(hello.value(QStringLiteral("type")).toString(), QStringLiteral("hello"));
    EXPECT_EQ(hello.value(QStringLiteral("protocolVersion")).toInt(), 1);
}

} // namespace

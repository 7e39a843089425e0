// Runs the credential store against a GNOME keyring daemon of its own, in the state a scenario names, and prints
// what two starts of the store saw as one JSON object. Meant to run under its own dbus-run-session without a display,
// so no prompt can be shown. Scenarios: "no-login" (a daemon without a login keyring), "locked" (a login keyring
// locked after it was created), "empty-item" (an item whose secret is empty beside a file value),
// "changed-while-locked" (keys changed while the login keyring is locked, then starts after the daemon came back
// unlocked; prints members of its own).
#include "platform/linux/LibsecretSecretStore.h"
#include "stores/CredentialStore.h"
#include "support/Clock.h"
#include "support/Log.h"
#include "support/Settings.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <libsecret/secret.h>

#include <cstdio>
#include <mutex>

namespace {

int fail(const QString &why)
{
    std::fprintf(stderr, "%s\n", why.toLocal8Bit().constData());
    return 2;
}

bool lockEverything(QString *error)
{
    GError *err = nullptr;
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &err);
    if (!service) {
        *error = QString::fromUtf8(err->message);
        g_error_free(err);
        return false;
    }
    GList *collections = secret_service_get_collections(service);
    const int locked = secret_service_lock_sync(service, collections, nullptr, nullptr, &err);
    g_list_free_full(collections, g_object_unref);
    g_object_unref(service);
    if (err) {
        *error = QString::fromUtf8(err->message);
        g_error_free(err);
        return false;
    }
    return locked > 0;
}

QString readBack(SecretStore &secrets, const QString &key)
{
    std::optional<QString> value;
    QString error;
    if (!secrets.read(key, &value, &error))
        return QStringLiteral("(error: %1)").arg(error);
    return value.value_or(QStringLiteral("(none)"));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return fail(QStringLiteral("usage: keyring_session_child <scenario> <folder>"));
    const QString scenario = QString::fromLocal8Bit(argv[1]);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const QString dataDir = folder + QStringLiteral("/Quillon");

    QProcess daemon;
    const QString busName = QStringLiteral("org.freedesktop.secrets");
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    // The bus this runs on starts nothing by activation (the test gives it no service directories): the name is
    // free until the daemon started here takes it, and it must be that daemon's, by its process id, before any
    // libsecret call. A daemon of an earlier start must have let the name go first, or the new one would find
    // "another secret service" and quit.
    const auto startDaemon = [&](bool unlock) -> QString {
        QDeadlineTimer deadline(60000);
        while (bus->isServiceRegistered(busName)) {
            if (deadline.hasExpired())
                return QStringLiteral("the earlier gnome-keyring-daemon kept the bus name");
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments{QStringLiteral("--foreground"), QStringLiteral("--components=secrets")};
        if (unlock)
            arguments << QStringLiteral("--unlock");
        daemon.start(QStringLiteral("gnome-keyring-daemon"), arguments);
        if (!daemon.waitForStarted(30000))
            return QStringLiteral("cannot start gnome-keyring-daemon: ") + daemon.errorString();
        if (unlock) {
            daemon.write("quillon-test-password");
            daemon.waitForBytesWritten(30000);
        }
        daemon.closeWriteChannel();
        const auto owner = [&] { return bus->servicePid(busName); };
        while (!(bus->isServiceRegistered(busName) && owner().isValid() && owner().value() == daemon.processId())) {
            if (daemon.state() == QProcess::NotRunning)
                return QStringLiteral("gnome-keyring-daemon quit before it took the bus name (exit code %1)")
                    .arg(daemon.exitCode());
            if (deadline.hasExpired())
                return QStringLiteral("gnome-keyring-daemon did not take the bus name");
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return {};
    };
    if (const QString error = startDaemon(scenario != QLatin1String("no-login")); !error.isEmpty())
        return fail(error);

    LibsecretSecretStore keyring;
    QString error;
    if (scenario == QLatin1String("locked")) {
        if (!keyring.write(QStringLiteral("asr.apiKey"), QStringLiteral("sk-keyring"), &error))
            return fail(QStringLiteral("cannot prepare the keyring: ") + error);
        if (!lockEverything(&error))
            return fail(QStringLiteral("cannot lock the keyring: ") + error);
    } else if (scenario == QLatin1String("empty-item")) {
        if (!keyring.write(QStringLiteral("asr.apiKey"), QString(), &error))
            return fail(QStringLiteral("cannot prepare the keyring: ") + error);
        QFile file(dataDir + QStringLiteral("/credentials.json"));
        QDir().mkpath(dataDir);
        if (!file.open(QIODevice::WriteOnly) || file.write(R"({"asr.apiKey":"sk-file"})") < 0)
            return fail(QStringLiteral("cannot write the file"));
    }

    std::mutex logMutex;
    QJsonArray log;
    Log::setSink([&](const QString &line) {
        std::lock_guard lock(logMutex);
        log.append(line);
    });
    Settings settings(folder + QStringLiteral("/settings.json"));
    SystemClock clock;
    const auto look = [&](CredentialStore &store) {
        return QJsonObject{{QStringLiteral("usesKeyring"), store.usesKeyring()},
                           {QStringLiteral("asr.apiKey"), store.get(QStringLiteral("asr.apiKey"))},
                           {QStringLiteral("llm.apiKey.deepseek"), store.get(QStringLiteral("llm.apiKey.deepseek"))},
                           {QStringLiteral("account.refreshToken"), store.get(QStringLiteral("account.refreshToken"))}};
    };
    const auto fileText = [&] {
        QFile file(dataDir + QStringLiteral("/credentials.json"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    QJsonObject out;
    if (scenario == QLatin1String("changed-while-locked")) {
        {
            CredentialStore store(dataDir, settings, keyring, clock);
            store.set(QStringLiteral("sk-old"), QStringLiteral("asr.apiKey"));
            store.set(QStringLiteral("ds-old"), QStringLiteral("llm.apiKey.deepseek"));
            store.set(QStringLiteral("rt-1"), QStringLiteral("account.refreshToken"));
            store.waitForPendingWrites();
        }
        if (!lockEverything(&error))
            return fail(QStringLiteral("cannot lock the keyring: ") + error);
        {
            CredentialStore store(dataDir, settings, keyring, clock);
            store.set(QStringLiteral("sk-new"), QStringLiteral("asr.apiKey"));
            store.set(QString(), QStringLiteral("llm.apiKey.deepseek"));
            store.waitForPendingWrites();
            out.insert(QStringLiteral("locked"), look(store));
        }
        out.insert(QStringLiteral("lockedFile"), fileText());
        {
            CredentialStore store(dataDir, settings, keyring, clock);
            out.insert(QStringLiteral("stillLocked"), look(store));
        }
        // The daemon comes back with the keyring unlocked, as after the next login.
        daemon.terminate();
        daemon.waitForFinished(30000);
        if (const QString restartError = startDaemon(true); !restartError.isEmpty())
            return fail(restartError);
        {
            CredentialStore store(dataDir, settings, keyring, clock);
            out.insert(QStringLiteral("unlocked"), look(store));
            store.waitForPendingWrites();
        }
        out.insert(QStringLiteral("file"), fileText());
        out.insert(QStringLiteral("keyring"),
                   QJsonObject{{QStringLiteral("asr.apiKey"), readBack(keyring, QStringLiteral("asr.apiKey"))},
                               {QStringLiteral("llm.apiKey.deepseek"),
                                readBack(keyring, QStringLiteral("llm.apiKey.deepseek"))},
                               {QStringLiteral("account.refreshToken"),
                                readBack(keyring, QStringLiteral("account.refreshToken"))}});
        {
            CredentialStore store(dataDir, settings, keyring, clock);
            out.insert(QStringLiteral("again"), look(store));
        }
    } else {
        {
            CredentialStore store(dataDir, settings, keyring, clock);
            out.insert(QStringLiteral("first"), look(store));
            store.set(QStringLiteral("rt-1"), QStringLiteral("account.refreshToken"));
            store.waitForPendingWrites();
        }
        {
            CredentialStore store(dataDir, settings, keyring, clock);
            out.insert(QStringLiteral("second"), look(store));
        }
        out.insert(QStringLiteral("file"), fileText());
        out.insert(QStringLiteral("keyringApiKey"), readBack(keyring, QStringLiteral("asr.apiKey")));
    }
    Log::setSink({});
    {
        std::lock_guard lock(logMutex);
        out.insert(QStringLiteral("log"), log);
    }
    std::fputs(QJsonDocument(out).toJson(QJsonDocument::Compact).constData(), stdout);
    daemon.terminate();
    daemon.waitForFinished(5000);
    return 0;
}

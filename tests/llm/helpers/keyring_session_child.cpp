// Runs the credential store against a GNOME keyring daemon of its own, in the state a scenario names, and prints
// what two starts of the store saw as one JSON object. Meant to run under its own dbus-run-session without a display,
// so no prompt can be shown. Scenarios: "no-login" (a daemon started on demand, without a login keyring), "locked"
// (a login keyring locked after it was created), "empty-item" (an item whose secret is empty beside a file value),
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

#include <csignal>
#include <cstdio>
#include <mutex>

#include <sys/types.h>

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
    // A libsecret call made while no daemon owns the name has the bus start one from its service file; ours then
    // finds "another secret service" and quits. That one belongs to this private bus alone: stop it and start ours.
    const auto startDaemon = [&](bool unlock) -> QString {
        for (int attempt = 0; attempt < 3; ++attempt) {
            daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            QStringList arguments{QStringLiteral("--foreground"), QStringLiteral("--components=secrets")};
            if (unlock)
                arguments << QStringLiteral("--unlock");
            daemon.start(QStringLiteral("gnome-keyring-daemon"), arguments);
            if (!daemon.waitForStarted(10000))
                return QStringLiteral("cannot start gnome-keyring-daemon: ") + daemon.errorString();
            if (unlock) {
                daemon.write("quillon-test-password");
                daemon.waitForBytesWritten(5000);
            }
            daemon.closeWriteChannel();
            QDeadlineTimer deadline(15000);
            bool displaced = false;
            while (!bus->isServiceRegistered(busName) || bus->servicePid(busName) != daemon.processId()) {
                if (deadline.hasExpired())
                    return QStringLiteral("gnome-keyring-daemon did not take the bus name");
                if (daemon.state() == QProcess::NotRunning && bus->isServiceRegistered(busName)) {
                    const pid_t other = pid_t(bus->servicePid(busName).value());
                    if (other > 0)
                        ::kill(other, SIGTERM);
                    while (bus->isServiceRegistered(busName) && !deadline.hasExpired())
                        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                    displaced = true;
                    break;
                }
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            }
            if (!displaced)
                return {};
        }
        return QStringLiteral("gnome-keyring-daemon did not take the bus name");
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
        daemon.waitForFinished(5000);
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

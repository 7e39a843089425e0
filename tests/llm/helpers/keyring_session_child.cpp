// Runs the credential store against a GNOME keyring daemon of its own, in the state a scenario names, and prints
// what two starts of the store saw as one JSON object. Meant to run under its own dbus-run-session without a display,
// so no prompt can be shown. Scenarios: "no-login" (a daemon without a login keyring), "locked" (a login keyring
// locked after it was created), "empty-item" (an item whose secret is empty beside a file value),
// "changed-while-locked" (keys changed while the login keyring is locked, then starts after the daemon came back
// unlocked; prints members of its own), "unlock-prompt" (a start with the login keyring locked, whose prompt gcr's
// stand-in prompter closes once and then answers with the keyring's password) and "interrupted-move" (the daemon
// killed while a start moves 400 keys from the file into it, then a start with the keyring locked, unlocked through
// its prompt).
#include "platform/linux/LibsecretSecretStore.h"
#include "stores/CredentialStore.h"
#include "support/Clock.h"
#include "support/Log.h"
#include "support/Settings.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <libsecret/secret.h>

#define GCR_API_SUBJECT_TO_CHANGE
#include <gcr/gcr-base.h>

#include <cstdio>
#include <functional>
#include <memory>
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

// How many items of this application the keyring lists, over plain D-Bus: no secret is transferred, so counting
// does not slow the keyring down while a move runs.
int itemCount()
{
    static const QMetaType registered = qDBusRegisterMetaType<QMap<QString, QString>>();
    Q_UNUSED(registered);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    call << QVariant::fromValue(
        QMap<QString, QString>{{QStringLiteral("xdg:schema"), QStringLiteral("cn.torvek.quillon.Credential")}});
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return -1;
    return int(qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0)).size() +
               qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1)).size());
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
    const QString prompter = QString::fromUtf8(gcr_mock_prompter_start());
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
        // The keyring's prompts go to gcr's stand-in prompter of this process, which the scenario tells what to answer.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("GNOME_KEYRING_TEST_PROMPTER"), prompter);
        daemon.setProcessEnvironment(env);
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
    const auto logHas = [&](const QString &text) {
        std::lock_guard lock(logMutex);
        for (const auto &line : log)
            if (line.toString().contains(text))
                return true;
        return false;
    };
    const auto waitFor = [&](const std::function<bool()> &condition, int ms) {
        QDeadlineTimer deadline(ms);
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    };
    QJsonObject out;
    if (scenario == QLatin1String("unlock-prompt") || scenario == QLatin1String("interrupted-move")) {
        const bool move = scenario == QLatin1String("interrupted-move");
        const int count = move ? 400 : 0;
        const auto keyOf = [](int i) { return QStringLiteral("k.%1").arg(i, 4, 10, QLatin1Char('0')); };
        const auto valueOf = [](int i) { return QStringLiteral("v-%1").arg(i); };
        // How many of the keys the store reads as they were written.
        const auto readRight = [&](CredentialStore &store) {
            int right = 0;
            for (int i = 0; i < count; ++i)
                right += store.get(keyOf(i)) == valueOf(i);
            return right;
        };
        QDir().mkpath(dataDir);
        QFile file(dataDir + QStringLiteral("/credentials.json"));
        if (move) {
            QJsonObject entries;
            for (int i = 0; i < count; ++i)
                entries.insert(keyOf(i), valueOf(i));
            if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(entries).toJson()) < 0)
                return fail(QStringLiteral("cannot write the file"));
            file.close();
            // The first start moves the file into the keyring; the daemon is killed once it holds a tenth of it.
            auto store =
                std::make_unique<CredentialStore>(dataDir, settings, keyring, clock, std::chrono::seconds(120));
            store->get(keyOf(0));
            int seen = 0;
            if (!waitFor([&] { return (seen = itemCount()) >= count / 10; }, 60000))
                return fail(QStringLiteral("the move did not begin (the keyring lists %1 items)").arg(seen));
            daemon.kill();
            daemon.waitForFinished(30000);
            store->waitForPendingWrites();
            store.reset();
            QJsonObject left;
            if (file.open(QIODevice::ReadOnly)) {
                left = QJsonDocument::fromJson(file.readAll()).object();
                file.close();
            }
            out.insert(QStringLiteral("leftInFile"), left.size());
        } else {
            // The keyring holds the key; the file an older one, written while no keyring ran.
            if (!keyring.write(QStringLiteral("asr.apiKey"), QStringLiteral("sk-keyring"), &error))
                return fail(QStringLiteral("cannot prepare the keyring: ") + error);
            if (!file.open(QIODevice::WriteOnly) || file.write(R"({"asr.apiKey":"sk-old"})") < 0)
                return fail(QStringLiteral("cannot write the file"));
            file.close();
            daemon.terminate();
            daemon.waitForFinished(30000);
        }
        // The daemon comes back without the password: the login keyring stays locked, as after an automatic login.
        if (const QString restartError = startDaemon(false); !restartError.isEmpty())
            return fail(restartError);
        {
            CredentialStore store(dataDir, settings, keyring, clock, std::chrono::seconds(120));
            int unlocked = 0;
            QObject context;
            store.whenUnlocked(&context, [&] { ++unlocked; });
            QJsonObject locked = look(store);
            locked.insert(QStringLiteral("keyringLocked"), store.keyringLocked());
            locked.insert(QStringLiteral("readRight"), readRight(store));
            out.insert(QStringLiteral("locked"), locked);
            if (!move) {
                // The user closes the keyring's dialog first.
                gcr_mock_prompter_expect_password_cancel();
                store.unlockKeyring();
                if (!waitFor([&] { return logHas(QStringLiteral("[CredentialStore] the keyring was not unlocked")); },
                             60000))
                    return fail(QStringLiteral("the closed prompt was not reported"));
                out.insert(QStringLiteral("closed"),
                           QJsonObject{{QStringLiteral("keyringLocked"), store.keyringLocked()},
                                       {QStringLiteral("asr.apiKey"), store.get(QStringLiteral("asr.apiKey"))}});
            }
            gcr_mock_prompter_expect_password_ok("quillon-test-password", nullptr);
            store.unlockKeyring();
            if (!waitFor([&] { return unlocked > 0; }, 60000))
                return fail(QStringLiteral("the keyring was not unlocked through its prompt"));
            out.insert(QStringLiteral("prompterStillExpecting"), bool(gcr_mock_prompter_is_expecting()));
            QJsonObject after = look(store);
            after.insert(QStringLiteral("keyringLocked"), store.keyringLocked());
            after.insert(QStringLiteral("readRight"), readRight(store));
            out.insert(QStringLiteral("unlocked"), after);
            store.waitForPendingWrites();
        }
        out.insert(QStringLiteral("file"), fileText());
        out.insert(QStringLiteral("keyringApiKey"), readBack(keyring, QStringLiteral("asr.apiKey")));
        QString readError;
        const auto items = keyring.readAll(&readError);
        int inKeyring = 0;
        for (int i = 0; items && i < count; ++i)
            inKeyring += items->value(keyOf(i)) == valueOf(i);
        out.insert(QStringLiteral("inKeyring"), inKeyring);
        if (move) {
            // A thousand lines of the refused moves say nothing more than their count.
            std::lock_guard lock(logMutex);
            log = QJsonArray{};
        }
    } else if (scenario == QLatin1String("changed-while-locked")) {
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

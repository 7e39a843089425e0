/*
 * Asks the login manager and the session's screen saver not to treat the machine as idle, and
 * takes both requests back when the returned token is destroyed. beginIdleInhibit() sends two
 * asynchronous calls whose replies write into one shared Held, which the token's destructor reads.
 * Either side may come first: a reply that finds `released` set must leave nothing held, while a
 * token that outlives the replies gives back what they stored.
 */
#include "platform/linux/LogindProcessActivity.h"

#include "support/Log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString kScreenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");

// What the replies hand over; the token owns it and the pending replies look at it.
struct Held {
    bool released = false;
    // -1 means no descriptor is held: no reply yet, a failed one, or a duplication that failed.
    int fd = -1;
    std::optional<uint> cookie;
    // A placeholder, since QDBusConnection has no default constructor; beginIdleInhibit() assigns
    // the real bus before a reply can use it.
    QDBusConnection sessionBus{QString()};
};

void unInhibitScreenSaver(const QDBusConnection &bus, uint cookie)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(kScreenSaver, kScreenSaverPath, kScreenSaver, QStringLiteral("UnInhibit"));
    call << cookie;
    // send() waits for no answer, so the token's destructor does not block on the screen saver.
    QDBusConnection(bus).send(call);
}

class InhibitToken final : public ProcessActivity::Token {
public:
    explicit InhibitToken(std::shared_ptr<Held> held)
        : m_held(std::move(held))
    {}

    ~InhibitToken() override
    {
        m_held->released = true;
        // The login manager drops the inhibitor when the last copy of its descriptor closes.
        if (m_held->fd >= 0)
            ::close(m_held->fd);
        m_held->fd = -1;
        if (m_held->cookie)
            unInhibitScreenSaver(m_held->sessionBus, *m_held->cookie);
        m_held->cookie.reset();
    }

private:
    std::shared_ptr<Held> m_held;
};

void logOnce(const std::shared_ptr<bool> &logged, const QString &error)
{
    // The flag is shared across calls and with pending replies, so repeated inhibits on a machine
    // without a login manager log one line.
    if (*logged)
        return;
    *logged = true;
    Log::line(QStringLiteral("[Speaker] 无法阻止系统空闲休眠: %@"), {error});
}

} // namespace

LogindProcessActivity::LogindProcessActivity(const QDBusConnection &systemBus, const QDBusConnection &sessionBus)
    : m_systemBus(systemBus)
    , m_sessionBus(sessionBus)
{}

std::unique_ptr<ProcessActivity::Token> LogindProcessActivity::beginIdleInhibit(const QString &reason)
{
    if (!m_systemBus)
        m_systemBus = QDBusConnection::systemBus();
    if (!m_sessionBus)
        m_sessionBus = QDBusConnection::sessionBus();
    auto held = std::make_shared<Held>();
    held->sessionBus = *m_sessionBus;

    if (!m_systemBus->isConnected()) {
        logOnce(m_logged, QStringLiteral("没有系统总线"));
    } else {
        QDBusMessage inhibit = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
        // Inhibit's arguments in order: what is held off, who asks, why, and the mode.
        inhibit << QStringLiteral("idle") << QStringLiteral("Quillon") << reason << QStringLiteral("block");
        auto *watcher = new QDBusPendingCallWatcher(m_systemBus->asyncCall(inhibit));
        auto logged = m_logged;
        // The watcher has no parent and the lambda holds its own references, so a reply is still
        // handled after this object is gone.
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [held, logged](QDBusPendingCallWatcher *call) {
                             call->deleteLater();
                             const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *call;
                             if (reply.isError() || !reply.value().isValid()) {
                                 logOnce(logged, reply.error().message());
                                 return;
                             }
                             // Our own copy, closed explicitly; the reply's copy goes with the reply.
                             if (!held->released)
                                 held->fd = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
                         });
    }

    // Tried whatever became of the login manager's request; a failure here is not logged.
    if (m_sessionBus->isConnected()) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(kScreenSaver, kScreenSaverPath, kScreenSaver, QStringLiteral("Inhibit"));
        call << QStringLiteral("Quillon") << reason;
        auto *watcher = new QDBusPendingCallWatcher(m_sessionBus->asyncCall(call));
        // If the token is gone when the reply brings cookie 7, `released` is true and UnInhibit(7)
        // goes out at once; otherwise 7 is kept for the destructor.
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [held](QDBusPendingCallWatcher *call) {
            call->deleteLater();
            const QDBusPendingReply<uint> reply = *call;
            if (reply.isError())
                return; // not every desktop offers a screen saver service
            if (held->released)
                unInhibitScreenSaver(held->sessionBus, reply.value());
            else
                held->cookie = reply.value();
        });
    }
    return std::make_unique<InhibitToken>(held);
}

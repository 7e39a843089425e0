#include "app/QtInputMethodChoice.h"

#include "TestClock.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>

namespace {

// A clock that moves by the whole bound each time it is read: a wait for the answer that asks it once a turn gives
// up after its first turn.
class TurningClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC); }
    Duration elapsed() const override { return m_elapsed += QtInputMethodChoice::kAnswerBound; }
    TimerHandle schedule(Duration, std::function<void()>) override { return {}; }

private:
    mutable Duration m_elapsed{0};
};

// A Unix socket at the path: bound, and listening (taking nobody, as a stopped daemon does) or closed again (the
// file an ibus that crashed leaves behind, where nobody listens). Its descriptor while it listens, else -1.
int socketAt(const QByteArray &path, bool listening)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return -1;
    if (listening && ::listen(fd, 8) == 0)
        return fd;
    ::close(fd);
    return -1;
}

// Sets a variable for the scope, and puts back what was there.
struct Variable {
    Variable(const char *name, const QByteArray &value)
        : m_name(name)
        , m_before(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt)
    {
        qputenv(name, value);
    }
    ~Variable()
    {
        if (m_before)
            qputenv(m_name, *m_before);
        else
            qunsetenv(m_name);
    }
    const char *m_name;
    std::optional<QByteArray> m_before;
};

} // namespace

// An ibus desktop (QT_IM_MODULE=ibus) whose ibus address file names a socket: ibus is left out of the run only where
// it keeps Qt's context waiting (a stopped daemon, which takes no client), never where nobody listens (a crashed
// ibus's leftover): there Qt's context connects nowhere at once, as in any Qt program, and takes ibus once it starts.
TEST(QtInputMethodChoiceTest, IbusIsLeftOutOnlyWhereItKeepsTheStartWaiting)
{
    struct Case {
        const char *what;
        bool listening;
        bool leftOut;
    };
    const Case cases[] = {
        {"a socket nobody listens on: no ibus runs now", false, false},
        {"a daemon that takes no client (stopped)", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QByteArray path = QFile::encodeName(folder.filePath(QStringLiteral("ibus-socket")));
        const int listening = socketAt(path, c.listening);
        ASSERT_EQ(listening >= 0, c.listening);
        const QString addressFile = folder.filePath(QStringLiteral("address"));
        QFile file(addressFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("IBUS_ADDRESS=unix:path=" + path + "\nIBUS_DAEMON_PID=" + QByteArray::number(::getpid()) + "\n");
        file.close();
        const Variable module("QT_IM_MODULE", "ibus");
        const Variable where("IBUS_ADDRESS_FILE", QFile::encodeName(addressFile));

        // On a clock that never moves, a wait for the answer would never end: only a refused connection comes back.
        TurningClock turning;
        TestClock still;
        const Clock &clock = c.listening ? static_cast<const Clock &>(turning) : still;
        const QtInputMethodChoice choice = QtInputMethodChoice::apply(clock);
        EXPECT_EQ(choice.leftOut.has_value(), c.leftOut);
        EXPECT_EQ(qgetenv("QT_IM_MODULE"), c.leftOut ? QByteArrayLiteral("compose") : QByteArrayLiteral("ibus"));
        choice.restore();
        EXPECT_EQ(qgetenv("QT_IM_MODULE"), QByteArrayLiteral("ibus"));
        if (listening >= 0)
            ::close(listening);
    }
}

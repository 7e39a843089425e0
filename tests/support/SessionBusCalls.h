#pragma once

#include "TestUtil.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

// The method calls to one interface on the session bus, as the bus daemon routes them (dbus-monitor watches): a call
// seen here has been handed to its destination, whether that runs or is stopped. Tests wait for these calls instead
// of for a time.
class SessionBusCalls {
public:
    explicit SessionBusCalls(QString interface)
        : m_interface(std::move(interface))
    {}
    ~SessionBusCalls()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    SessionBusCalls(const SessionBusCalls &) = delete;
    SessionBusCalls &operator=(const SessionBusCalls &) = delete;

    // Once it returns without a reason, every call made afterwards is seen.
    std::optional<QString> start()
    {
        m_process.start(QStringLiteral("dbus-monitor"),
                        {QStringLiteral("--session"), QStringLiteral("--profile"),
                         QStringLiteral("type='method_call',interface='%1'").arg(m_interface)});
        // The bus tells a new monitor that it lost its unique name's ownership once it monitors.
        if (!pumpUntil([&] { return readLines(), m_monitoring; }, 20000))
            return QStringLiteral("dbus-monitor did not start: ") +
                   QString::fromLocal8Bit(m_process.readAllStandardError());
        return std::nullopt;
    }

    // How many calls of member were seen since the start.
    int count(const QString &member)
    {
        readLines();
        return int(m_members.count(member));
    }
    // Until count calls of member in all have been seen.
    bool waitCount(const QString &member, int count, int timeoutMs = 20000)
    {
        return pumpUntil([&] { return this->count(member) >= count; }, timeoutMs);
    }

private:
    // Lines of the profile format: "mc <time> <serial> <sender> <destination> <path> <interface> <member>",
    // tab-separated.
    void readLines()
    {
        while (m_process.canReadLine()) {
            const QList<QByteArray> fields = m_process.readLine().trimmed().split('\t');
            if (fields.value(0) == "sig" && fields.value(7) == "NameLost")
                m_monitoring = true;
            else if (fields.value(0) == "mc" && fields.value(6) == m_interface.toUtf8())
                m_members.append(QString::fromUtf8(fields.value(7)));
        }
    }

    QString m_interface;
    QProcess m_process;
    bool m_monitoring = false;
    QStringList m_members;
};

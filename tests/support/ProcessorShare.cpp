/*
 * Throttles a process tree from its own thread by alternating SIGCONT and SIGSTOP, reading the
 * tree anew from /proc in each running turn. The destructor sets m_done and joins, so it can wait
 * out the current turn.
 */
#include "ProcessorShare.h"

#include "TestUtil.h"

#include <QByteArray>
#include <QDir>
#include <QHash>
#include <QString>

#include <signal.h>

QList<qint32> withDescendants(QList<qint32> pids)
{
    QHash<qint32, QList<qint32>> children;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const QByteArray stat = readFileBytes(QStringLiteral("/proc/%1/stat").arg(entry));
        // The process name may itself hold spaces or ')', so fields count from the last one: "42
        // (a b) S 7" leaves "S" and "7", the state and the parent's pid.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && entry.toInt() > 0)
            children[qint32(fields[1].toInt())].append(qint32(entry.toInt()));
    }
    // The list grows while it is walked, which brings in grandchildren too.
    for (qsizetype at = 0; at < pids.size(); ++at)
        for (const qint32 child : children.value(pids[at]))
            if (!pids.contains(child))
                pids.append(child);
    return pids;
}

ProcessorShare::ProcessorShare(QList<qint32> pids, std::chrono::milliseconds running, std::chrono::milliseconds stopped)
    : m_turns([this, pids, running, stopped] {
        QList<qint32> family = pids;
        const auto signal = [&family](int number) {
            for (const qint32 pid : family)
                ::kill(pid, number);
        };
        while (!m_done) {
            signal(SIGCONT);
            const auto turnEnds = std::chrono::steady_clock::now() + running;
            // A process started in the last turn is held from this one on.
            family = withDescendants(pids);
            std::this_thread::sleep_until(turnEnds);
            if (m_done)
                break;
            signal(SIGSTOP);
            std::this_thread::sleep_for(stopped);
        }
        // The loop can end right after a stop, which would leave the family frozen.
        signal(SIGCONT);
    })
{}

ProcessorShare::~ProcessorShare()
{
    m_done = true;
    m_turns.join();
}

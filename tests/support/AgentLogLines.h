#pragma once

#include "stores/AgentEntry.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QUuid>

// One line of a run's log as the agent writes it: a fresh id, the sequence number, a time that grows with it.
inline QByteArray agentLogLine(const QString &type, const QJsonObject &payload, qint64 seq)
{
    AgentEntry entry;
    entry.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    entry.seq = seq;
    entry.ts = QDateTime::fromSecsSinceEpoch(1'770'000'000 + seq, Qt::UTC);
    entry.type = type;
    entry.payload = payload;
    return QJsonDocument(entry.jsonObject()).toJson(QJsonDocument::Compact) + '\n';
}

/*
 * Makes large sets of user data and writes them as the JSON files history.json and
 * dictionary.json. Texts and spacing follow from the index, while the ids are random on each run.
 */
#include "HeavyUserStores.h"

#include "stores/HistoryStore.h"
#include "support/Json.h"

#include <QDir>
#include <QSaveFile>
#include <QUuid>

QList<DictEntry> heavyDictionary(int count)
{
    QList<DictEntry> entries;
    entries.reserve(count);
    for (int i = 0; i < count; ++i) {
        DictEntry e;
        e.id = QUuid::createUuid();
        e.text = QStringLiteral("词条%1").arg(i);
        // Indexes 0, 10, 20 and so on get a hint, so 25 entries hold three.
        e.hint = i % 10 == 0 ? QStringLiteral("十的倍数") : QString();
        entries.append(e);
    }
    return entries;
}

QList<DictationRecord> heavyHistory(int count, const QDateTime &newest)
{
    QList<DictationRecord> records;
    records.reserve(count);
    for (int i = 0; i < count; ++i) {
        DictationRecord r;
        r.id = QUuid::createUuid();
        // Records run from newest to oldest, 10 minutes apart: record 6 is one hour older than
        // record 0.
        r.date = newest.addSecs(-600 * i);
        r.appName = QStringLiteral("Terminal");
        r.rawTextFromASR = r.dictionaryRenderText = r.localRuleRenderText = r.LLMRenderText =
            QStringLiteral("第 %1 条：明天上午十点在三楼会议室开周会，记得带上季度报表和新版的设计稿。").arg(i);
        r.textBeforeHUDReview = r.textAfterHUDReview = r.renderText = r.rawTextFromASR;
        r.durationSec = 6.5;
        records.append(r);
    }
    return records;
}

bool writeHeavyUserStores(const QString &dataFolder)
{
    if (!QDir().mkpath(dataFolder))
        return false;
    const auto write = [&](const QString &name, const QByteArray &content) {
        QSaveFile file(dataFolder + u'/' + name);
        // Commit is reached only after a full write; otherwise QSaveFile leaves an existing file
        // as it was.
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit();
    };
    const QDateTime newest = QDateTime::currentDateTimeUtc().addSecs(-600);
    // If the history fails, the dictionary is not written.
    return write(QStringLiteral("history.json"),
                 Json::encode(Json::encodeList(heavyHistory(HistoryStore::kMaxRecords, newest)))) &&
           write(QStringLiteral("dictionary.json"), Json::encode(Json::encodeList(heavyDictionary())));
}

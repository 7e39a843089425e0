#pragma once

#include "support/CancelToken.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QJsonObject>
#include <QUuid>
#include <qcoro/qcorotask.h>

class LLMClient;
struct DictationRecord;

// One suggested dictionary term mined from the history.
struct KeywordCandidate {
    QUuid id;     // fresh for every candidate
    QString text; // trimmed, 1 to 30 characters
    QString hint; // the model's category, as given; empty when none

    bool operator==(const KeywordCandidate &) const = default;
};

// Asks the polish slot's model for dictionary terms in the newest `limit` records' delivered texts (the joined text
// cut to 6000 characters). Terms whose lower-cased form is in existingLowercased, or repeats one taken earlier in the
// reply, are skipped. No request when no text is left. Fails with the chat client's errors; a reply without text
// content or without a parsable array of objects fails with LLMError::badResponse.
QCoro::Task<QList<KeywordCandidate>> extractKeywordCandidates(LLMClient &client, QList<DictationRecord> records,
                                                              QSet<QString> existingLowercased, int limit,
                                                              CancelToken token = {});

// The candidates of one reply message (exposed for tests of the parse).
QList<KeywordCandidate> parseKeywordReply(const QJsonObject &message, const QSet<QString> &existingLowercased);

#pragma once

#include "speech/ASREvent.h"

#include <QSet>
#include <QString>

#include <map>

// What the HUD shows: the final sentences and the ones still changing.
struct LiveTranscript {
    QString committed;
    QString partial;

    bool operator==(const LiveTranscript &) const = default;
};

// Assembles recognized sentences by id. A sentence once final stays committed even if a later event revises it.
struct TranscriptAssembler {
    std::map<qint64, QString> texts;
    QSet<qint64> ended;

    void apply(const ASRSentence &sentence);
    // Sentences in id order, joined directly, nothing trimmed.
    LiveTranscript live() const;
    // All sentences in id order, ended or not, joined and trimmed at both ends.
    QString text() const;
};

#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// One row of a record's stage-by-stage view.
struct TextStageField {
    QString id;
    QString title;
    std::optional<QString> text;
    QString placeholder;
    bool changedFromPrevious = false;

    bool operator==(const TextStageField &) const = default;
};

// One finished dictation in "history.json", with the text after every pipeline stage. Records of earlier layouts
// (schemaVersion 1 and 2, "rawText"/"finalText"/"reviewOriginalText"/"textEvents") are read through fallback chains
// and always written back in the current layout.
struct DictationRecord {
    static constexpr qint64 kCurrentSchemaVersion = 3;

    qint64 schemaVersion = kCurrentSchemaVersion;
    QUuid id;
    // Invalid when the file holds a date beyond what QDateTime can name.
    QDateTime date;
    std::optional<QString> appName;
    QString rawTextFromASR;
    QString dictionaryRenderText;
    QString localRuleRenderText;
    QString LLMRenderText;
    QString textBeforeHUDReview;
    QString textAfterHUDReview;
    QString renderText; // the text finally delivered
    double durationSec = 0;
    std::optional<QString> polishFailureReason;
    std::optional<QString> audioFile; // a file name inside the folder "audio"
    // The date exactly as the file held it (seconds since 2001): written back unchanged while date still names it, so
    // a load and rewrite neither rounds it to milliseconds nor loses one QDateTime cannot hold.
    std::optional<double> storedDate;

    // The number written under "date".
    double jsonDate() const;
    // The length as it is shown and counted: a negative one (kept by an older version whose dictation the wall clock
    // was set back during) counts as none. The file keeps what it holds.
    double countedDurationSec() const;
    // Records are equal when they would be written alike.
    bool operator==(const DictationRecord &other) const;

    // The seven stage texts in pipeline order, then the failure reason when there is one.
    QList<TextStageField> stageFields() const;

    static std::optional<DictationRecord> fromJson(const QJsonValue &value, QString *error);
    QJsonObject toJson() const;

    // What a list keeps of a record it leaves on disk, read by the rules of fromJson (a record one refuses, the other
    // refuses too) without copying out the texts: a long history is checked whole at its start.
    struct Outline {
        qint64 schemaVersion = kCurrentSchemaVersion;
        QUuid id;
        QDateTime date;
        std::optional<QString> audioFile;
    };
    static std::optional<Outline> outlineFromJson(const QJsonValue &value, QString *error);
};

#pragma once

#include <QString>

// One recognition result: the wording of one sentence, replaced by later events with the same id.
struct ASRSentence {
    qint64 id = 0;
    QString text;
    bool end = false;

    bool operator==(const ASRSentence &) const = default;
};

// What a recognition session reports, in its stream's order.
struct ASREvent {
    enum class Kind { sentence, failed, started, finished };

    Kind kind = Kind::started;
    ASRSentence sentence;
    QString code;
    QString message;

    static ASREvent makeSentence(ASRSentence s) { return ASREvent{Kind::sentence, std::move(s), {}, {}}; }
    static ASREvent makeFailed(QString code, QString message)
    {
        return ASREvent{Kind::failed, {}, std::move(code), std::move(message)};
    }
    static ASREvent makeStarted() { return ASREvent{Kind::started, {}, {}, {}}; }
    static ASREvent makeFinished() { return ASREvent{Kind::finished, {}, {}, {}}; }

    bool operator==(const ASREvent &) const = default;
};

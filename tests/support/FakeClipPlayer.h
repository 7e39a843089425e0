#pragma once

#include "platform/ClipPlayer.h"

#include <QStringList>

// Records what it is asked to do; `opens` and `plays` decide the answers; finish() is the end of the clip.
class FakeClipPlayer final : public ClipPlayer {
public:
    bool open(const QString &path) override
    {
        calls.append(QStringLiteral("open ") + path);
        current = opens ? path : QString();
        playing = false;
        return opens;
    }
    bool play() override
    {
        calls.append(QStringLiteral("play"));
        playing = plays && !current.isEmpty();
        return playing;
    }
    void stop() override
    {
        calls.append(QStringLiteral("stop"));
        current.clear();
        playing = false;
    }

    bool isPlaying() const override { return playing; }
    std::optional<QString> missingLibrary() const override { return missing; }

    // The current clip ran to its end (or failed late).
    void finish()
    {
        playing = false;
        Q_EMIT finished();
    }

    QStringList calls;
    QString current;
    bool playing = false;
    bool opens = true;
    bool plays = true;
    std::optional<QString> missing;
};

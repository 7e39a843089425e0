#pragma once

#include "input/DictationMode.h"
#include "stores/StatisticsScope.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// Everything one finished dictation hands to the history, built once per delivery whatever road it then takes; the
// review editor keeps it until the user commits or cancels.
struct PendingDelivery {
    QString originalText;
    std::optional<QString> polishFailed;
    QString rawTextFromASR;
    QString dictionaryRenderText;
    QString localRuleRenderText;
    QString LLMRenderText;
    QString textBeforeHUDReview;
    double duration = 0; // seconds since the dictation started
    std::optional<QByteArray> audioWAV;
    std::optional<QString> appName;
    std::optional<qint32> targetPID;
    // The target's window, when the session knew it.
    std::optional<quint64> targetWindow;
    DictationMode mode = DictationMode::dictation;
    QString source; // "ble" or "mac"
    QDateTime previewStartedAt;
    std::optional<StatisticsScope> statisticsScope;

    bool operator==(const PendingDelivery &) const = default;
};

// A WAV file in memory of 16-bit mono PCM chunks, in order; none when they hold no bytes. The caller keeps the PCM
// below 4 GiB (the dictation stores at most 600 s), so the 32-bit size fields cannot wrap.
std::optional<QByteArray> makeWAV(const QList<QByteArray> &chunks, quint32 sampleRate);

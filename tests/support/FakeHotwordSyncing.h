#pragma once

#include "speech/HotwordSyncing.h"

#include <functional>

// Hands back a fixed vocabulary id and records every call; duringSync runs inside each call (to change what the
// caller reads afterwards).
class FakeHotwordSyncing : public HotwordSyncing {
public:
    struct Call {
        QList<Hotword> hotwords;
        QString apiKey;
        QString model;
        QUrl recognitionEndpoint;
    };

    std::optional<QString> result = QStringLiteral("vocab-1");
    std::function<void()> duringSync;
    QList<Call> calls;

    QCoro::Task<std::optional<QString>> sync(QList<Hotword> hotwords, QString apiKey, QString model,
                                             QUrl recognitionEndpoint) override
    {
        calls.append(Call{hotwords, apiKey, model, recognitionEndpoint});
        if (duringSync)
            duringSync();
        co_return result;
    }
};

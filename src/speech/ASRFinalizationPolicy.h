#pragma once

#include <QString>

#include <optional>

// How the coordinator waits for the final text once the audio has ended (seconds).
struct ASRFinalizationPolicy {
    enum class Kind { explicitFinal, idleFallback };

    Kind kind = Kind::explicitFinal;
    double hardTimeout = 0;
    std::optional<double> idleGrace; // explicitFinal only
    double idle = 0;                 // idleFallback only

    static ASRFinalizationPolicy explicitFinal(double hardTimeout, std::optional<double> idleGrace = std::nullopt)
    {
        return ASRFinalizationPolicy{Kind::explicitFinal, hardTimeout, idleGrace, 0};
    }
    static ASRFinalizationPolicy idleFallback(double idle, double hardTimeout)
    {
        return ASRFinalizationPolicy{Kind::idleFallback, hardTimeout, std::nullopt, idle};
    }

    // DashScope: flash models may never announce their end, so an idle pause counts as the end.
    static ASRFinalizationPolicy forDashScopeModel(const QString &model);
    static ASRFinalizationPolicy forVolcengine() { return explicitFinal(12.0); }

    bool operator==(const ASRFinalizationPolicy &) const = default;
};

/*
 * Appends each request to a list and answers health and compositor queries from values the test
 * sets. The two sides are independent: raising or activating a window does not alter the health
 * reported for it.
 */
#pragma once

#include "platform/OverlayWindowSystem.h"

#include <QHash>
#include <QList>

// Overlay windows as the test sets their health; every request is recorded.
class FakeOverlayWindowSystem final : public OverlayWindowSystem {
public:
    void applyOverlayStates(quint64 window, int level) override { states.append({window, level}); }
    void raiseWithoutActivating(quint64 window) override { raises.append(window); }
    void activate(quint64 window) override { activations.append(window); }
    OverlayWindowHealth health(quint64 window) override
    {
        ++healthChecks;
        // A window without an entry in healthOf gets defaultHealth, so a test lists only the
        // windows that differ.
        return healthOf.value(window, defaultHealth);
    }
    bool hasCompositor() override { return compositor; }

    struct StateRequest {
        quint64 window;
        int level;
    };
    QList<StateRequest> states;
    QList<quint64> raises;
    QList<quint64> activations;
    int healthChecks = 0;
    QHash<quint64, OverlayWindowHealth> healthOf;
    OverlayWindowHealth defaultHealth{true, true, 1.0};
    bool compositor = true;
};

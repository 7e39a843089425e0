#pragma once

#include "input/CodingTargets.h"

#include <QList>
#include <QObject>

#include <optional>

// The ring that cycles through running coding tools, as its owner and the overlay see it. This base never opens:
// no scan runs, nothing is shown and steps go nowhere (the coding switch ring is the working one). Main thread.
class SwitchRing : public QObject {
    Q_OBJECT
public:
    // What the overlay shows: the offered targets and the highlighted one. No items: nothing was found.
    struct Display {
        QList<CodingTarget> items;
        int index = 0;

        bool operator==(const Display &) const = default;
    };

    using QObject::QObject;

    // A scan of the running tools is under way.
    virtual bool scanning() const { return false; }
    // The ring is on screen, waiting to commit.
    virtual bool showing() const { return false; }
    // Opens the ring with a first step (+1 or -1).
    virtual void begin(int step);
    // Moves the cursor while the ring shows.
    virtual void move(int step) { Q_UNUSED(step) }
    // Adds a step while the scan runs.
    virtual void queueSteps(int step) { Q_UNUSED(step) }
    // None while the ring is closed.
    virtual std::optional<Display> display() const { return std::nullopt; }

Q_SIGNALS:
    // The ring opened, moved or closed; emitted for every assignment of the display, on the main thread.
    void displayChanged();
};

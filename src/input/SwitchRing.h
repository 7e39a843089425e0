#pragma once

#include <QObject>

// The ring that cycles through running coding tools. Until the scanner exists it never opens: no scan runs, nothing
// is shown and steps go nowhere. Main thread.
class SwitchRing : public QObject {
    Q_OBJECT
public:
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

Q_SIGNALS:
    // The ring opened, moved or closed.
    void displayChanged();
};

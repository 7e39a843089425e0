#pragma once

#include <QHash>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

// Remote control of a presentation application (next and previous slide). Until its key profiles exist it knows no
// presentation application and every step fails with a message.
class PresentControl {
public:
    enum class Action { next, previous };

    struct Profile {
        QString title;
    };

    struct Outcome {
        bool ok = false;
        QString message; // shown on failure
    };

    virtual ~PresentControl() = default;

    // Profiles by application identifier.
    virtual const QHash<QString, Profile> &profiles() const;
    // The presentation application that slide steps address, remembered when speaker mode is switched on.
    std::optional<QString> lastTargetBundleID;

    virtual QCoro::Task<Outcome> perform(Action action, bool speakerModeOn);
};

#pragma once

#include "delivery/FocusContext.h"
#include "support/Clock.h"
#include "support/SerialQueue.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// Where a dictation gets the focused field from. Both reads run off the main thread, so the screen-text budget and
// slow applications never block the user interface.
class FocusContextSource {
public:
    virtual ~FocusContextSource() = default;

    // The focused element's snapshot; the empty snapshot (every optional absent, isSecure false) when the permission
    // is missing, and one with no more than the active window's title when no element is focused.
    virtual QCoro::Task<FocusContext::Snapshot> captureSnapshot() = 0;
    // The field a paste is about to change, or none.
    virtual QCoro::Task<std::optional<FocusContext::EditTarget>> captureEditTarget() = 0;
};

// Reads through an accessibility backend on worker threads of its own: one for snapshots, one for edit targets (so
// a paste never waits behind a screen read). Awaited from the main thread.
class AccessibilityFocusContextSource final : public FocusContextSource {
public:
    // Every function is required: an empty one throws std::invalid_argument.
    struct Dependencies {
        AccessibilityBackend &ax;
        const Clock &clock;
        // Called on the worker threads: must be safe there (plain copies or locked readers).
        std::function<std::optional<QString>(qint32 pid)> applicationIdentifier;
        // The title the window manager shows for the active window, for a window whose element gives none (a
        // program without accessibility, such as xterm). Called on the snapshot worker: the same rule holds.
        std::function<std::optional<QString>()> activeWindowTitle;
        DisplayBoundsList displays;
        std::function<void(Clock::Duration)> sleep;
        qint32 selfPid = 0;
    };

    explicit AccessibilityFocusContextSource(Dependencies dependencies);

    QCoro::Task<FocusContext::Snapshot> captureSnapshot() override;
    QCoro::Task<std::optional<FocusContext::EditTarget>> captureEditTarget() override;

    // The same reads, synchronously on the calling thread.
    FocusContext::Snapshot snapshotNow();
    std::optional<FocusContext::EditTarget> editTargetNow();

private:
    FocusContext::Services services() const;

    Dependencies m_deps;
    SerialQueue m_snapshotQueue{QStringLiteral("focus-snapshot")};
    SerialQueue m_editTargetQueue{QStringLiteral("focus-edit-target")};
};

#pragma once

#include "platform/ScreenContext.h"

#include <QRectF>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

class AccessibilityBackend;

enum class OverlayScreenSignal { caret, window, mouse };

// The word the logs use for the signal.
QString toString(OverlayScreenSignal signal);

struct OverlayScreenPick {
    std::optional<OverlayScreen> screen;
    int index = -1; // the screen's position in the screen list; -1 without a screen
    bool fromFrontApp = false;
    OverlayScreenSignal signal = OverlayScreenSignal::mouse;
};

// The frontmost other application's caret, read on a worker thread: the main thread never waits for the frontmost
// application's accessibility. Ends at once with none where no caret is to be read (this application in front, no
// accessibility service, a single screen). It uses the context only before it waits: a caller whose context may go
// meanwhile (an overlay's controller, at quit) checks that it is still there and then picks with pickOverlayScreen.
QCoro::Task<std::optional<QRectF>> readFrontCaretOffThread(ScreenContext &context);
// The screen the user works on: the frontmost other application's caret (read beforehand: none when it was not read or
// not found), else its window, else the screen under the pointer, else the primary screen. While this application is
// frontmost only the pointer decides. With a single screen, that one, without a question to anyone.
OverlayScreenPick pickOverlayScreen(ScreenContext &context, const std::optional<QRectF> &caret);

// A stable number for the screen (FNV-1a of its name); none for a screen without a name.
std::optional<quint32> screenNumber(const OverlayScreen &screen);

// Half-open containment: a point on the shared edge of two side-by-side screens belongs to the right-hand one.
bool screenContains(const QRectF &frame, QPointF point);

// The bounds of the caret of the focused element (device pixels); none when it cannot be read or is implausible.
std::optional<QRectF> focusedCaretRect(AccessibilityBackend &accessibility);

#pragma once

#include "platform/MouseSynthesizer.h"
#include "platform/linux/X11Connection.h"

#include <mutex>

// Pointer events through the XTest extension on the core pointer.
class X11MouseSynthesizer final : public MouseSynthesizer {
public:
    X11MouseSynthesizer();

    bool isAvailable() const override { return hasXTest(); }
    bool moveTo(QPoint point) override;
    bool button(Button button, bool down) override;

private:
    // Asked of the server at the first event or question, not while the application starts.
    bool hasXTest() const;

    X11Connection m_x;
    mutable std::once_flag m_asked;
    mutable bool m_hasXTest = false;
};

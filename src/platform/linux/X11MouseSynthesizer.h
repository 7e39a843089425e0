#pragma once

#include "platform/MouseSynthesizer.h"
#include "platform/linux/X11Connection.h"

// Pointer events through the XTest extension on the core pointer.
class X11MouseSynthesizer final : public MouseSynthesizer {
public:
    X11MouseSynthesizer();

    bool isAvailable() const override { return m_hasXTest; }
    bool moveTo(QPoint point) override;
    bool button(Button button, bool down) override;

private:
    X11Connection m_x;
    bool m_hasXTest = false;
};

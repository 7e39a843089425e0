#pragma once

#include "platform/GlobalKeyboardSource.h"

// A keyboard source driven by the test: events go in by hand, grabs and captures are recorded.
class FakeGlobalKeyboardSource final : public GlobalKeyboardSource {
public:
    bool start(Handler handler) override
    {
        ++startCount;
        if (!startSucceeds)
            return false;
        m_handler = std::move(handler);
        return true;
    }
    void stop() override
    {
        m_handler = nullptr;
        m_grabsRetaken = nullptr;
    }
    QList<KeyGrab> setGrabs(const QList<KeyGrab> &newGrabs) override
    {
        grabs = newGrabs;
        QList<KeyGrab> failed;
        for (const KeyGrab &g : newGrabs)
            if (refusedGrabs.contains(g))
                failed.append(g);
        return failed;
    }
    void setGrabsRetakenHandler(GrabsRetaken handler) override { m_grabsRetaken = std::move(handler); }
    void setKeyboardCaptured(bool captured) override { keyboardCaptured = captured; }

    // Takes the grabs again as after a keyboard-mapping change, refusing those in refusedGrabs.
    void retakeGrabs()
    {
        QList<KeyGrab> failed;
        for (const KeyGrab &g : std::as_const(grabs))
            if (refusedGrabs.contains(g))
                failed.append(g);
        if (m_grabsRetaken)
            m_grabsRetaken(failed);
    }

    bool running() const { return bool(m_handler); }

    // Returns whether the event was swallowed; an event while stopped is passed.
    bool send(const GlobalKeyEvent &event) { return m_handler ? m_handler(event) : false; }
    bool keyDown(quint16 key, HotkeySet mods = {}, bool isRepeat = false)
    {
        return send({GlobalKeyEvent::Type::keyDown, key, mods, isRepeat});
    }
    bool keyUp(quint16 key, HotkeySet mods = {}) { return send({GlobalKeyEvent::Type::keyUp, key, mods, false}); }
    bool modifiers(HotkeySet mods)
    {
        return send({GlobalKeyEvent::Type::modifiersChanged, GlobalKeyEvent::noMacKey, mods});
    }

    bool startSucceeds = true;
    int startCount = 0;
    QList<KeyGrab> grabs;
    QList<KeyGrab> refusedGrabs;
    bool keyboardCaptured = false;

private:
    Handler m_handler;
    GrabsRetaken m_grabsRetaken;
};

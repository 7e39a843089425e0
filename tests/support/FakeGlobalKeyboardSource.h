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
    // The handler's answer stands here: events are sent on the test's thread.
    void setGrabAnswerer(Answerer answerer) override { m_answerer = std::move(answerer); }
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
    // A press as the X server hands it out: a grab of ours that follows the focus holds a prompt key back wherever
    // the focus is, one held on a window only while the focus is in that window; a prompt key no grab holds back
    // reaches the focused window.
    bool keyDown(quint16 key, HotkeySet mods = {}, bool isRepeat = false)
    {
        GlobalKeyEvent event{GlobalKeyEvent::Type::keyDown, key, mods, isRepeat};
        bool promptKey = false;
        for (const KeyGrab &grab : std::as_const(grabs)) {
            if (!grab.promptKey || grab.key != key)
                continue;
            promptKey = true;
            if (grab.mods == mods && !event.heldOn && (!grab.window || grab.window == focusWindow))
                event.heldOn = grab.window ? grab.window : (focusWindow ? focusWindow : kRootWindow);
        }
        event.reachedFocusedWindow = promptKey && !event.heldOn;
        return send(event);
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
    // The window with the keyboard focus; 0 for the root window.
    quint64 focusWindow = 0;
    static constexpr quint64 kRootWindow = 1;

private:
    Handler m_handler;
    GrabsRetaken m_grabsRetaken;
    Answerer m_answerer;
};

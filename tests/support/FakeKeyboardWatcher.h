#pragma once

#include "platform/KeyboardWatcher.h"

// A keyboard watcher driven by the test: its events are sent by hand, on the test's thread; one never fed is deaf.
class FakeKeyboardWatcher final : public KeyboardWatcher {
public:
    bool start(Handler handler) override
    {
        if (!startSucceeds)
            return false;
        m_handler = std::move(handler);
        return true;
    }
    void stop() override { m_handler = nullptr; }

    bool running() const { return bool(m_handler); }
    void send(const GlobalKeyEvent &event)
    {
        if (m_handler)
            m_handler(event);
    }

    bool startSucceeds = true;

private:
    Handler m_handler;
};

#pragma once

struct _XDisplay;

// The server repeats a held key from 200 ms on, every 30 ms (desktops: from 250-660 ms, every 25-40 ms), for as long
// as it lives; what the server had before comes back with it.
class ServerAutoRepeat {
public:
    explicit ServerAutoRepeat(_XDisplay *display);
    ~ServerAutoRepeat();
    ServerAutoRepeat(const ServerAutoRepeat &) = delete;
    ServerAutoRepeat &operator=(const ServerAutoRepeat &) = delete;

private:
    void set(bool on, unsigned delay, unsigned interval);

    _XDisplay *m_display;
    bool m_wasOn = false;
    unsigned m_delay = 660;
    unsigned m_interval = 40;
};

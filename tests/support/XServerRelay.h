#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// Stands between an X server of the test's own and an application's connections, on a display of its own, and ends
// the server for them at a moment the test chooses, down to the request: every connection breaks at once, as at the
// server's end. Where ending the server itself would land anywhere in a window a few requests wide (a connection
// being opened, one window's title being set), the relay lands in it every time.
class XServerRelay {
public:
    // The moment of the end, from endAt() on.
    enum class Moment {
        // A connection made from now on has had the server's greeting and sends its first request (XOpenDisplay's
        // own): the connection is still being opened.
        connectionOpening,
        // A window's property is set: the property is the atom given (_NET_WM_NAME: a window's title).
        propertySet,
    };

    explicit XServerRelay(QString serverDisplay);
    ~XServerRelay();
    XServerRelay(const XServerRelay &) = delete;
    XServerRelay &operator=(const XServerRelay &) = delete;

    // Listens on the first free display from a high number on; false when none was free or the server is missing.
    bool start();
    // ":<n>".
    QString display() const { return m_display; }
    void endAt(Moment moment, unsigned long atom = 0);
    // Whether the end came within the bound (waited for, without a fixed time).
    bool waitForEnd(int timeoutMs = 30000);

private:
    void run();

    QString m_serverPath;
    QString m_display;
    QString m_path;
    QString m_lockPath;
    int m_listeners[2] = {-1, -1};
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_endChanged;
    bool m_ended = false;
    std::atomic<int> m_moment{-1};
    std::atomic<unsigned long> m_atom{0};
    std::atomic<bool> m_quit{false};
};

#pragma once

#include "platform/KeyHandlingProbe.h"
#include "platform/linux/X11Connection.h"
#include "support/OneShot.h"

#include <QObject>

#include <list>
#include <memory>

class InputMethod;
class QSocketNotifier;

// The window's program is pinged (_NET_WM_PING, as a window manager asks whether a program still responds) on a
// connection of our own once the keys have reached the server (the key synthesiser syncs its connection after every
// stroke): the server queues the ping behind the keys, and the program answers it when it has taken them off its
// queue. GTK answers after it has handled them (its paste's read comes first), Qt before its queued key is handled, and
// a program with an input-method module has handed them to the input method by then, which is asked next
// (InputMethod::awaitHandled); where none stood between the keys and the window, the answer says so (handledByWindow).
// A window whose WM_PROTOCOLS lacks the ping cannot be asked (xterm, Emacs). The answer
// comes by the root window, whose structure notices are chosen only while a ping waits for it: chosen for good, every
// window that another program maps, moves or resizes would wake the main thread for the rest of the session.
class X11KeyHandlingProbe final : public QObject, public KeyHandlingProbe {
    Q_OBJECT
public:
    X11KeyHandlingProbe(InputMethod &inputMethod, Clock &clock, QObject *parent = nullptr);
    ~X11KeyHandlingProbe() override;

    QCoro::Task<Outcome> awaitKeysHandled(quint64 window, Clock::Duration within) override;
    // How many events our connection has taken since it was opened, each a turn of the main thread's: what another
    // program's windows cost us while no question is open.
    quint64 eventsTaken() const { return m_eventsTaken; }

private:
    struct Ping {
        unsigned long window = 0;
        long stamp = 0;
        OneShot<bool> answered;
    };
    void open();
    void processEvents();
    bool takesPings(unsigned long window);
    // The root window's notices, chosen while at least one ping waits for its answer; the mask our connection had
    // there before comes back when the last one ends.
    void watchRoot();
    void unwatchRoot();

    InputMethod &m_inputMethod;
    Clock &m_clock;
    X11Connection m_x;
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_opened = false;
    long m_stamps = 0;
    int m_watching = 0;
    long m_rootMaskBefore = 0;
    quint64 m_eventsTaken = 0;
    std::list<Ping> m_pings;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

#pragma once

#include "support/Clock.h"

#include <QByteArray>
#include <QtGlobal>
#include <qcoro/qcorotask.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

struct DBusMessage;

// What a watch of ibus's bus has seen of paste chords, and the questions about them it can answer: fed every message
// that comes on the watch's connection, in order. Whatever a message holds, it never throws: a message that is not
// one it knows is passed over.
class IbusPasteKeys {
public:
    // ibus's own input context, which has ibus's focus while no client's field has it: the first one the daemon makes,
    // as it starts. A key for a field never passes through it.
    static constexpr const char *kDaemonsOwnContext = "/org/freedesktop/IBus/InputContext_1";

    // The watch's own unique name on ibus's bus, to which the answers to its questions are addressed.
    explicit IbusPasteKeys(QByteArray self);

    // A message seen, while `pastes` pastes have been announced.
    void seen(DBusMessage *message, quint64 pastes);
    // A question about the paste announced as `paste`, whose call asking ibus for the input context with its focus
    // went with this serial.
    void ask(quint64 id, quint64 paste, quint32 serial);
    // The questions answered since the last look: ibus has answered the focused field's client for a paste chord's
    // press of that paste (announced with or after it) and for every paste chord handed with or after it, or no
    // client's field has ibus's focus.
    std::vector<quint64> answered();

private:
    struct HandedKey {
        QByteArray sender;
        quint32 serial = 0;
        QByteArray context;
        bool press = false;
        bool answered = false;
        quint64 paste = 0;
    };
    struct Question {
        quint64 id = 0;
        quint64 paste = 0;
        quint32 serial = 0;
        // The input context that has ibus's focus, once ibus has said (none: none has it).
        std::optional<std::optional<QByteArray>> focus;
    };
    QByteArray m_self;
    std::deque<HandedKey> m_keys;
    // Each input context whose client said that its field has the focus, with the pastes announced by then.
    std::map<QByteArray, quint64> m_focusedAt;
    std::vector<Question> m_questions;
};

// Whether ibus has handled a paste's keys, seen where ibus handles them: on ibus's own bus, the field's client hands
// each key to its input context (org.freedesktop.IBus.InputContext.ProcessKeyEvent) and waits, without standing still,
// for ibus's reply, which comes once ibus's engine has had the key; only then does the key reach the field, or not.
// A window's answer to a ping says nothing of it, nor does a round trip to ibus, which answers while its engine still
// holds a key. So the calls that carry paste chords (Ctrl+V, Ctrl+Shift+V, Shift+Insert), press and release, and the
// replies to them, are watched over a connection of this monitor's own (ibus's bus lets a client see the messages of
// others), on a thread of its own, from before the keys go. A watch lives as long as this object: it is made for the
// pastes behind ibus and ends as it goes, within a turn whatever ibus does. Main thread.
class IbusKeyMonitor {
public:
    // Connects to ibus's bus at the address and starts watching, on a thread of its own.
    IbusKeyMonitor(const QByteArray &address, Clock &clock);
    ~IbusKeyMonitor();
    IbusKeyMonitor(const IbusKeyMonitor &) = delete;
    IbusKeyMonitor &operator=(const IbusKeyMonitor &) = delete;

    // True once the watch is in place; false when ibus refused it, went away, or did not let it in by the deadline
    // (on the clock's elapsed time).
    QCoro::Task<bool> awaitWatching(Clock::Duration deadline);
    // The paste chords ibus is handed from now on are the next paste's; those handed before were an earlier paste's.
    void pasteComing();
    // True once the field that has ibus's focus has been answered for a paste chord's press handed to ibus since the
    // last pasteComing() (before this question), and for every paste chord handed with or after it; true at once
    // where no client's field has ibus's focus (the keys did not pass through ibus). False when that is not so within
    // `within`, or when the watch is not in place (refused, or ibus went away): then nothing tells.
    QCoro::Task<bool> awaitPasteHandled(Clock::Duration within);
    // Whether the watch has ended (ibus refused it or went away): a new monitor is needed for the next paste.
    bool ended() const;

    struct Shared;
    struct Answers;

private:
    Clock &m_clock;
    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<Answers> m_answers;
};

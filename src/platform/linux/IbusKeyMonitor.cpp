/*
 * Tells the main thread when ibus has replied to the key events of a paste. A detached thread
 * listens on ibus's bus, records paste chords and the replies to them, and matches both with the
 * questions the main thread asks. Questions reach the thread through Shared; results come back as
 * closures posted to the main thread, where they resolve the waiters held in Answers. A running
 * count of pastes ties keys to questions, so a caller needs awaitWatching to give true, then
 * pasteComing before the keys are sent, then awaitPasteHandled.
 */
#include "platform/linux/IbusKeyMonitor.h"

#include "platform/linux/IbusConversation.h"
#include "support/OneShot.h"
#include "support/ThreadContext.h"

#include <QObject>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace {

const char *const kMonitorBusService = "org.freedesktop.DBus";
const char *const kMonitorBusPath = "/org/freedesktop/DBus";
const char *const kIbusService = "org.freedesktop.IBus";
const char *const kContextInterface = "org.freedesktop.IBus.InputContext";
// Every key a client hands to its input context, and every reply and error, whoever they are addressed to.
const char *const kContextKeysRule = "eavesdrop='true',type='method_call',interface='org.freedesktop.IBus."
                                     "InputContext',member='ProcessKeyEvent'";
// Every field's client telling its input context that it has the focus.
const char *const kFocusRule = "eavesdrop='true',type='method_call',interface='org.freedesktop.IBus.InputContext',"
                               "member='FocusIn'";
const char *const kRepliesRule = "eavesdrop='true',type='method_return'";
const char *const kErrorsRule = "eavesdrop='true',type='error'";
constexpr dbus_uint32_t kKeyReleased = 1u << 30;
constexpr dbus_uint32_t kKeyShift = 1u << 0;
constexpr dbus_uint32_t kKeyControl = 1u << 2;
constexpr dbus_uint32_t kInsertKeysym = 0xff63;
// The paste chords the watch keeps, the latest last: a few pastes' worth.
constexpr size_t kKeptKeys = 64;

} // namespace

IbusPasteKeys::IbusPasteKeys(QByteArray self)
    : m_self(std::move(self))
{}

// Messages must be fed in bus order: a reply is matched only against keys and questions already
// stored, so one that came before its call would be dropped.
void IbusPasteKeys::seen(DBusMessage *message, quint64 pastes)
{
    const int type = dbus_message_get_type(message);
    dbus_uint32_t keysym = 0;
    dbus_uint32_t keycode = 0;
    dbus_uint32_t state = 0;
    if (type == DBUS_MESSAGE_TYPE_METHOD_CALL && dbus_message_has_interface(message, kContextInterface) &&
        dbus_message_has_member(message, "FocusIn")) {
        // A later FocusIn on the same path overwrites the count, so the map holds each context's
        // latest focus only.
        if (const char *path = dbus_message_get_path(message))
            m_focusedAt[QByteArray(path)] = pastes;
        return;
    }
    if (type == DBUS_MESSAGE_TYPE_METHOD_CALL) {
        if (!dbus_message_has_interface(message, kContextInterface) ||
            !dbus_message_has_member(message, "ProcessKeyEvent") || !dbus_message_get_sender(message) ||
            !dbus_message_get_path(message) ||
            !dbus_message_get_args(message, nullptr, DBUS_TYPE_UINT32, &keysym, DBUS_TYPE_UINT32, &keycode,
                                   DBUS_TYPE_UINT32, &state, DBUS_TYPE_INVALID))
            return;
        // The modifier has to be set in this very event. With 'v', a state of 1<<2 is a press of
        // Ctrl+V and (1<<30 | 1<<2) its release; a release that comes without the Control bit is
        // not kept.
        const bool chord = ((keysym == 'v' || keysym == 'V') && (state & kKeyControl)) ||
                           (keysym == kInsertKeysym && (state & kKeyShift));
        if (!chord)
            return;
        m_keys.push_back(HandedKey{dbus_message_get_sender(message), dbus_message_get_serial(message),
                                   dbus_message_get_path(message), !(state & kKeyReleased), false, pastes});
        if (m_keys.size() > kKeptKeys)
            m_keys.pop_front();
        return;
    }
    if (type != DBUS_MESSAGE_TYPE_METHOD_RETURN && type != DBUS_MESSAGE_TYPE_ERROR)
        return;
    const char *to = dbus_message_get_destination(message);
    const dbus_uint32_t serial = dbus_message_get_reply_serial(message);
    // A reply serial of zero means that the message answers no call.
    if (!to || serial == 0)
        return;
    if (m_self == to) {
        for (Question &question : m_questions) {
            if (question.serial != serial || question.focus)
                continue;
            const char *path = nullptr;
            // An error is ibus's answer that no input context has its focus; an answer that names none tells
            // nothing, and the question waits for its bound.
            if (type == DBUS_MESSAGE_TYPE_ERROR)
                question.focus = std::optional<QByteArray>();
            else if (dbus_message_get_args(message, nullptr, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID))
                question.focus = std::optional<QByteArray>(QByteArray(path));
        }
        return;
    }
    // Serials are counted per connection, so two clients can each have a call 17: only the serial
    // together with the caller's bus name picks the right key. An error counts as an answer too,
    // since it also ends the client's wait.
    for (HandedKey &key : m_keys)
        if (key.serial == serial && key.sender == to)
            key.answered = true;
}

void IbusPasteKeys::ask(quint64 id, quint64 paste, quint32 serial)
{
    m_questions.push_back(Question{id, paste, serial, std::nullopt});
}

// Collects the finished questions' ids while erasing them. The predicate runs once for each
// question, so an id is returned a single time; unfinished ones stay for the next message.
std::vector<quint64> IbusPasteKeys::answered()
{
    std::vector<quint64> ids;
    std::erase_if(m_questions, [&](const Question &question) {
        if (!question.focus)
            return false;
        const std::optional<QByteArray> &focus = *question.focus;
        bool pressed = false;
        bool answered = true;
        if (focus && *focus != kDaemonsOwnContext) {
            // A field that took ibus's focus since the paste was announced (the user clicked it as the keys went)
            // need not be the one the keys went to: the keys handed to any field since then are the paste's.
            const auto focusedAt = m_focusedAt.find(*focus);
            // With a question for paste 3, a FocusIn seen at count 3 means that the focus moved
            // after the announcement, and one seen at count 2 that it was there before. In the
            // second case only keys handed to that context count.
            const bool focusMoved = focusedAt != m_focusedAt.end() && focusedAt->second >= question.paste;
            for (const HandedKey &key : m_keys)
                if ((focusMoved || key.context == *focus) && key.paste >= question.paste) {
                    pressed = pressed || key.press;
                    answered = answered && key.answered;
                }
            // Without a press nothing has been pasted yet, so a lone release does not settle the
            // question. With the press answered and the release still open, it waits as well.
            if (!pressed || !answered)
                return false;
        }
        ids.push_back(question.id);
        return true;
    });
    return ids;
}

// Owned jointly by the monitor and its thread, so either may go first. The mutex guards `asked`;
// the counters are atomic because the thread reads them without it.
struct IbusKeyMonitor::Shared {
    std::atomic<bool> cancelled{false};
    // How many pastes were announced.
    std::atomic<quint64> pastes{0};
    // How many questions were asked; the thread takes them from `asked`.
    std::atomic<quint64> questions{0};
    std::mutex mutex;
    std::vector<std::pair<quint64, quint64>> asked;
};

// The main thread's side: the answers the thread posts, handed to their waiters.
struct IbusKeyMonitor::Answers {
    // Empty until the thread has reported; the first report stands. It can therefore stay true
    // after the watch has died, which is why `ended` is kept apart.
    std::optional<bool> watching;
    std::vector<OneShot<bool>> watchers;
    std::map<quint64, OneShot<bool>> questions;
    quint64 lastQuestion = 0;
    bool ended = false;

    void setWatching(bool inPlace)
    {
        if (watching)
            return;
        watching = inPlace;
        // The list is moved out before anyone is resumed, so the loop runs over a list that
        // nothing else can change.
        for (const OneShot<bool> &watcher : std::exchange(watchers, {}))
            watcher.resume(inPlace);
    }
    void answer(quint64 id, bool handled)
    {
        // A question that timed out is already erased, and an answer that comes late for it finds
        // nothing to resume.
        if (const auto found = questions.find(id); found != questions.end())
            found->second.resume(handled);
    }
    void end()
    {
        ended = true;
        setWatching(false);
        for (const auto &[id, question] : questions)
            question.resume(false);
    }
};

namespace {

void watchPasteKeys(const QByteArray &address, const std::shared_ptr<IbusKeyMonitor::Shared> &shared,
                    const std::weak_ptr<IbusKeyMonitor::Answers> &answers, QObject *main)
{
    // Hands a change to the main thread, the only one that touches Answers. The weak pointer is
    // locked there, and the change is dropped if Answers has gone by then.
    const auto post = [&](auto apply) {
        postTo(main, [answers, apply] {
            if (const std::shared_ptr<IbusKeyMonitor::Answers> alive = answers.lock())
                apply(*alive);
        });
    };
    quint64 taken = 0;
    // A new question ends the current wait as a cancel does. The connecting and the greeting are
    // not cut short by one, because awaitPasteHandled asks nothing before the watch is reported in
    // place.
    IbusConversation bus([&] { return shared->cancelled.load() || shared->questions.load() != taken; });
    const auto end = [&] { post([](IbusKeyMonitor::Answers &a) { a.end(); }); };
    if (bus.open(address)) {
        end();
        return;
    }
    std::vector<IbusMessage> greeting;
    // Hello goes first, as D-Bus demands of a new connection, and its reply is the front one, read
    // below for the unique name.
    greeting.push_back(ibusMethodCall(kMonitorBusService, kMonitorBusPath, kMonitorBusService, "Hello"));
    for (const char *rule : {kContextKeysRule, kFocusRule, kRepliesRule, kErrorsRule}) {
        IbusMessage match = ibusMethodCall(kMonitorBusService, kMonitorBusPath, kMonitorBusService, "AddMatch");
        if (match && !dbus_message_append_args(match.get(), DBUS_TYPE_STRING, &rule, DBUS_TYPE_INVALID))
            match.reset();
        greeting.push_back(std::move(match));
    }
    auto greeted = bus.ask(std::move(greeting));
    const auto *replies = std::get_if<std::vector<IbusMessage>>(&greeted);
    const char *unique = nullptr;
    // A bus that does not let a client see others' messages refuses the rules.
    if (!replies ||
        std::any_of(replies->cbegin(), replies->cend(),
                    [](const IbusMessage &reply) {
                        return !reply || dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN;
                    }) ||
        !dbus_message_get_args(replies->front().get(), nullptr, DBUS_TYPE_STRING, &unique, DBUS_TYPE_INVALID)) {
        end();
        return;
    }
    // The name is copied here, as `unique` points into the reply's own memory.
    IbusPasteKeys keys{QByteArray(unique)};
    post([](IbusKeyMonitor::Answers &a) { a.setWatching(true); });
    // Any message may complete a question (a key's reply, or ibus naming the focus), so the
    // questions are looked at after each one. A message gets the paste count of the moment this
    // thread reads it.
    const auto seen = [&](DBusMessage *message) {
        keys.seen(message, shared->pastes.load());
        for (const quint64 id : keys.answered())
            post([id](IbusKeyMonitor::Answers &a) { a.answer(id, true); });
        // Nothing ends the watch but its end or a question.
        return false;
    };
    for (;;) {
        const std::optional<IbusEngines::Outcome> stopped = bus.watch(seen);
        // Checked before the outcome, so that a cancelled thread leaves without posting: the
        // destructor has already ended the waiters.
        if (shared->cancelled.load())
            return;
        if (stopped == IbusEngines::Outcome::gone) {
            end();
            return;
        }
        std::vector<std::pair<quint64, quint64>> asked;
        {
            // The list and its count are taken under one lock. Were the count read after
            // unlocking, a question added in between would count as taken while still in the list,
            // and would lie there until another came.
            const std::lock_guard<std::mutex> lock(shared->mutex);
            asked = std::exchange(shared->asked, {});
            taken = shared->questions.load();
        }
        // Asked of ibus itself, whose reply comes on this connection after the keys it has read before.
        for (const auto &[id, paste] : asked) {
            const dbus_uint32_t serial =
                bus.send(ibusMethodCall(kIbusService, "/org/freedesktop/IBus", kIbusService, "CurrentInputContext"));
            // A serial of zero means that the call was not sent, so the waiter gets false now
            // instead of sitting out its timeout.
            if (serial == 0)
                post([id = id](IbusKeyMonitor::Answers &a) { a.answer(id, false); });
            else
                keys.ask(id, paste, serial);
        }
    }
}

} // namespace

IbusKeyMonitor::IbusKeyMonitor(const QByteArray &address, Clock &clock)
    : m_clock(clock)
    , m_shared(std::make_shared<Shared>())
    , m_answers(std::make_shared<Answers>())
{
    // The thread keeps what it uses and is never waited for: it ends within a turn of the cancel.
    std::thread([address, shared = m_shared, answers = std::weak_ptr<Answers>(m_answers), main = threadContext()] {
        watchPasteKeys(address, shared, answers, main);
    }).detach();
}

// Resumes every open waiter with false. Their coroutines hold Answers by a shared pointer of their
// own, so they can finish after the monitor is gone.
IbusKeyMonitor::~IbusKeyMonitor()
{
    m_shared->cancelled.store(true);
    m_answers->end();
}

QCoro::Task<bool> IbusKeyMonitor::awaitWatching(Clock::Duration deadline)
{
    const std::shared_ptr<Answers> answers = m_answers;
    if (answers->watching)
        co_return *answers->watching;
    OneShot<bool> inPlace;
    answers->watchers.push_back(inPlace);
    // The deadline is a point on the clock, not a length: at 480 ms elapsed, a deadline of 500 ms
    // leaves 20 ms, and one already past is clamped to zero. After the co_await no member may be
    // used, as the monitor may have been destroyed.
    const TimerHandle timeout = m_clock.schedule(std::max(deadline - m_clock.elapsed(), Clock::Duration(0)),
                                                 [inPlace] { inPlace.resume(false); });
    const bool watching = co_await inPlace.wait();
    timeout.cancel();
    co_return watching;
}

void IbusKeyMonitor::pasteComing()
{
    // Going from 1 to 2 leaves keys already recorded with 1, so a question about paste 2 passes
    // them over.
    m_shared->pastes.fetch_add(1);
}

QCoro::Task<bool> IbusKeyMonitor::awaitPasteHandled(Clock::Duration within)
{
    const std::shared_ptr<Answers> answers = m_answers;
    // An undecided watch is an empty optional, which also differs from true, so asking too early
    // gives false.
    if (answers->ended || answers->watching != true)
        co_return false;
    const quint64 id = ++answers->lastQuestion;
    OneShot<bool> handled;
    // The waiter is registered before the thread can see the question, so its answer cannot come
    // too soon.
    answers->questions.emplace(id, handled);
    {
        const std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->asked.emplace_back(id, m_shared->pastes.load());
        // Raised after the entry is in the list, since this change is what makes the thread leave
        // its watch and fetch it.
        m_shared->questions.fetch_add(1);
    }
    const TimerHandle timeout = m_clock.schedule(within, [handled] { handled.resume(false); });
    const bool answered = co_await handled.wait();
    timeout.cancel();
    answers->questions.erase(id);
    co_return answered;
}

bool IbusKeyMonitor::ended() const
{
    return m_answers->ended;
}

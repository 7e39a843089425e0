/*
 * Feeds IbusPasteKeys with D-Bus messages built by hand, without any bus, and checks when it
 * considers a paste question answered. The builders fill in the sender, serial and destination
 * that a real connection and bus would supply, and those fields tie a reply to its call.
 * ibusAnswers plays a case's messages in order, asks the question at the right moment and collects
 * the ids handed back. One test covers the order of keys, replies and focus, the other messages of
 * the wrong shape.
 */
#include "platform/linux/IbusKeyMonitor.h"

#include <dbus/dbus.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

// What the watch of ibus's bus makes of the messages it sees, as ibus sends them: a client hands each key to its
// input context and ibus replies to that client once its engine has had it; the watch asks ibus which input context
// has its focus, and the answer comes addressed to the watch.
namespace {

// Gives back the one reference a newly made message comes with; the watch is only lent the raw
// pointer.
struct IbusMessageUnref {
    void operator()(DBusMessage *message) const { dbus_message_unref(message); }
};
using OwnedIbusMessage = std::unique_ptr<DBusMessage, IbusMessageUnref>;

// The keysym of a Latin letter is its character code, so 'v' and 'V' serve as they are. The state
// masks use the X11 bits for Shift and Control, and ibus marks a key's release with bit 30.
constexpr dbus_uint32_t kIbusV = 'v';
constexpr dbus_uint32_t kIbusControl = 1u << 2;
constexpr dbus_uint32_t kIbusShift = 1u << 0;
constexpr dbus_uint32_t kIbusRelease = 1u << 30;
// Unique bus names. A reply addressed to the watch can answer its focus question, while one
// addressed to the client belongs to a key the client sent.
const char *const kIbusWatch = ":1.20";
const char *const kIbusClient = ":1.7";
const char *const kIbusField = "/org/freedesktop/IBus/InputContext_2";
const char *const kOtherField = "/org/freedesktop/IBus/InputContext_3";

OwnedIbusMessage ibusKey(dbus_uint32_t serial, dbus_uint32_t keysym, dbus_uint32_t state,
                         const char *context = kIbusField, const char *sender = kIbusClient)
{
    OwnedIbusMessage call(dbus_message_new_method_call("org.freedesktop.IBus", context,
                                                       "org.freedesktop.IBus.InputContext", "ProcessKeyEvent"));
    // The same keycode goes with every key, even in the Shift+Insert case, so the cases differ by
    // keysym and state alone.
    dbus_uint32_t keycode = 47;
    // ProcessKeyEvent carries three unsigned integers in the order keysym, keycode, state; libdbus
    // takes the address of each value.
    dbus_message_append_args(call.get(), DBUS_TYPE_UINT32, &keysym, DBUS_TYPE_UINT32, &keycode, DBUS_TYPE_UINT32,
                             &state, DBUS_TYPE_INVALID);
    dbus_message_set_sender(call.get(), sender);
    dbus_message_set_serial(call.get(), serial);
    return call;
}

// A field's client telling its input context that the field has the focus (the user clicked it).
OwnedIbusMessage ibusFocusIn(const char *context, const char *sender = ":1.8")
{
    OwnedIbusMessage call(
        dbus_message_new_method_call("org.freedesktop.IBus", context, "org.freedesktop.IBus.InputContext", "FocusIn"));
    dbus_message_set_sender(call.get(), sender);
    dbus_message_set_serial(call.get(), 40);
    return call;
}

// Builds ibus's reply to the call with the given serial. A null destination leaves the reply
// addressed to nobody.
OwnedIbusMessage ibusReply(dbus_uint32_t serial, const char *to = kIbusClient)
{
    OwnedIbusMessage answer(dbus_message_new(DBUS_MESSAGE_TYPE_METHOD_RETURN));
    dbus_message_set_reply_serial(answer.get(), serial);
    if (to)
        dbus_message_set_destination(answer.get(), to);
    // The reply's own serial is kept apart from the one it answers: the reply to 10 is numbered
    // 910, which no other message here uses.
    dbus_message_set_serial(answer.get(), 900 + serial);
    return answer;
}

// Names the focused context as an object path, the type the watch expects; the same text sent as a
// plain string must not count.
OwnedIbusMessage ibusFocus(dbus_uint32_t serial, const char *context)
{
    OwnedIbusMessage answer = ibusReply(serial, kIbusWatch);
    dbus_message_append_args(answer.get(), DBUS_TYPE_OBJECT_PATH, &context, DBUS_TYPE_INVALID);
    return answer;
}

// An error in place of a focus answer, which still carries the question's serial and the watch's
// address. It settles the question, as no field has the focus.
OwnedIbusMessage ibusNoFocus(dbus_uint32_t serial)
{
    OwnedIbusMessage answer(dbus_message_new(DBUS_MESSAGE_TYPE_ERROR));
    dbus_message_set_error_name(answer.get(), "org.freedesktop.DBus.Error.Failed");
    dbus_message_set_reply_serial(answer.get(), serial);
    dbus_message_set_destination(answer.get(), kIbusWatch);
    return answer;
}

// The question (id 1) is about paste 1, asked with serial 5; each case's messages come in order, seen while the
// pastes announced are as given.
struct IbusSeen {
    quint64 pastes;
    // A function instead of a message, because an owned message cannot be copied into the case
    // tables; each is built when its turn comes.
    std::function<OwnedIbusMessage()> message;
};

bool ibusAnswers(const std::vector<IbusSeen> &messages)
{
    // A new watch for each case, so no key or focus carries over to the next.
    IbusPasteKeys keys{kIbusWatch};
    bool asked = false;
    std::vector<quint64> answered;
    for (const IbusSeen &seen : messages) {
        // The question goes out just before the first message seen with paste 1 announced.
        // Messages marked 0 therefore reach the watch before it is asked and belong to an earlier
        // paste.
        if (!asked && seen.pastes >= 1) {
            keys.ask(1, 1, 5);
            asked = true;
        }
        const OwnedIbusMessage message = seen.message();
        keys.seen(message.get(), seen.pastes);
        for (const quint64 id : keys.answered())
            answered.push_back(id);
    }
    // True only when id 1 came back exactly once; nothing at all, or {1, 1}, counts as not
    // answered.
    return answered == std::vector<quint64>{1};
}

// The press has serial 10 and the release 11; the replies below name those same numbers, and the
// focus answer names the question's 5.
const auto ibusPress = [] { return ibusKey(10, kIbusV, kIbusControl); };
const auto ibusRelease = [] { return ibusKey(11, kIbusV, kIbusControl | kIbusRelease); };
const auto ibusPressed = [] { return ibusReply(10); };
const auto ibusReleased = [] { return ibusReply(11); };
const auto ibusFocused = [] { return ibusFocus(5, kIbusField); };

} // namespace

TEST(IbusPasteKeysTest, AQuestionIsAnsweredOnceIbusHasRepliedForThePasteKeysOfTheFocusedField)
{
    struct Case {
        const char *what;
        std::vector<IbusSeen> messages;
        bool answered;
    };
    // An answer needs the focus to be known and each paste key seen so far to be replied to, in
    // either order. A replied press is enough by itself, but once release 11 is seen, its reply is
    // awaited too. Serials count per connection, so a reply to 10 sent to :1.9 says nothing about
    // the client's key 10. A FocusIn seen at count 1 means the focus moved after the paste, so the
    // first field's replies still settle it; seen at count 0, the other field was focused already
    // and its own keys are awaited.
    const std::vector<Case> cases = {
        {"press and release replied",
         {{1, ibusPress}, {1, ibusPressed}, {1, ibusRelease}, {1, ibusReleased}, {1, ibusFocused}},
         true},
        {"replied before the question", {{1, ibusPress}, {1, ibusPressed}, {1, ibusFocused}}, true},
        {"the focus named first, the keys later", {{1, ibusFocused}, {1, ibusPress}, {1, ibusPressed}}, true},
        {"the press still held", {{1, ibusPress}, {1, ibusFocused}}, false},
        {"the release still held", {{1, ibusPress}, {1, ibusPressed}, {1, ibusRelease}, {1, ibusFocused}}, false},
        {"no key handed yet", {{1, ibusFocused}}, false},
        {"the focus not named yet", {{1, ibusPress}, {1, ibusPressed}}, false},
        {"no client's field has the focus: ibus's own context",
         {{1, [] { return ibusFocus(5, IbusPasteKeys::kDaemonsOwnContext); }}},
         true},
        {"no input context has the focus", {{1, [] { return ibusNoFocus(5); }}}, true},
        {"only an earlier paste's keys", {{0, ibusPress}, {0, ibusPressed}, {1, ibusFocused}}, false},
        {"keys of another field",
         {{1, [] { return ibusKey(10, kIbusV, kIbusControl, "/org/freedesktop/IBus/InputContext_3"); }},
          {1, ibusPressed},
          {1, ibusFocused}},
         false},
        {"the user clicked another field as the keys went: the keys' field replied",
         {{1, ibusPress},
          {1, ibusPressed},
          {1, ibusRelease},
          {1, ibusReleased},
          {1, [] { return ibusFocusIn(kOtherField); }},
          {1, [] { return ibusFocus(5, kOtherField); }}},
         true},
        {"the user clicked another field as the keys went: the keys' field still holds the press",
         {{1, ibusPress}, {1, [] { return ibusFocusIn(kOtherField); }}, {1, [] { return ibusFocus(5, kOtherField); }}},
         false},
        {"another field focused before this paste",
         {{0, [] { return ibusFocusIn(kOtherField); }},
          {1, ibusPress},
          {1, ibusPressed},
          {1, [] { return ibusFocus(5, kOtherField); }}},
         false},
        {"the reply was another client's",
         {{1, ibusPress}, {1, [] { return ibusReply(10, ":1.9"); }}, {1, ibusFocused}},
         false},
        {"a V without Control is no paste",
         {{1, [] { return ibusKey(10, kIbusV, 0); }}, {1, ibusPressed}, {1, ibusFocused}},
         false},
        {"Ctrl+Shift+V",
         {{1, [] { return ibusKey(10, 'V', kIbusControl | kIbusShift); }}, {1, ibusPressed}, {1, ibusFocused}},
         true},
        {"Shift+Insert",
         {{1, [] { return ibusKey(10, 0xff63, kIbusShift); }}, {1, ibusPressed}, {1, ibusFocused}},
         true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ibusAnswers(c.messages), c.answered) << c.what;
}

// Messages a watch cannot read are passed over, never taken for a key or an answer.
TEST(IbusPasteKeysTest, MalformedMessagesAreNeitherKeysNorAnswers)
{
    // The call is right in all but its arguments, and its serial is 10, so the reply that follows
    // would settle the question if this were taken for a key.
    const auto badKey = [] {
        OwnedIbusMessage call(dbus_message_new_method_call("org.freedesktop.IBus", kIbusField,
                                                           "org.freedesktop.IBus.InputContext", "ProcessKeyEvent"));
        const char *text = "v";
        dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
        dbus_message_set_sender(call.get(), kIbusClient);
        dbus_message_set_serial(call.get(), 10);
        return call;
    };
    // The right keysym and state but no keycode between them, so the state sits where the keycode
    // belongs.
    const auto twoArguments = [] {
        OwnedIbusMessage call(dbus_message_new_method_call("org.freedesktop.IBus", kIbusField,
                                                           "org.freedesktop.IBus.InputContext", "ProcessKeyEvent"));
        dbus_uint32_t keysym = kIbusV;
        dbus_uint32_t state = kIbusControl;
        dbus_message_append_args(call.get(), DBUS_TYPE_UINT32, &keysym, DBUS_TYPE_UINT32, &state, DBUS_TYPE_INVALID);
        dbus_message_set_sender(call.get(), kIbusClient);
        dbus_message_set_serial(call.get(), 10);
        return call;
    };
    // The right path, serial and destination; only the argument's type is wrong, so the focus
    // stays unknown.
    const auto focusAsText = [] {
        OwnedIbusMessage answer = ibusReply(5, kIbusWatch);
        const char *text = kIbusField;
        dbus_message_append_args(answer.get(), DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
        return answer;
    };
    // No expected result here, since none of these cases may produce an answer.
    struct Case {
        const char *what;
        std::vector<IbusSeen> messages;
    };
    for (const Case &c : {
             // Each case stays one valid message short of an answer, except the last: a bare
             // signal has no path, interface or member, and the watch must get past those missing
             // names.
             Case{"a key whose arguments are text", {{1, badKey}, {1, ibusPressed}, {1, ibusFocused}}},
             Case{"a key with two arguments", {{1, twoArguments}, {1, ibusPressed}, {1, ibusFocused}}},
             Case{"a reply addressed to nobody",
                  {{1, ibusPress}, {1, [] { return ibusReply(10, nullptr); }}, {1, ibusFocused}}},
             Case{"a focus answer that names no input context", {{1, ibusPress}, {1, ibusPressed}, {1, focusAsText}}},
             Case{"an empty signal",
                  {{1, [] { return OwnedIbusMessage(dbus_message_new(DBUS_MESSAGE_TYPE_SIGNAL)); }}}},
         })
        EXPECT_FALSE(ibusAnswers(c.messages)) << c.what;
}

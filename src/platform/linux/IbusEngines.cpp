#include "platform/linux/IbusEngines.h"

#include "platform/linux/FcitxIbusInputMethod.h"
#include "platform/linux/IbusConversation.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace {

const char *const kBusService = "org.freedesktop.DBus";
const char *const kBusPath = "/org/freedesktop/DBus";
const char *const kEngineFolder = "/org/freedesktop/IBus/Engine";
const char *const kEngineInterface = "org.freedesktop.IBus.Engine";
constexpr dbus_uint32_t kReturnKeysym = 0xff0d;
constexpr dbus_uint32_t kReturnKeycode = 28; // ibus counts key codes as evdev does
constexpr dbus_uint32_t kReleaseMask = 1u << 30;
constexpr dbus_uint32_t kShiftMask = 1u << 0;
constexpr dbus_uint32_t kControlMask = 1u << 2;
// ibus's panel extension: its Unicode entry (Ctrl+Shift+U) and its emoji entry, which take every key the engine
// leaves while one of them is open.
const char *const kExtensionService = "org.freedesktop.IBus.Panel.Extension.Emoji";
const char *const kExtensionPath = "/org/freedesktop/IBus/Panel/Extension/Emoji";
const char *const kPanelInterface = "org.freedesktop.IBus.Panel";
// Every call ibus forwards to the extension's key handler, whoever it is addressed to: ibus hands a key to the
// extension only while an entry of it is open.
const char *const kExtensionKeysRule =
    "eavesdrop='true',type='method_call',path='/org/freedesktop/IBus/Panel/Extension/"
    "Emoji',interface='org.freedesktop.IBus.Panel',member='ProcessKeyEvent'";

// The daemon's own names, which serve no engine.
bool isEngineService(const QString &name)
{
    return !name.startsWith(u':') && name != QStringLiteral("org.freedesktop.DBus") &&
           name != QStringLiteral("org.freedesktop.IBus") && name != QStringLiteral("org.freedesktop.IBus.Config") &&
           !name.startsWith(QStringLiteral("org.freedesktop.IBus.Panel"));
}

IbusMessage returnKey(const QByteArray &service, const QByteArray &path, dbus_uint32_t state,
                      const char *interface = kEngineInterface)
{
    IbusMessage key = ibusMethodCall(service.constData(), path.constData(), interface, "ProcessKeyEvent");
    if (key && !dbus_message_append_args(key.get(), DBUS_TYPE_UINT32, &kReturnKeysym, DBUS_TYPE_UINT32, &kReturnKeycode,
                                         DBUS_TYPE_UINT32, &state, DBUS_TYPE_INVALID))
        key.reset();
    return key;
}

bool isReply(const IbusMessage &message)
{
    return message && dbus_message_get_type(message.get()) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
}

std::optional<QString> stringOf(const IbusMessage &reply)
{
    const char *text = nullptr;
    if (!isReply(reply) || !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID))
        return std::nullopt;
    return QString::fromUtf8(text);
}

QStringList namesOf(const IbusMessage &reply)
{
    char **names = nullptr;
    int count = 0;
    if (!isReply(reply) || !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &names,
                                                  &count, DBUS_TYPE_INVALID))
        return {};
    QStringList list;
    for (int i = 0; i < count; ++i)
        list.append(QString::fromUtf8(names[i]));
    dbus_free_string_array(names);
    return list;
}

// Whether the call hands a paste chord's press to the extension (Ctrl+V, Ctrl+Shift+V, Shift+Insert), as ibus forwards
// the keys its engine leaves.
bool isPastePress(DBusMessage *call)
{
    dbus_uint32_t keysym = 0;
    dbus_uint32_t keycode = 0;
    dbus_uint32_t state = 0;
    if (dbus_message_get_type(call) != DBUS_MESSAGE_TYPE_METHOD_CALL || !dbus_message_has_path(call, kExtensionPath) ||
        !dbus_message_has_member(call, "ProcessKeyEvent") ||
        !dbus_message_get_args(call, nullptr, DBUS_TYPE_UINT32, &keysym, DBUS_TYPE_UINT32, &keycode, DBUS_TYPE_UINT32,
                               &state, DBUS_TYPE_INVALID) ||
        (state & kReleaseMask))
        return false;
    return ((keysym == 'v' || keysym == 'V') && (state & kControlMask)) || (keysym == 0xff63 && (state & kShiftMask));
}

bool handled(const IbusMessage &reply)
{
    dbus_bool_t taken = FALSE;
    return isReply(reply) &&
           dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_BOOLEAN, &taken, DBUS_TYPE_INVALID) && taken;
}

} // namespace

void IbusEngines::commitCompositions(const QByteArray &address, const std::atomic<bool> &cancelled,
                                     const std::function<void(Outcome)> &answered,
                                     const std::function<void()> &entryEnded)
{
    IbusConversation conversation([&cancelled] { return cancelled.load(); });
    bool watching = false;
    const Outcome outcome = [&] {
        if (const std::optional<Outcome> ended = conversation.open(address))
            return *ended;
        std::vector<IbusMessage> greeting;
        greeting.push_back(ibusMethodCall(kBusService, kBusPath, kBusService, "Hello"));
        // The watch on the extension is in place before the Returns are answered, and so before the paste's keys.
        IbusMessage rule = ibusMethodCall(kBusService, kBusPath, kBusService, "AddMatch");
        if (rule && !dbus_message_append_args(rule.get(), DBUS_TYPE_STRING, &kExtensionKeysRule, DBUS_TYPE_INVALID))
            rule.reset();
        greeting.push_back(std::move(rule));
        greeting.push_back(ibusMethodCall(kBusService, kBusPath, kBusService, "ListNames"));
        auto names = conversation.ask(std::move(greeting));
        if (const auto *ended = std::get_if<Outcome>(&names))
            return *ended;
        const std::vector<IbusMessage> &greeted = std::get<std::vector<IbusMessage>>(names);
        if (!isReply(greeted[0]) || !isReply(greeted[2]))
            return Outcome::gone;
        const QStringList listed = namesOf(greeted[2]);
        watching = isReply(greeted[1]) && listed.contains(QString::fromLatin1(kExtensionService));

        // Every engine process at once: each answers with the engines it serves.
        std::vector<QByteArray> services;
        std::vector<IbusMessage> listings;
        for (const QString &name : listed)
            if (isEngineService(name)) {
                services.push_back(name.toUtf8());
                listings.push_back(ibusMethodCall(services.back().constData(), kEngineFolder,
                                                  "org.freedesktop.DBus.Introspectable", "Introspect"));
            }
        auto introspected = conversation.ask(std::move(listings));
        if (const auto *ended = std::get_if<Outcome>(&introspected))
            return *ended;
        std::vector<std::pair<QByteArray, QByteArray>> engines;
        const std::vector<IbusMessage> &introspections = std::get<std::vector<IbusMessage>>(introspected);
        for (size_t i = 0; i < introspections.size(); ++i)
            if (const std::optional<QString> xml = stringOf(introspections[i]))
                for (const QString &node : FcitxIbusInputMethod::engineNodes(*xml))
                    engines.emplace_back(services[i], QByteArray(kEngineFolder) + '/' + node.toUtf8());

        std::vector<IbusMessage> presses;
        for (const auto &[service, path] : engines)
            presses.push_back(returnKey(service, path, 0));
        auto pressed = conversation.ask(std::move(presses));
        if (const auto *ended = std::get_if<Outcome>(&pressed))
            return *ended;
        // The key's release, as a keyboard sends it, to the engines that took the press.
        std::vector<IbusMessage> releases;
        const std::vector<IbusMessage> &answers = std::get<std::vector<IbusMessage>>(pressed);
        for (size_t i = 0; i < answers.size(); ++i)
            if (handled(answers[i]))
                releases.push_back(returnKey(engines[i].first, engines[i].second, kReleaseMask));
        if (releases.empty())
            return Outcome::clear;
        auto released = conversation.ask(std::move(releases));
        if (const auto *ended = std::get_if<Outcome>(&released))
            return *ended == Outcome::gone ? Outcome::committed : *ended;
        return Outcome::committed;
    }();
    answered(outcome);
    if (!watching || outcome == Outcome::gone || outcome == Outcome::cancelled)
        return;
    // A paste chord's press that ibus forwards to the extension is one the field never gets: an entry of it was
    // open and took it. That entry is ended as its own Return ends it (the code typed becomes its character, the
    // letters of an emoji search are committed as typed), so that the paste sent again reaches the field.
    if (conversation.watch([](DBusMessage *message) { return isPastePress(message); }))
        return;
    std::vector<IbusMessage> enter;
    enter.push_back(returnKey(kExtensionService, kExtensionPath, 0, kPanelInterface));
    const auto entered = conversation.ask(std::move(enter));
    if (const auto *replies = std::get_if<std::vector<IbusMessage>>(&entered); replies && isReply(replies->front()))
        entryEnded();
}

bool IbusEngines::keepsWaiting(const QByteArray &address, const std::function<bool()> &givenUp)
{
    IbusConversation conversation(givenUp);
    if (const std::optional<Outcome> ended = conversation.open(address))
        return *ended == Outcome::cancelled;
    std::vector<IbusMessage> hello;
    hello.push_back(ibusMethodCall(kBusService, kBusPath, kBusService, "Hello"));
    const auto answered = conversation.ask(std::move(hello));
    const auto *ended = std::get_if<Outcome>(&answered);
    return ended && *ended == Outcome::cancelled;
}

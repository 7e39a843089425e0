/*
 * Names the keys, presses and gestures of the microphone and finds the action a gesture is bound
 * to. Three constant tables hold the texts, and the free functions forward to them. A gesture's
 * text doubles as its settings key, so boundAction() reads the setting under that text and falls
 * back on the table of defaults.
 */
#include "device/DeviceGesture.h"

#include "support/Settings.h"

#include <array>

namespace {

// The cases of a small text-backed enumeration, indexed by ordinal, with their text values.
template <typename E, size_t N> struct TextTable {
    // The order must follow the enumeration's declaration, because the ordinal is the index.
    std::array<const char *, N> texts;

    // at() throws for a value outside the table instead of reading past its end.
    QString text(E value) const { return QString::fromLatin1(texts.at(static_cast<size_t>(value))); }

    std::optional<E> find(const QString &text) const
    {
        for (size_t i = 0; i < N; ++i)
            if (text == QLatin1String(texts[i]))
                return static_cast<E>(i);
        // Differently cased or unknown text ends here.
        return std::nullopt;
    }

    static const QList<E> &all()
    {
        // One list per instantiation, filled once by casting 0 to N - 1, so the cases need
        // consecutive values starting at zero.
        static const QList<E> cases = [] {
            QList<E> out;
            for (size_t i = 0; i < N; ++i)
                out.append(static_cast<E>(i));
            return out;
        }();
        return cases;
    }
};

constexpr TextTable<DeviceKey, 2> kKeys{{"key1", "key2"}};
constexpr TextTable<DevicePress, 2> kPresses{{"tap", "hold"}};
constexpr TextTable<DeviceGesture, 4> kGestures{
    {"device.action.key1Tap", "device.action.key1Hold", "device.action.key2Tap", "device.action.key2Hold"}};

// Indexed by the ordinal of DeviceGesture: key1Tap, key1Hold, key2Tap, key2Hold. Reordering either
// side changes the defaults.
constexpr std::array<DeviceAction, 4> kDefaultActions{DeviceAction::dictation, DeviceAction::undoInjection,
                                                      DeviceAction::injectKey, DeviceAction::command};

} // namespace

const QList<DeviceKey> &allDeviceKeys()
{
    return kKeys.all();
}

QString toString(DeviceKey key)
{
    return kKeys.text(key);
}
std::optional<DeviceKey> deviceKeyFromString(const QString &text)
{
    return kKeys.find(text);
}

const QList<DevicePress> &allDevicePresses()
{
    return kPresses.all();
}

QString toString(DevicePress press)
{
    return kPresses.text(press);
}
std::optional<DevicePress> devicePressFromString(const QString &text)
{
    return kPresses.find(text);
}

const QList<DeviceGesture> &allDeviceGestures()
{
    return kGestures.all();
}

QString toString(DeviceGesture gesture)
{
    return kGestures.text(gesture);
}
std::optional<DeviceGesture> deviceGestureFromString(const QString &text)
{
    return kGestures.find(text);
}

DeviceAction defaultAction(DeviceGesture gesture)
{
    return kDefaultActions.at(static_cast<size_t>(gesture));
}

DeviceAction boundAction(DeviceGesture gesture, const Settings &settings)
{
    return resolveDeviceAction(settings.stringValue(toString(gesture)), defaultAction(gesture));
}

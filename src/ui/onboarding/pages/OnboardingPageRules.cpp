/*
 * Holds the decisions behind the onboarding pages as free functions, apart from any widget. The
 * search functions work on a SearchState, a copy of the Bluetooth model's state taken by of(), so
 * text, title and enabled state agree when given the same copy. The others turn the settings into
 * the chord text, key hints and the demo's input.
 */
#include "ui/onboarding/pages/OnboardingPageRules.h"

#include "device/BleDeviceModel.h"
#include "platform/KeyChord.h"
#include "support/Settings.h"
#include "ui/onboarding/OnboardingModel.h"

namespace OnboardingPageRules {

// The values are matched by position, so their order must follow the fields of SearchState; two
// swapped flags would still compile.
SearchState SearchState::of(const BleDeviceModel &ble)
{
    return {ble.authDenied(),           ble.authNotDetermined(), ble.poweredOn(),     ble.scanning(),
            ble.connecting(),           ble.lastScanFoundNothing(), ble.firmwareUpdating(),
            ble.statusMessage()};
}

// The first matching state wins, from what blocks a search to what merely describes it. If access
// is denied and the adapter is off, the text is about the permission.
QString searchStatusText(const SearchState &state)
{
    // Linux has no system prompt or control centre: the texts say what the user does here.
    if (state.authDenied)
        return QStringLiteral("要连接设备，请先允许 Quillon 使用蓝牙。");
    if (state.authNotDetermined)
        return QStringLiteral("点击搜索，并允许蓝牙访问，找到你的设备。");
    if (!state.poweredOn)
        return state.message.isEmpty() ? QStringLiteral("请先在桌面的蓝牙设置中打开蓝牙。") : state.message;
    if (state.scanning)
        return QStringLiteral("正在搜索附近的 Quillon…");
    if (state.lastScanFoundNothing)
        return QStringLiteral("没有找到设备。点一下电源键，再重新搜索。");
    return QStringLiteral("把设备放在电脑旁，点击搜索。");
}

// For an adapter that is off with a message set, the status text is that message: an empty list
// already shows it and the result is false. With devices listed the status text is not on view, so
// the result is true.
bool showsMessageBelow(const SearchState &state, bool listEmpty)
{
    return !state.message.isEmpty() && !(listEmpty && searchStatusText(state) == state.message);
}

QString searchButtonTitle(const SearchState &state)
{
    if (state.authDenied)
        return QStringLiteral("打开蓝牙权限设置");
    if (state.scanning)
        return QStringLiteral("搜索中…");
    if (state.lastScanFoundNothing)
        return QStringLiteral("重新搜索");
    return QStringLiteral("搜索设备");
}

bool searchEnabled(const SearchState &state)
{
    return !(state.scanning || state.connecting || state.firmwareUpdating);
}

// Yields the "not set" text when the stored string does not parse as a chord; otherwise two parts
// A and B become "A + B".
QString chordDisplayText(const Settings &settings, const KeyboardMapping &keys)
{
    const std::optional<KeyChord> chord =
        KeyChord::parse(settings.stringOr(OnboardingModel::kDictationChordKey, QString()));
    return chord ? KeyChord::displayParts(*chord, keys).join(QStringLiteral(" + ")) : QStringLiteral("未设置");
}

// Only the tap binding is read, so an action bound to holding the key does not appear in the hint.
QString deviceKeyHint(DeviceKey key, const Settings &settings)
{
    const DeviceAction action =
        boundAction(key == DeviceKey::key1 ? DeviceGesture::key1Tap : DeviceGesture::key2Tap, settings);
    switch (action) {
    case DeviceAction::dictation:
    case DeviceAction::translation:
        return QStringLiteral("点一下，说话\n说完再点一下");
    case DeviceAction::injectKey:
        return QStringLiteral("相当于按回车\n确认或发送");
    default:
        return QStringLiteral("点按：") + title(action);
    }
}

QString deviceKeyName(DeviceKey key)
{
    return key == DeviceKey::key2 ? QStringLiteral("星芒键") : QStringLiteral("语音键");
}

// For the computer only the chord text is filled in. For the device, the slot that carries the
// voice key sets key and hold: key2Hold gives key2 with hold true.
DemoInput demoInput(OnboardingPractice::Source source, const Settings &settings, const KeyboardMapping &keys)
{
    DemoInput input;
    if (source == OnboardingPractice::Source::computer) {
        input.kind = DemoInput::Kind::keyboard;
        input.chordText = chordDisplayText(settings, keys);
        return input;
    }
    // Without a voice key slot the demo falls back to a tap on key1, which leaves the input at its
    // defaults.
    switch (OnboardingModel::voiceKeySlot(settings).value_or(DeviceGesture::key1Tap)) {
    case DeviceGesture::key1Tap:
        break;
    case DeviceGesture::key1Hold:
        input.hold = true;
        break;
    case DeviceGesture::key2Tap:
        input.key = DeviceKey::key2;
        break;
    case DeviceGesture::key2Hold:
        input.key = DeviceKey::key2;
        input.hold = true;
        break;
    }
    return input;
}

} // namespace OnboardingPageRules

/*
 * Turns what a task waits for into a row of key caps and words. hintSegments picks the case, and
 * the other functions build the parts, reading the bindings from the settings when called. An
 * absent binding travels as an empty optional, so each caller can fall back to another key or to
 * plain text. Nothing is cached between calls.
 */
#include "ui/assistant/AgentKeyHints.h"

#include "agent/AgentTask.h"
#include "agent/AgentTaskBoard.h"
#include "device/DeviceGesture.h"
#include "platform/KeyChord.h"
#include "support/Settings.h"

namespace {

using Segment = HintRow::Segment;

const QString kChordKey = QStringLiteral("hotkey.chord.command");
// A retired binding that still resolves to a key press; the hints never name it.
const QString kRetiredReturn = QStringLiteral("injectCommandReturn");
// A gesture stored with this value is passed over by commandKeyHint, just like the retired one.
const QString kTranslation = QStringLiteral("translation");
const QString kOr = QStringLiteral("或");

// There is no default branch, so a compiler can warn when a gesture is added without a label. A
// value outside the four cases gives an empty string.
QString gestureLabel(DeviceGesture gesture)
{
    switch (gesture) {
    case DeviceGesture::key1Tap:
        return QStringLiteral("语音键·点按");
    case DeviceGesture::key1Hold:
        return QStringLiteral("语音键·长按");
    case DeviceGesture::key2Tap:
        return QStringLiteral("星芒键·点按");
    case DeviceGesture::key2Hold:
        return QStringLiteral("星芒键·长按");
    }
    return {};
}

// The first gesture, in the keys' order, that passes.
std::optional<DeviceGesture> firstGesture(const std::function<bool(DeviceGesture)> &passes)
{
    for (const DeviceGesture gesture : allDeviceGestures()) {
        if (passes(gesture))
            return gesture;
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> commandChordText(const Settings &settings, const KeyboardMapping &keys)
{
    const std::optional<QString> stored = settings.stringValue(kChordKey);
    if (!stored)
        return std::nullopt;
    const std::optional<KeyChord> chord = KeyChord::parse(*stored);
    if (!chord)
        return std::nullopt;
    // A chord that parses but has no parts to show counts as absent too, so no empty key cap
    // reaches a card. Parts "Ctrl" and "K" give "Ctrl+K".
    const QStringList parts = KeyChord::displayParts(*chord, keys);
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(u'+');
}

std::optional<QList<Segment>> commandKeyHint(const Settings &settings, const KeyboardMapping &keys)
{
    if (const std::optional<QString> chord = commandChordText(settings, keys))
        return QList<Segment>{Segment::word(QStringLiteral("点按")), Segment::key(*chord)};
    // The stored text is tested before the resolved action, because a skipped value could still
    // resolve to the command action. A gesture with nothing stored matches neither constant and is
    // judged by boundAction alone.
    const std::optional<DeviceGesture> gesture = firstGesture([&](DeviceGesture g) {
        const std::optional<QString> stored = settings.stringValue(toString(g));
        if (stored == kRetiredReturn || stored == kTranslation)
            return false;
        return boundAction(g, settings) == DeviceAction::command;
    });
    if (!gesture)
        return std::nullopt;
    return QList<Segment>{Segment::key(gestureLabel(*gesture))};
}

QList<Segment> approveKeyHint(const AgentTask &task, const std::optional<QString> &chord, const Settings &settings,
                              const ReturnKeyIdle &returnKeyIdle)
{
    QList<Segment> out;
    if (returnKeyIdle())
        out.append(Segment::key(QStringLiteral("⏎")));
    // No gesture approves by default, so only a gesture the user bound to approving is named.
    const std::optional<DeviceGesture> gesture =
        firstGesture([&](DeviceGesture g) { return boundAction(g, settings) == DeviceAction::approve; });
    // A bound gesture replaces the chord here; the two are not shown together.
    const std::optional<QString> alternative = gesture ? std::optional<QString>(gestureLabel(*gesture)) : chord;
    if (alternative) {
        if (!out.isEmpty())
            out.append(Segment::word(kOr));
        out.append(Segment::key(*alternative));
    }
    // The word for allowing needs a key in front of it. When idle, with chord "Ctrl+K" and no
    // gesture, the row reads ⏎ 或 Ctrl+K 允许, then esc 拒绝. When not idle, with neither chord nor
    // gesture, just esc 拒绝 remains.
    if (!out.isEmpty())
        out << Segment::word(QStringLiteral("允许")) << Segment::sep();
    if (task.pendingApproval() && task.pendingApproval()->allowAlways && returnKeyIdle())
        out << Segment::key(QStringLiteral("Shift+⏎")) << Segment::word(QStringLiteral("本次都允许")) << Segment::sep();
    out << Segment::key(QStringLiteral("esc")) << Segment::word(QStringLiteral("拒绝"));
    return out;
}

// The checks run in a fixed order, approval, question, input, so a task with several pending
// requests shows keys for the first of them.
QList<Segment> hintSegments(const AgentTask &task, const AgentTaskBoard &manager, const Settings &settings,
                            const KeyboardMapping &keys, const ReturnKeyIdle &returnKeyIdle)
{
    const std::optional<QString> chord = commandChordText(settings, keys);
    if (!task.status().isRunning())
        return {};
    if (task.pendingApproval())
        return approveKeyHint(task, chord, settings, returnKeyIdle);
    if (task.pendingQuestion()) {
        if (manager.answeringByVoice())
            return {Segment::word(QStringLiteral("说完再点一下结束"))};
        if (std::optional<QList<Segment>> speak = commandKeyHint(settings, keys))
            return *speak << Segment::word(QStringLiteral("直接说出回答"));
        // Without a chord or gesture there is no key to name, so the line asks the user to bind
        // one.
        return {Segment::word(QStringLiteral("给命令模式绑个快捷键或设备键, 就能开口回答"))};
    }
    if (task.pendingInput()) {
        return {Segment::key(QStringLiteral("⏎")), Segment::word(QStringLiteral("用剪贴板")), Segment::sep(),
                Segment::key(QStringLiteral("esc")), Segment::word(QStringLiteral("跳过"))};
    }
    return {};
}

/*
 * Carries out the agent's text input: pasting text, clearing the focused field and pressing a key
 * combination. Combinations are parsed, turned into key strokes and sent one by one through the
 * synthesizer. Clearing a field and pressing a risky combination first go through the registry's
 * confirmation, and a refusal returns before any key is sent. Each outcome comes back as a result
 * with a text.
 */
#include "agent/tools/TextInputTools.h"

#include "agent/tools/AgentTools.h"

#include "delivery/KeyCodeTable.h"
#include "support/Clock.h"
#include "support/Text.h"

#include <QJsonValue>

namespace {

using Modifier = KeySynthesizer::Modifier;
using KeyStroke = KeySynthesizer::KeyStroke;

// Mac virtual key codes. Zero is the A key here, not a sign that no key is set.
constexpr quint16 kKeyA = 0;
constexpr quint16 kKeyDelete = 51;

const QString kCancelled = QStringLiteral("已取消执行");
const QString kUnparsable = QStringLiteral("无法解析快捷键: ");
const QString kClearTitle = QStringLiteral("清空当前输入框？");
const QString kHotkeyTitle = QStringLiteral("按下危险快捷键？");

QString clearDetail(const QString &label)
{
    return QStringLiteral("将全选并删除当前焦点输入框 (") + label + QStringLiteral(") 的全部内容。");
}
QString hotkeyDetail(const QString &combo)
{
    return QStringLiteral("将向前台应用发送快捷键: ") + combo;
}

// Command and Control both become Ctrl on Linux: they count as one modifier here.
KeySynthesizer::Modifiers asSent(KeySynthesizer::Modifiers modifiers)
{
    // Control with Option becomes Command with Option; Command with Control becomes Command alone.
    // The result serves comparison only, and the stroke that is sent keeps its own modifiers.
    if (modifiers.testFlag(Modifier::control)) {
        modifiers &= ~KeySynthesizer::Modifiers(Modifier::control);
        modifiers |= Modifier::command;
    }
    return modifiers;
}

} // namespace

TextInputTools::TextInputTools(Paste paste, KeySynthesizer &keys, MacToolRegistry &registry, Clock &clock,
                               CheckClearable checkClearable)
    : m_paste(std::move(paste))
    , m_keys(keys)
    , m_registry(registry)
    , m_clock(clock)
    , m_checkClearable(std::move(checkClearable))
{}

// An explicit key code wins over the character. The lookup result is narrowed to 16 bits only
// after the notAKey marker has been ruled out.
KeyStroke TextInputTools::strokeFor(const KeyCombo &combo)
{
    KeyStroke stroke;
    if (combo.keyCode) {
        stroke.macKeyCode = *combo.keyCode;
    } else {
        const quint32 code = KeyCodeTable::lookup(combo.character);
        // A character without a key of its own ("é", "ß") is typed by what it is.
        if (code == KeyCodeTable::notAKey)
            stroke.character = combo.character;
        else
            stroke.macKeyCode = quint16(code);
    }
    for (const KeyCombo::Modifier m : combo.modifiers) {
        switch (m) {
        case KeyCombo::Modifier::command:
            stroke.modifiers |= Modifier::command;
            break;
        case KeyCombo::Modifier::shift:
            stroke.modifiers |= Modifier::shift;
            break;
        case KeyCombo::Modifier::option:
            stroke.modifiers |= Modifier::option;
            break;
        case KeyCombo::Modifier::control:
            stroke.modifiers |= Modifier::control;
            break;
        }
    }
    return stroke;
}

// Both sides are compared in the form asSent gives them, so a risky combination is caught whether
// it is written with Command or with Control: command+option+delete matches the
// control+option+delete entry below. The list is built on the first call, and an entry that does
// not parse is left out.
bool TextInputTools::isRiskyStroke(const KeyStroke &stroke)
{
    static const QList<KeyStroke> risky = [] {
        QStringList texts = MacToolRegistry::riskyHotkeys().values();
        // Ctrl+Alt+Backspace and Ctrl+Alt+Delete can end the X session or restart the machine.
        texts << QStringLiteral("control+option+delete") << QStringLiteral("control+option+forwarddelete");
        QList<KeyStroke> strokes;
        for (const QString &text : texts)
            if (const auto combo = parseCombo(text)) {
                const KeyStroke s = strokeFor(*combo);
                strokes.append({s.macKeyCode, asSent(s.modifiers), s.character});
            }
        return strokes;
    }();
    return risky.contains(KeyStroke{stroke.macKeyCode, asSent(stroke.modifiers), stroke.character});
}

// Pauses between strokes, but not before the first or after the last. A failed send stops the
// sequence, and the strokes already sent are not undone.
QCoro::Task<TextInputTools::ToolResult> TextInputTools::sendStrokes(QList<KeyStroke> strokes)
{
    for (qsizetype i = 0; i < strokes.size(); ++i) {
        if (i > 0)
            co_await m_clock.sleep(strokeGap);
        if (!m_keys.send({strokes[i]}))
            co_return ToolResult{false, QStringLiteral("执行失败: 当前会话无法合成按键")};
    }
    // What the script runner answers for a script without output.
    co_return ToolResult{true, QStringLiteral("已执行")};
}

QCoro::Task<TextInputTools::ToolResult> TextInputTools::typeText(QJsonObject args, const AgentToolContext &)
{
    const QJsonValue value = args.value(QStringLiteral("text"));
    // Not trimmed: a single space is typed.
    if (!value.isString() || value.toString().isEmpty())
        co_return ToolResult{false, QStringLiteral("缺少 text 参数")};
    const QString text = value.toString();
    co_await m_paste(text);
    // The result is held back for this pause, so a caller that awaits it does not act right on top
    // of the paste.
    co_await m_clock.sleep(pasteSettle);
    co_return ToolResult{true, QStringLiteral("已输入 ") + QString::number(Text::graphemeCount(text)) +
                                   QStringLiteral(" 个字符 (经剪贴板粘贴)")};
}

// The check comes first because its text has two uses: the failure message when the field cannot
// be cleared, and the label shown in the confirmation when it can. The context is used after a
// suspension, so the caller must keep it alive until the task ends.
QCoro::Task<TextInputTools::ToolResult> TextInputTools::deleteText(QJsonObject, const AgentToolContext &ctx)
{
    ClearCheck check;
    if (m_checkClearable)
        check = co_await m_checkClearable();
    if (!check.ok)
        co_return ToolResult{false, check.text};
    const bool go = co_await m_registry.confirmIfDangerous(kClearTitle, clearDetail(check.text), ctx);
    // The third value is set only for a refused confirmation, which sets it apart from a failure.
    if (!go)
        co_return ToolResult{false, kCancelled, true};
    // Named, not braced inside co_await: GCC 12 cannot build an initializer list there.
    QList<KeyStroke> selectAllThenDelete;
    // The order matters: delete removes the whole content only because everything is selected by
    // then.
    selectAllThenDelete.append(KeyStroke{kKeyA, Modifier::command});
    selectAllThenDelete.append(KeyStroke{kKeyDelete, {}});
    co_return co_await sendStrokes(selectAllThenDelete);
}

QCoro::Task<TextInputTools::ToolResult> TextInputTools::hotkey(QJsonObject args, const AgentToolContext &ctx)
{
    const QJsonValue value = args.value(QStringLiteral("combo"));
    // Nothing for an absent argument.
    const QString text = value.isUndefined() ? QString() : AgentTools::plainText(value);
    // Only a string is parsed. A value of another kind is turned into text just to be quoted in
    // the failure message.
    const auto combo = value.isString() ? parseCombo(text) : std::nullopt;
    if (!combo)
        co_return ToolResult{false, kUnparsable + text};
    const KeyStroke stroke = strokeFor(*combo);
    // The stroke judged here is the very one sent below. Other combinations go out without a
    // question.
    if (isRiskyStroke(stroke)) {
        const bool go = co_await m_registry.confirmIfDangerous(kHotkeyTitle, hotkeyDetail(text), ctx);
        if (!go)
            co_return ToolResult{false, kCancelled, true};
    }
    const QList<KeyStroke> strokes{stroke};
    co_return co_await sendStrokes(strokes);
}

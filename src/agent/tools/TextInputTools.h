#pragma once

#include "agent/tools/KeyCombo.h"
#include "agent/tools/MacToolRegistry.h"
#include "platform/KeySynthesizer.h"

#include <QJsonObject>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class Clock;

// The tools that act on whatever the user is typing into: text typed at the caret (pasted through the clipboard),
// the focused field emptied, one keyboard shortcut pressed in the front application. Main thread.
class TextInputTools {
public:
    using ToolResult = MacToolRegistry::ToolResult;

    // Whether the focus is a writable text element: ok with its label, else not ok with the refusal sentence.
    struct ClearCheck {
        bool ok = false;
        QString text;
    };
    using CheckClearable = std::function<QCoro::Task<ClearCheck>()>;
    // Pastes the text through the clipboard; returns once the keys are sent.
    using Paste = std::function<QCoro::Task<void>(const QString &text)>;

    // Strokes of one action are this far apart; a paste gets this long before the answer.
    static constexpr std::chrono::milliseconds strokeGap{40};
    static constexpr std::chrono::milliseconds pasteSettle{250};

    TextInputTools(Paste paste, KeySynthesizer &keys, MacToolRegistry &registry, Clock &clock,
                   CheckClearable checkClearable);

    QCoro::Task<ToolResult> typeText(QJsonObject args, const AgentToolContext &ctx);
    QCoro::Task<ToolResult> deleteText(QJsonObject args, const AgentToolContext &ctx);
    QCoro::Task<ToolResult> hotkey(QJsonObject args, const AgentToolContext &ctx);

    // The keystroke a combination sends.
    static KeySynthesizer::KeyStroke strokeFor(const KeyCombo &combo);
    // Whether the keystroke that will be sent quits an application, deletes files or ends the session. Compared as
    // sent, so repeated or unknown modifier names cannot slip a risky shortcut past the question.
    static bool isRiskyStroke(const KeySynthesizer::KeyStroke &stroke);

private:
    QCoro::Task<ToolResult> sendStrokes(QList<KeySynthesizer::KeyStroke> strokes);

    Paste m_paste;
    KeySynthesizer &m_keys;
    MacToolRegistry &m_registry;
    Clock &m_clock;
    CheckClearable m_checkClearable;
};

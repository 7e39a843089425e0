#include "delivery/InjectionUndo.h"

#include "input/CodingTargets.h"
#include "platform/ApplicationAliases.h"
#include "platform/FrontmostApplication.h"
#include "platform/KeySynthesizer.h"
#include "support/Clock.h"
#include "support/Text.h"

namespace {

constexpr quint16 kKeyBackspace = 51;

} // namespace

InjectionUndo::InjectionUndo(KeySynthesizer &keys, FrontmostApplication &frontmost, Clock &clock)
    : m_keys(keys)
    , m_frontmost(frontmost)
    , m_clock(clock)
{
}

void InjectionUndo::recordPaste(const QString &text, qint32 pid) { m_lastRecord = Record{text, pid, m_clock.now()}; }

InjectionUndo::Outcome InjectionUndo::undo()
{
    if (!m_lastRecord)
        return Outcome::nothingToUndo;
    if (m_lastRecord->at.msecsTo(m_clock.now()) > maxAgeMs) {
        m_lastRecord.reset();
        return Outcome::nothingToUndo;
    }
    if (!m_keys.isAvailable())
        return Outcome::noAccessibility;

    const auto front = m_frontmost.frontmost();
    // A window that names no process can never be the one that received the text.
    if (!front || front->pid <= 0 || front->pid != m_lastRecord->pid)
        return Outcome::otherApp;

    QList<KeySynthesizer::KeyStroke> strokes;
    if (CodingToolTables::isTerminal(front->bundleID)) {
        // A carriage return followed by a line feed is one character and not a line break.
        const QStringList characters = Text::graphemes(m_lastRecord->text);
        const auto lineBreaks = std::count_if(characters.begin(), characters.end(), [](const QString &c) {
            return c == QLatin1String("\n") || c == QLatin1String("\r");
        });
        if (characters.size() > maxTerminalCharacters || lineBreaks > maxTerminalLineBreaks)
            return Outcome::refusedInTerminal;
        // The terminal's line discipline and readline erase one code point per Backspace, not one character: an
        // accented letter written with a combining mark or an emoji sequence needs one Backspace for each part.
        const auto codePoints = m_lastRecord->text.toUcs4().size();
        for (qsizetype i = 0; i < codePoints; ++i)
            strokes.append(KeySynthesizer::KeyStroke{kKeyBackspace, {}});
    } else {
        strokes.append(ApplicationAliases::undoStrokeFor(front));
    }
    // Keys that could not be sent undid nothing: the record stays for another try.
    if (!m_keys.send(strokes))
        return Outcome::noAccessibility;
    m_lastRecord.reset();
    return Outcome::undone;
}

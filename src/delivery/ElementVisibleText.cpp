#include "delivery/ElementVisibleText.h"

#include "delivery/ScreenRects.h"
#include "support/Text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace FocusContext {

namespace {

// The integer value of a number attribute.
std::optional<qint64> integerValue(const AxValue &value)
{
    if (const auto *n = std::get_if<qint64>(&value))
        return *n;
    if (const auto *d = std::get_if<double>(&value); d && std::isfinite(*d) && std::abs(*d) < 9.0e18)
        return qint64(*d);
    return std::nullopt;
}

bool rangeInside(const AxRange &r, qint64 length)
{
    return r.location >= 0 && r.length >= 1 && r.length <= length && r.location <= length - r.length;
}

QString substring(const QString &text, qint64 location, qint64 length)
{
    return text.mid(qsizetype(location), qsizetype(length));
}

// The start of the character holding index: bisection never splits a composed character.
qint64 splitPoint(PieceSearch &search, const QString &text, qint64 index)
{
    if (search.characterStarts.isEmpty())
        search.characterStarts = Text::graphemeStarts(text);
    const auto after = std::upper_bound(search.characterStarts.cbegin(), search.characterStarts.cend(), index);
    return after == search.characterStarts.cbegin() ? 0 : *(after - 1);
}

// Bisects the whole raw text, whose first unit lies at base in the element's text.
std::optional<QString> bisect(ScreenReadState &state, const AxElement &element, const QString &raw, qint64 base,
                              const QList<QRectF> &clips)
{
    const qint64 length = raw.size();
    if (length < 1 || !beforeDeadline(state))
        return std::nullopt;
    PieceSearch search;
    search.probes = 1;
    const std::optional<QRectF> whole = boundsForRange(state, element, {0, length}, base);
    if (!whole || !ScreenRects::usable(*whole) || clips.isEmpty() || !ScreenRects::anyIntersects(clips, *whole))
        return std::nullopt;
    if (ScreenRects::anyContains(clips, *whole)) {
        search.pieces.append({0, Text::lastGraphemes(raw, visibleTextBudget)});
    } else {
        if (length == 1)
            return std::nullopt;
        const qint64 m = splitPoint(search, raw, length / 2);
        if (m < 1)
            return std::nullopt;
        const auto shouldContinue = [&state] { return beforeDeadline(state); };
        const BoundsProbe boundsFor = [&](qint64 location, qint64 span) {
            return boundsForRange(state, element, {location, span}, base);
        };
        collectVisiblePieces(m, length - m, 1, search, shouldContinue, boundsFor, clips, raw);
        collectVisiblePieces(0, m, 1, search, shouldContinue, boundsFor, clips, raw);
    }
    if (search.pieces.isEmpty())
        return std::nullopt;
    std::sort(search.pieces.begin(), search.pieces.end(),
              [](const TextPiece &a, const TextPiece &b) { return a.location < b.location; });
    QString joined;
    for (const TextPiece &piece : search.pieces)
        joined += piece.text;
    return joined;
}

} // namespace

const QStringList &descriptionRoles()
{
    static const QStringList roles{QStringLiteral("AXStaticText"), QStringLiteral("AXHeading"),
                                   QStringLiteral("AXLink")};
    return roles;
}

const QStringList &editableTextRoles()
{
    static const QStringList roles{QStringLiteral("AXTextArea"), QStringLiteral("AXTextField"),
                                   QStringLiteral("AXGroup")};
    return roles;
}

std::optional<AxRange> textReadRange(std::optional<qint64> count, std::optional<AxRange> visible)
{
    const bool usable = visible && visible->location >= 0 && visible->length >= 1 &&
                        visible->length <= std::numeric_limits<qint64>::max() - visible->location;
    if (usable && (!count || visible->location + visible->length <= *count))
        return AxRange{visible->location, std::min(visible->length, maxRangeLength)};
    if (count && *count >= 1 && *count <= maxRangeLength)
        return AxRange{0, *count};
    return std::nullopt;
}

std::optional<QString> stringForRange(ScreenReadState &state, const AxElement &element, const AxRange &range)
{
    if (range.location < 0 || range.length < 1 || range.length > maxRangeLength)
        return std::nullopt;
    for (const QString &name : {AxAttribute::stringForRange, AxAttribute::attributedStringForRange}) {
        if (!beforeDeadline(state))
            return std::nullopt;
        const AxReply reply = state.ax.parameterizedAttribute(element, name, range, boundedReadTimeout);
        if (reply.ok()) {
            const std::optional<QString> text = stringValue(reply.value);
            if (text && !text->isEmpty() && text->size() <= range.length)
                return text;
        }
        countSkip(state, QStringLiteral("rangeError.") + QString::number(reply.error));
    }
    return std::nullopt;
}

std::optional<QRectF> boundsForRange(ScreenReadState &state, const AxElement &element, const AxRange &range,
                                     qint64 base)
{
    if (!beforeDeadline(state))
        return std::nullopt;
    const AxReply reply = state.ax.parameterizedAttribute(
        element, AxAttribute::boundsForRange, AxRange{range.location + base, range.length}, boundedReadTimeout);
    if (const QRectF *bounds = reply.as<QRectF>())
        return *bounds;
    countSkip(state, QStringLiteral("boundsError.") + QString::number(reply.error));
    return std::nullopt;
}

void collectVisiblePieces(qint64 location, qint64 length, int depth, PieceSearch &search,
                          const std::function<bool()> &shouldContinue, const BoundsProbe &boundsFor,
                          const QList<QRectF> &clips, const QString &text)
{
    if (length < 1 || depth > bisectionDepthLimit || search.probes >= maxBoundsProbes || search.budget < 1 ||
        !shouldContinue())
        return;
    ++search.probes;
    const std::optional<QRectF> bounds = boundsFor(location, length);
    if (!bounds || !ScreenRects::usable(*bounds) || !ScreenRects::anyIntersects(clips, *bounds))
        return;
    if (ScreenRects::anyContains(clips, *bounds)) {
        const QString kept = Text::lastGraphemes(substring(text, location, length), search.budget);
        search.pieces.append({location, kept});
        search.budget -= Text::graphemeCount(kept);
        return;
    }
    if (length <= 1)
        return;
    const qint64 m = splitPoint(search, text, location + length / 2);
    if (m <= location)
        return;
    collectVisiblePieces(m, location + length - m, depth + 1, search, shouldContinue, boundsFor, clips, text);
    collectVisiblePieces(location, m - location, depth + 1, search, shouldContinue, boundsFor, clips, text);
}

std::optional<QString> visibleText(ScreenReadState &state, const AxElement &element, const QString &role,
                                   const std::optional<QRectF> &frame, bool isFocused, const QList<QRectF> &clips)
{
    ++state.textNodeCount;
    const std::optional<AxRange> visible = visibleCharacterRange(state, element);
    if (visible && visible->length == 0)
        countSkip(state, QStringLiteral("emptyVisibleRange"));

    std::optional<QString> raw = copyString(state, element, AxAttribute::value);
    qint64 base = 0;
    std::optional<AxRange> shown = visible;
    if (!raw || raw->isEmpty()) {
        const std::optional<AxValue> countValue = copyAttribute(state, element, AxAttribute::numberOfCharacters);
        const std::optional<qint64> count = countValue ? integerValue(*countValue) : std::nullopt;
        if (const std::optional<AxRange> r = textReadRange(count, visible)) {
            const std::optional<QString> t = stringForRange(state, element, *r);
            if (t && !t->isEmpty()) {
                raw = t;
                base = r->location;
                countSkip(state, QStringLiteral("rangeTextRead"));
                const bool allVisible = visible && visible->length >= 1 && r->location >= visible->location &&
                                        visible->location + visible->length >= r->location + r->length;
                shown = allVisible ? std::optional<AxRange>(AxRange{0, t->size()}) : std::nullopt;
            }
        }
        if (!raw || raw->isEmpty()) {
            if (role != QLatin1String("AXGroup"))
                raw = copyString(state, element, AxAttribute::title);
            if ((!raw || raw->isEmpty()) && descriptionRoles().contains(role))
                raw = copyString(state, element, AxAttribute::description);
        }
    }
    if (!raw || raw->isEmpty()) {
        ++state.emptyTextCount;
        countSkip(state, QStringLiteral("noText.") + role);
        return std::nullopt;
    }
    state.skipReasons[QStringLiteral("rawChars")] += int(Text::graphemeCount(*raw));

    std::optional<QString> text;
    if (shown && rangeInside(*shown, raw->size()))
        text = substring(*raw, shown->location, shown->length);
    else if (!editableTextRoles().contains(role) && frame && ScreenRects::anyContains(clips, *frame))
        text = raw;
    else
        text = bisect(state, element, *raw, base, clips);

    if (isFocused && text && state.fieldText && Text::trimmed(*text) == Text::trimmed(*state.fieldText)) {
        countSkip(state, QStringLiteral("duplicateField"));
        return std::nullopt;
    }
    const int characters = text ? int(Text::graphemeCount(*text)) : 0;
    state.readableCharCount += characters;
    if (characters > 0)
        return text;
    ++state.emptyTextCount;
    countSkip(state, QStringLiteral("visibilityRejected.") + role);
    return std::nullopt;
}

} // namespace FocusContext

#include "support/Text.h"

#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

namespace {

icu::UnicodeString toIcu(const QString &text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
}

QString fromIcu(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

QString folded(const QString &text)
{
    icu::UnicodeString s = toIcu(text);
    s.foldCase(U_FOLD_CASE_DEFAULT);
    return fromIcu(s);
}

// A code point that is a user-perceived character of its own whatever stands before or after it, taking one UTF-16
// unit: printable ASCII and Latin-1, the line feed and tab (controls, without a carriage return to join them), general
// punctuation, the CJK symbols and punctuation without their combining tone marks, the CJK ideographs and the
// full-width forms of ASCII. None of them extends, joins or prepends.
bool standsAlone(char16_t c)
{
    return (c >= 0x20 && c <= 0x7E) || c == u'\n' || c == u'\t' || (c >= 0xA0 && c <= 0xFF) ||
           (c >= 0x2010 && c <= 0x2027) || (c >= 0x3000 && c <= 0x3029) || (c >= 0x3030 && c <= 0x303F) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xFF01 && c <= 0xFF5E);
}

// The count of the leading units that stand alone: each of them is one character.
qsizetype standingAloneFrom(const QString &text, qsizetype limit)
{
    const char16_t *units = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype end = std::min(limit, text.size());
    qsizetype at = 0;
    while (at < end && standsAlone(units[at]))
        ++at;
    return at;
}

} // namespace

namespace Text {

QStringList graphemes(const QString &text)
{
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        if (end > start)
            out.append(text.mid(start, end - start));
        start = end;
    }
    return out;
}

qsizetype graphemeCount(const QString &text)
{
    if (text.isEmpty())
        return 0;
    // Dictated text is mostly such units: counted in one pass, where the boundary finder costs a hundred times as
    // much on a long text.
    if (standingAloneFrom(text, text.size()) == text.size())
        return text.size();
    qsizetype count = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype last = 0;
    while (finder.toNextBoundary() != -1) {
        if (finder.position() > last)
            ++count;
        last = finder.position();
    }
    return count;
}

QString firstGraphemes(const QString &text, qsizetype n)
{
    if (n < 1)
        return {};
    // The finder reads the whole text before its first boundary: a long text's head is taken without it when its
    // first n characters, and the one after them, stand alone.
    if (standingAloneFrom(text, n + 1) >= std::min(n + 1, text.size()))
        return text.left(n);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    while (n-- > 0 && end < text.size()) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            break;
        end = next;
    }
    return text.left(end);
}

QString lastGraphemes(const QString &text, qsizetype n)
{
    if (n < 1)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    qsizetype start = text.size();
    while (n-- > 0 && start > 0) {
        const qsizetype previous = finder.toPreviousBoundary();
        if (previous < 0)
            break;
        start = previous;
    }
    return text.mid(start);
}

QList<qsizetype> graphemeStarts(const QString &text)
{
    QList<qsizetype> starts;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = 0; at >= 0 && at < text.size(); at = finder.toNextBoundary())
        starts.append(at);
    return starts;
}

QString nfc(const QString &text) { return text.normalized(QString::NormalizationForm_C); }

bool nfcEquals(const QString &a, const QString &b) { return a == b || nfc(a) == nfc(b); }

QString trimmed(const QString &text) { return text.trimmed(); }

std::optional<QString> strictUtf8(const QByteArray &bytes)
{
    // Stateless: a sequence cut off at the end is an error, not a pending state.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool isLineBreak(char32_t c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

QString trimmedSpaces(const QString &text)
{
    // Every space character lies in the Basic Multilingual Plane, so UTF-16 units can be tested one by one.
    const auto isSpace = [](QChar c) { return u_isUWhiteSpace(c.unicode()) && !isLineBreak(c.unicode()); };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isSpace(text.at(start)))
        ++start;
    while (end > start && isSpace(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

QStringList nonEmptyLines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isLineBreak(text.at(i).unicode()))
            continue;
        if (i > start)
            lines.append(text.mid(start, i - start));
        start = i + 1;
    }
    return lines;
}

QString lowercased(const QString &text)
{
    icu::UnicodeString s = toIcu(text);
    s.toLower(icu::Locale::getRoot());
    return fromIcu(s);
}

bool caseInsensitiveEquals(const QString &a, const QString &b) { return a == b || folded(a) == folded(b); }

bool caseInsensitiveContains(const QString &haystack, const QString &needle)
{
    return folded(haystack).contains(folded(needle));
}

bool localizedCaseInsensitiveContains(const QString &haystack, const QString &needle)
{
    const auto fold = [](const QString &text) {
        icu::UnicodeString s = toIcu(text);
        s.toLower(icu::Locale::getDefault());
        s.foldCase();
        return fromIcu(s);
    };
    return fold(haystack).contains(fold(needle));
}

} // namespace Text

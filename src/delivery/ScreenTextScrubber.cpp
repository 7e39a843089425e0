/*
 * Reduces raw screen text to distinct lines that carry some meaning. clean splits the text,
 * replaces unwanted runs in each line with a space, collapses whitespace, drops lines without
 * letters or numbers, then cuts and de-duplicates what is left. The order matters, because each
 * step judges what the one before it produced. Nothing is kept between calls but the compiled
 * patterns.
 */
#include "delivery/ScreenTextScrubber.h"

#include "support/Text.h"

#include <QRegularExpression>
#include <QStringList>

#include <unicode/uchar.h>

namespace ScreenTextScrubber {

namespace {

// Compiled once; a pattern that does not compile is left out.
const QList<QRegularExpression> &patterns()
{
    static const QList<QRegularExpression> compiled = [] {
        QList<QRegularExpression> list;
        for (const char *pattern : {R"(https?://[^\s]+)", R"([\w.+-]+@[\w.-]+\.[A-Za-z]{2,})",
                                    R"([\x{2500}-\x{25FF}]+)", R"([-=_*~#]{4,})"}) {
            QRegularExpression re(QString::fromLatin1(pattern), QRegularExpression::UseUnicodePropertiesOption);
            if (re.isValid())
                list.append(re);
        }
        return list;
    }();
    return compiled;
}

// Lines split at LF, CR and U+2028; a CR LF pair stays inside its line.
QStringList splitLines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // The pair is left for collapseWhitespace, which turns it into one space: "a\r\nb" comes
        // out of clean as the single line "a b".
        const bool crBeforeLf = c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n');
        const bool lfAfterCr = c == QLatin1Char('\n') && i > 0 && text[i - 1] == QLatin1Char('\r');
        if ((c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0x2028)) && !crBeforeLf && !lfAfterCr) {
            lines.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    lines.append(text.mid(start));
    return lines;
}

QString collapseWhitespace(const QString &line)
{
    QStringList pieces;
    QString current;
    for (const QChar c : line) {
        if (c.isSpace()) {
            if (!current.isEmpty())
                pieces.append(std::exchange(current, QString()));
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty())
        pieces.append(current);
    return pieces.join(QLatin1Char(' '));
}

} // namespace

bool hasLetterOrNumber(const QString &line)
{
    // Whole code points are tested, since a letter outside the basic plane takes two QChars.
    for (const char32_t c : line.toUcs4())
        if (u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC) ||
            u_getIntPropertyValue(UChar32(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE)
            return true;
    return false;
}

QString window(const QString &text, qsizetype limit)
{
    return Text::trimmed(Text::firstGraphemes(text, limit));
}

std::optional<QString> clean(const std::optional<QString> &text, qsizetype limit, qsizetype lineLimit)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    QStringList kept;
    for (QString line : splitLines(*text)) {
        // A space, not an empty string, keeps the neighbours apart: "Total----5" becomes "Total
        // 5".
        for (const QRegularExpression &re : patterns())
            line.replace(re, QStringLiteral(" "));
        line = collapseWhitespace(line);
        if (!hasLetterOrNumber(line))
            continue;
        // Cutting comes before the duplicate check, so two long lines that agree in their first
        // lineLimit characters count as one.
        if (Text::graphemeCount(line) > lineLimit)
            line = Text::firstGraphemes(line, lineLimit);
        if (!kept.contains(line))
            kept.append(line);
    }
    if (kept.isEmpty())
        return std::nullopt;
    const QString joined = kept.join(QLatin1Char('\n'));
    // The joining line breaks count too: with limit 4, "abc" and "def" join to seven characters,
    // are cut to "abc" plus a break, and window trims that to "abc".
    if (Text::graphemeCount(joined) > limit)
        return window(joined, limit);
    return joined;
}

} // namespace ScreenTextScrubber

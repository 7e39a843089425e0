/*
 * Maps key names and decimal digits to key codes. Names go through one hash, built on the first
 * lookup and shared by later ones; numbers bypass it and index the digit array, which also fills
 * the hash's digit entries, so both routes agree.
 */
#include "delivery/KeyCodeTable.h"

#include "support/Text.h"

#include <QHash>

namespace {

// Indexed by digit value. The codes are not in numeric order (5 is 23, 6 is 22), so they can't be
// computed from the digit.
constexpr quint16 kDigitCodes[10] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};

QHash<QString, quint16> buildTable()
{
    QHash<QString, quint16> table;
    const auto add = [&table](std::initializer_list<const char *> names, quint16 code) {
        for (const char *name : names)
            table.insert(QString::fromLatin1(name), code);
    };
    add({"left"}, 123);
    add({"right"}, 124);
    add({"down"}, 125);
    add({"up"}, 126);
    add({"home"}, 115);
    add({"end"}, 119);
    add({"pageup", "page_up", "page up", "pgup"}, 116);
    add({"pagedown", "page_down", "page down", "pgdn", "pgdown"}, 121);
    add({"return", "enter"}, 36);
    add({"tab"}, 48);
    add({"space"}, 49);
    // Both names mean erasing backwards; erasing forwards has its own names below.
    add({"delete", "backspace"}, 51);
    add({"forwarddelete", "forward_delete", "fn_delete"}, 117);
    add({"escape", "esc"}, 53);

    // Index 0 is f1, so f19 takes the last entry, 80.
    const quint16 functionCodes[19] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109,
                                       103, 111, 105, 107, 113, 106, 64, 79, 80};
    for (int i = 0; i < 19; ++i)
        table.insert(QStringLiteral("f%1").arg(i + 1), functionCodes[i]);

    // In alphabetical order. The letter a has code 0, so zero can't serve as a "no key" result.
    const quint16 letterCodes[26] = {0,  11, 8,  2,  14, 3,  5,  4, 34, 38, 40, 37, 46,
                                     45, 31, 35, 12, 15, 1,  17, 32, 9, 13, 7,  16, 6};
    for (int i = 0; i < 26; ++i)
        table.insert(QString(QChar(u'a' + i)), letterCodes[i]);
    for (int i = 0; i < 10; ++i)
        table.insert(QString(QChar(u'0' + i)), kDigitCodes[i]);

    add({"minus"}, 27);
    add({"equal"}, 24);
    add({"comma"}, 43);
    add({"period"}, 47);
    add({"slash"}, 44);
    add({"semicolon"}, 41);
    add({"quote"}, 39);
    add({"backslash"}, 42);
    add({"grave"}, 50);
    add({"leftbracket"}, 33);
    add({"rightbracket"}, 30);
    return table;
}

const QHash<QString, quint16> &keyCodeTable()
{
    // Built once, thread-safely, then only read.
    static const QHash<QString, quint16> instance = buildTable();
    return instance;
}

} // namespace

namespace KeyCodeTable {

quint32 lookup(const QString &name)
{
    // Table names are all lower case, so "PageUp" finds 116, while " tab" with its space finds
    // nothing.
    const auto it = keyCodeTable().constFind(Text::lowercased(name));
    return it == keyCodeTable().constEnd() ? notAKey : *it;
}

std::optional<QList<quint16>> digitCodes(qint64 number)
{
    // A minus sign would index outside the digit array below.
    if (number < 0)
        return std::nullopt;
    QList<quint16> codes;
    // 407 gives 21, 29, 26; zero still gives one code, 29.
    for (const QChar digit : QString::number(number))
        codes.append(kDigitCodes[digit.unicode() - u'0']);
    return codes;
}

} // namespace KeyCodeTable

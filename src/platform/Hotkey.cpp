/*
 * Ties each modifier key to its stored name, flag bit, label and display rank through one constant
 * table. Lookups by key index the table directly, while lookups by name or flag scan it from the
 * top. The set's conversions run the same scan, so table order also fixes the order in which keys
 * are collected.
 */
#include "platform/Hotkey.h"

#include <algorithm>

namespace {

struct Info {
    Hotkey key;
    const char *raw;
    quint32 flag;
    const char *label;
    int rank;
};

// Rows must follow the order of the Hotkey enumerators, because hotkeyInfo() uses the enumerator's
// value as the index.
const Info kInfo[] = {
    {Hotkey::fn, "fn", 0x800000, "Fn", 0},
    {Hotkey::rightCommand, "rightCommand", 0x10, "右 Super", 4},
    {Hotkey::rightOption, "rightOption", 0x40, "右 Alt", 2},
    {Hotkey::rightControl, "rightControl", 0x2000, "右 Ctrl", 1},
    {Hotkey::rightShift, "rightShift", 0x4, "右 Shift", 3},
    {Hotkey::leftCommand, "leftCommand", 0x8, "左 Super", 4},
    {Hotkey::leftOption, "leftOption", 0x20, "左 Alt", 2},
    {Hotkey::leftControl, "leftControl", 0x1, "左 Ctrl", 1},
    {Hotkey::leftShift, "leftShift", 0x2, "左 Shift", 3},
};

const Info &hotkeyInfo(Hotkey key)
{
    return kInfo[int(key)];
}

} // namespace

QString toString(Hotkey key)
{
    return QString::fromLatin1(hotkeyInfo(key).raw);
}

std::optional<Hotkey> hotkeyFromString(const QString &text)
{
    for (const auto &i : kInfo)
        if (text == QLatin1String(i.raw))
            return i.key;
    return std::nullopt;
}

namespace HotkeyInfo {

const QList<Hotkey> &allCases()
{
    static const QList<Hotkey> cases = [] {
        QList<Hotkey> list;
        for (const auto &i : kInfo)
            list.append(i.key);
        return list;
    }();
    return cases;
}

quint32 flagMask(Hotkey key)
{
    return hotkeyInfo(key).flag;
}
QString displayLabel(Hotkey key)
{
    return QString::fromUtf8(hotkeyInfo(key).label);
}
int displayRank(Hotkey key)
{
    return hotkeyInfo(key).rank;
}

} // namespace HotkeyInfo

HotkeySet HotkeySet::fromFlags(quint64 flags)
{
    HotkeySet set;
    // Flags 0x9 contain 0x1 and 0x8, giving leftControl and leftCommand.
    for (const auto &i : kInfo)
        if (flags & i.flag)
            set.insert(i.key);
    return set;
}

QList<Hotkey> HotkeySet::inRankOrder() const
{
    QList<Hotkey> keys;
    for (const auto &i : kInfo)
        if (contains(i.key))
            keys.append(i.key);
    // Stability keeps right before left within a rank: leftShift, leftControl and rightControl
    // come out as rightControl, leftControl, leftShift.
    std::stable_sort(keys.begin(), keys.end(),
                     [](Hotkey a, Hotkey b) { return HotkeyInfo::displayRank(a) < HotkeyInfo::displayRank(b); });
    return keys;
}

#pragma once

#include <QList>
#include <QString>

#include <optional>

// One of the nine left/right modifier keys a chord may use, in declaration order (also the order of the flag
// scan). On PC keyboards Command is Super, Option is Alt (right Option is right Alt or AltGr); fn cannot be observed.
enum class Hotkey {
    fn,
    rightCommand,
    rightOption,
    rightControl,
    rightShift,
    leftCommand,
    leftOption,
    leftControl,
    leftShift
};

QString toString(Hotkey key);
std::optional<Hotkey> hotkeyFromString(const QString &text);

namespace HotkeyInfo {
// Every case in declaration order.
const QList<Hotkey> &allCases();
// The device-dependent modifier bit of the Mac keyboard event flags.
quint32 flagMask(Hotkey key);
// The PC name of the key with its side ("左 Ctrl", "右 Super").
QString displayLabel(Hotkey key);
// fn, then Control, Option, Shift, Command; both sides of one kind share a rank.
int displayRank(Hotkey key);
} // namespace HotkeyInfo

// A set of modifier keys.
class HotkeySet {
public:
    HotkeySet() = default;
    HotkeySet(std::initializer_list<Hotkey> keys)
    {
        for (auto k : keys)
            insert(k);
    }

    // The keys whose device bit is set in Mac event flags; every other bit is ignored.
    static HotkeySet fromFlags(quint64 flags);

    void insert(Hotkey key) { m_bits |= bit(key); }
    void remove(Hotkey key) { m_bits &= ~bit(key); }
    bool contains(Hotkey key) const { return m_bits & bit(key); }
    bool isEmpty() const { return m_bits == 0; }
    void unite(HotkeySet other) { m_bits |= other.m_bits; }
    void clear() { m_bits = 0; }
    bool operator==(const HotkeySet &) const = default;

    bool hasControl() const { return contains(Hotkey::leftControl) || contains(Hotkey::rightControl); }
    bool hasOption() const { return contains(Hotkey::leftOption) || contains(Hotkey::rightOption); }
    bool hasCommand() const { return contains(Hotkey::leftCommand) || contains(Hotkey::rightCommand); }
    bool hasShift() const { return contains(Hotkey::leftShift) || contains(Hotkey::rightShift); }

    // The members by display rank; within a rank in declaration order (right before left).
    QList<Hotkey> inRankOrder() const;

private:
    static quint16 bit(Hotkey key) { return quint16(1u << int(key)); }
    quint16 m_bits = 0;
};

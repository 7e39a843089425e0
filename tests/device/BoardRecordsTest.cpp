/*
 * Checks how reports from an E73 board become typed values: a dotted version, a text of five
 * fields separated by bars and a 14-byte binary power record. It also pins the SHA-256 hex helper
 * to two digests. Malformed input must give nullopt as a whole, so no caller ever sees a partly
 * filled value. The power tests get their bytes from one helper whose defaults form an accepted
 * record, and a row overrides just the fields it is about. The tests share no state.
 */
#include "device/E73DeviceInfo.h"
#include "device/E73PowerStatus.h"
#include "device/FirmwareVersion.h"
#include "support/Hash.h"

#include <QtEndian>

#include <gtest/gtest.h>

TEST(FirmwareVersionTest, ThreeNumbersOfAtMostThreeDigitsUpTo255)
{
    struct Row {
        const char *text;
        bool valid;
    };
    // The limits on length and on value are separate. "1.02.003" passes because leading zeros are
    // fine within three digits, while "1.2.0001" fails on its four digits although its value is 1.
    // "256.0.0" has a legal length, so the range check alone can refuse it. The last row needs a
    // digit test limited to ASCII.
    const Row rows[] = {
        {"0.0.0", true},     {"255.255.255", true}, {"1.02.003", true}, {"1.0.24", true},  {"1.2", false},
        {"1.2.3.4", false},  {"1..3", false},       {"256.0.0", false}, {"1.2.3a", false}, {"1.2.1000", false},
        {"", false},         {"1.2.", false},       {"+1.2.3", false},  {" 1.2.3", false}, {"1.2.-3", false},
        {"1.2.0001", false}, {"１.2.3", false}, // full-width digit
    };
    for (const Row &row : rows)
        EXPECT_EQ(isValidFirmwareVersion(QString::fromUtf8(row.text)), row.valid) << row.text;
    // The parts are compared as numbers, so "02" gives 2 and "003" gives 3.
    EXPECT_EQ(firmwareVersionParts("1.02.003"), (std::array<int, 3>{1, 2, 3}));
}

TEST(E73DeviceInfoTest, ParsesTheBoardInformationText)
{
    // Five fields go in and four members come out: the leading module name is checked but not
    // kept, and the fourth field, 1 or 0, becomes the bool.
    EXPECT_EQ(E73DeviceInfo::parse("E73|e73-v3|1.0.24|1|A1B2C3D4E5F60718"),
              (E73DeviceInfo{"e73-v3", "1.0.24", true, "A1B2C3D4E5F60718"}));
    EXPECT_EQ(E73DeviceInfo::parse("E73|e73-v3|0.0.0|0|a1b2c3d4e5f60718"),
              (E73DeviceInfo{"e73-v3", "0.0.0", false, "A1B2C3D4E5F60718"}))
        << "a lower-case identifier is upper-cased";
}

TEST(E73DeviceInfoTest, RejectsMalformedTexts)
{
    // A row departs from the accepted text in one place, so a failure points to one rule. The
    // byte-order mark is a literal of its own because a hex escape takes in all hex digits that
    // follow it: written together, the E of "E73" would join \xBF.
    const char *rows[] = {
        "E73|e73-v3|1.0.24|1|A1B2C3D4E5F60718\n",   // trailing newline
        "E73|e73-v3|1.0.24|2|A1B2C3D4E5F60718",     // fourth field 2
        "E73|E73-V3|1.0.24|1|A1B2C3D4E5F60718",     // hardware in upper case
        "E73|e73-v3|1.0.24|1|A1B2C3D4E5F6071",      // 15 digits
        "E73|e73-v3|1.0.24|1|A1B2C3D4E5F607189",    // 17 digits
        "E73|e73-v3|1.0.24|1|ＡＢ２C3D4E5F60718",   // full-width characters in the identifier
        "E73|e73-v3|1.0.24|1|G1B2C3D4E5F60718",     // not hexadecimal
        "e73|e73-v3|1.0.24|1|A1B2C3D4E5F60718",     // module in lower case
        "E73|e73-v3|1.0|1|A1B2C3D4E5F60718",        // invalid version
        "E73|e73-v3|1.0.24| 1|A1B2C3D4E5F60718",    // fields are not trimmed
        "E73|e73-v3|1.0.24|1",                      // four fields
        "E73|e73-v3|1.0.24|1|A1B2C3D4E5F60718|",    // six fields
        "E73|e73-v3|1.0.24|1|A1B2C3D4E5F60718\xC3", // UTF-8 sequence cut off at the end
        "\xEF\xBB\xBF"
        "E73|e73-v3|1.0.24|1|A1B2C3D4E5F60718", // a byte-order mark is a character before the module, not framing
        "",
    };
    for (const char *text : rows)
        EXPECT_EQ(E73DeviceInfo::parse(QByteArray(text)), std::nullopt) << text;
    // The byte 0xFF stands where the sixteenth digit belongs and never occurs in valid UTF-8.
    EXPECT_EQ(E73DeviceInfo::parse(QByteArray("E73|e73-v3|1.0.24|1|A1B2C3D4E5F6071\xff")), std::nullopt)
        << "invalid UTF-8";
}

namespace {

// The defaults expose wrong decoding. 3900 is 0x0F3C, so swapped bytes would read as 15375, and
// 0xFFFF and 0xDEADBEEF have their top bit set, so a signed read would turn negative. Designated
// initializers must follow the order of declaration, so moving a member can break the rows below.
struct PowerFields {
    quint8 version = 1;
    quint8 supply = 0;
    quint8 flags = 0x5A;
    quint8 charge = 87;
    quint16 millivolts = 3900;
    quint16 interval = 0xFFFF;
    quint16 latency = 4;
    quint32 uptime = 0xDEADBEEF;
};

QByteArray powerRecord(const PowerFields &f)
{
    // Four single bytes fill offsets 0 to 3, three 16-bit values start at 4, 6 and 8, and the
    // 32-bit value takes 10 to 13, which makes 14.
    QByteArray out(14, '\0');
    char *b = out.data();
    b[0] = char(f.version);
    b[1] = char(f.supply);
    b[2] = char(f.flags);
    b[3] = char(f.charge);
    // The argument's type decides how many bytes are written, so widening a member of PowerFields
    // would overwrite its neighbour here.
    qToLittleEndian(f.millivolts, b + 4);
    qToLittleEndian(f.interval, b + 6);
    qToLittleEndian(f.latency, b + 8);
    qToLittleEndian(f.uptime, b + 10);
    return out;
}

} // namespace

TEST(E73PowerStatusTest, ParsesAcceptedRecords)
{
    using S = E73PowerStatus::Supply;
    const auto status = E73PowerStatus::parse(powerRecord({}));
    EXPECT_EQ(status, (E73PowerStatus{S::battery, 0x5A, 87, 3900, 0xFFFF, 4, 0xDEADBEEF}))
        << "multi-byte fields are little-endian and unsigned";

    struct Row {
        const char *what;
        PowerFields fields;
        E73PowerStatus::Supply supply;
        std::optional<int> percent, millivolts;
    };
    // A charge of 0xFF and a voltage of 0 mean that there is no reading: the record is still
    // accepted and the member is nullopt. The last two rows show that the bounds 0 to 100 and 1500
    // to 4500 are inclusive.
    const Row rows[] = {
        {"usb", {.supply = 1}, S::usb, 87, 3900},
        {"charging", {.supply = 2}, S::charging, 87, 3900},
        {"unknown supply", {.supply = 0xFF}, S::unknown, 87, 3900},
        {"no readings", {.charge = 0xFF, .millivolts = 0}, S::battery, std::nullopt, std::nullopt},
        {"lowest values", {.charge = 0, .millivolts = 1500}, S::battery, 0, 1500},
        {"highest values", {.charge = 100, .millivolts = 4500}, S::battery, 100, 4500},
    };
    for (const Row &row : rows) {
        const auto parsed = E73PowerStatus::parse(powerRecord(row.fields));
        // The lines below dereference the optional, so an empty one has to end the test here.
        ASSERT_TRUE(parsed) << row.what;
        EXPECT_EQ(parsed->supply, row.supply) << row.what;
        EXPECT_EQ(parsed->percent, row.percent) << row.what;
        EXPECT_EQ(parsed->millivolts, row.millivolts) << row.what;
    }
}

TEST(E73PowerStatusTest, RejectsBadRecords)
{
    const QByteArray valid = powerRecord({});
    struct Row {
        const char *what;
        QByteArray bytes;
    };
    // The values sit just outside what is accepted. 101 and 254 are the ends of the gap between a
    // full charge and the 0xFF marker, and 1 mV shows that nothing but an exact 0 stands for no
    // reading.
    const Row rows[] = {
        {"13 bytes", valid.left(13)},
        {"15 bytes", valid + '\0'},
        {"empty", QByteArray()},
        {"version byte 2", powerRecord({.version = 2})},
        {"version byte 0", powerRecord({.version = 0})},
        {"supply byte 3", powerRecord({.supply = 3})},
        {"supply byte 0xFE", powerRecord({.supply = 0xFE})},
        {"charge 101", powerRecord({.charge = 101})},
        {"charge 254", powerRecord({.charge = 254})},
        {"1499 mV", powerRecord({.millivolts = 1499})},
        {"4501 mV", powerRecord({.millivolts = 4501})},
        {"1 mV", powerRecord({.millivolts = 1})},
    };
    for (const Row &row : rows)
        EXPECT_EQ(E73PowerStatus::parse(row.bytes), std::nullopt) << row.what;
}

TEST(E73PowerStatusTest, SupplyFromItsByte)
{
    using S = E73PowerStatus::Supply;
    EXPECT_EQ(E73PowerStatus::supplyFromByte(0), S::battery);
    EXPECT_EQ(E73PowerStatus::supplyFromByte(1), S::usb);
    EXPECT_EQ(E73PowerStatus::supplyFromByte(2), S::charging);
    EXPECT_EQ(E73PowerStatus::supplyFromByte(255), S::unknown);
    // 255 has an enumerator of its own and is a valid answer, whereas 3 has none and gives
    // nullopt, in line with the rejected record above.
    EXPECT_EQ(E73PowerStatus::supplyFromByte(3), std::nullopt);
}

TEST(HashTest, Sha256HexIsLowerCaseWithNothingBetweenBytes)
{
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // The sixth byte of this digest is 01, so a conversion that drops leading zeros would fall
    // short of 64 characters.
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

/*
 * Checks which firmware packages are accepted and which error each bad one raises, first on
 * packages in memory and then on files. Both table tests start each row from a valid package,
 * spoil it in one place and compare the outcome with an expected message. failureOf() turns a
 * thrown error into a comparable value, which also records whether the package was refused by an
 * E73OTAError or failed earlier with another AppError while being read or decoded. The file tests
 * write their bytes into a temporary folder and load them back with loadFirmwarePackage().
 */
#include "FirmwarePackageGenerator.h"
#include "TestUtil.h"

#include "device/E73FirmwarePackage.h"
#include "device/E73OTAError.h"
#include "support/Hash.h"
#include "support/Json.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace G = FirmwarePackageGenerator;

namespace {

struct Failure {
    bool otaError = false; // an E73OTAError rather than a reading or decoding error
    QString message;
    bool operator==(const Failure &) const = default;
};

// Returns nullopt when run() finishes without throwing. Exceptions of other types are not caught
// here, so they leave the helper and fail the test in GoogleTest.
std::optional<Failure> failureOf(const std::function<void()> &run)
{
    // E73OTAError is caught first, so it is reported with the flag set even where the AppError
    // handler would match it too.
    try {
        run();
    } catch (const E73OTAError &e) {
        return Failure{true, e.message()};
    } catch (const AppError &e) {
        return Failure{false, e.message()};
    }
    return std::nullopt;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Failure. Without it a failed comparison would not show the message as readable text.
void PrintTo(const Failure &f, std::ostream *os)
{
    *os << (f.otaError ? "E73OTAError " : "AppError ") << f.message.toStdString();
}

// The expected messages are compared in full, so a change of wording in the validator has to be
// repeated here.
const QString kWrongBoard = QStringLiteral("请选择 E73 v3 专用固件包");
const QString kBadSize = QStringLiteral("固件内容或大小不合法");
const QString kBadDigest = QStringLiteral("固件包校验失败，请重新下载");
const QString kNotSignedS140 = QStringLiteral("固件不是带签名的 E73 / S140 7.3.0 应用包");
const QString kInconsistentSigned = QStringLiteral("签名包中的固件摘要或长度不一致");
const QString kVersionMismatch = QStringLiteral("固件版本元数据不一致");
const QString kBadEntry = QStringLiteral("固件入口地址不属于 E73 应用区");
const QString kBadFileSize = QStringLiteral("固件包大小不合法");

// The same image length and fields, with another reset handler address.
void setReset(E73FirmwarePackage &p, quint32 address)
{
    // withImage() recomputes the digests for the new image, so the reset address is the only thing
    // left to refuse. It also rebuilds the init packet from default fields, dropping any changed
    // earlier.
    p = G::withImage(p, G::image(p.application.size(), address));
}
void setImageLength(E73FirmwarePackage &p, qsizetype length)
{
    p = G::withImage(p, G::image(length));
}
void setInitFields(E73FirmwarePackage &p, const G::InitPacketFields &fields)
{
    // Passing p.application by reference is fine here, because withImage() works on its own copy
    // of p and p is assigned only after it returns.
    p = G::withImage(p, p.application, fields);
}
QList<quint16> seventeenIDs()
{
    QList<quint16> ids(17, 0x0100);
    // The accepted ID 0x0123 is in the list, so only the count of 17 can be the reason for a
    // refusal.
    ids[0] = 0x0123;
    return ids;
}

} // namespace

TEST(FirmwarePackageTest, ValidationRunsItsStepsInOrder)
{
    struct Row {
        const char *what;
        std::function<void(E73FirmwarePackage &)> mutate;
        QString expected; // empty: passes
    };
    // Rows are grouped by the check they reach, in the order the checks run. A row that breaks two
    // things, such as a wrong model with a wrong digest, proves which check comes first. The sizes
    // lie on both sides of a limit: 405,508 is a multiple of 4 and fails only for being too long,
    // while 4,098 is within the range but not a multiple of 4. The 8-byte image needs reset
    // address 0x27001, since the default 0x27101 would lie past its end.
    const Row rows[] = {
        {"the generated package", [](auto &) {}, {}},

        {"schema 2", [](auto &p) { p.schema = 2; }, kWrongBoard},
        {"model and hardware swapped", [](auto &p) { std::swap(p.model, p.hardware); }, kWrongBoard},
        {"model in lower case", [](auto &p) { p.model = "e73"; }, kWrongBoard},
        {"version with two numbers", [](auto &p) { p.version = "1.2"; }, kWrongBoard},
        {"board checked before the digest", [](auto &p) { p.model = "E74", p.sha256 = "00"; }, kWrongBoard},

        {"image of 405,504 bytes", [](auto &p) { setImageLength(p, 405504); }, {}},
        {"image of 8 bytes", [](auto &p) { p = G::withImage(p, G::image(8, 0x27001)); }, {}},
        {"image of 405,508 bytes", [](auto &p) { setImageLength(p, 405508); }, kBadSize},
        {"image of 7 bytes", [](auto &p) { setImageLength(p, 7); }, kBadSize},
        {"image of 4,098 bytes", [](auto &p) { setImageLength(p, 4098); }, kBadSize},
        {"init packet of 13 bytes", [](auto &p) { p.initPacket.truncate(13); }, kBadSize},
        {"init packet of 513 bytes", [](auto &p) { p.initPacket.resize(513, '\0'); }, kBadSize},

        {"digest in upper case", [](auto &p) { p.sha256 = p.sha256.toUpper(); }, {}},
        {"digest of other bytes", [](auto &p) { p.sha256 = sha256Hex("other"); }, kBadDigest},
        {"empty digest", [](auto &p) { p.sha256.clear(); }, kBadDigest},
        {"image changed after packing", [](auto &p) { p.application[100] = p.application[100] ^ 1; }, kBadDigest},

        {"device type 0xE074", [](auto &p) { setInitFields(p, {.deviceType = 0xE074}); }, kNotSignedS140},
        {"device revision 2", [](auto &p) { setInitFields(p, {.deviceRevision = 2}); }, kNotSignedS140},
        {"n = 2 with IDs 0x0100 and 0x0123 (118 bytes)",
         [](auto &p) {
             // The accepted ID comes second, so looking only at the first one would fail this row.
             setInitFields(p, {.softDeviceIDs = {0x0100, 0x0123}});
         },
         {}},
        {"n = 16 with 0x0123 last",
         [](auto &p) {
             // Sixteen is the largest accepted count, and the matching ID sits in the last place,
             // so the whole list has to be searched.
             QList<quint16> ids(16, 0x0100);
             ids.last() = 0x0123;
             setInitFields(p, {.softDeviceIDs = ids});
         },
         {}},
        {"n = 0", [](auto &p) { setInitFields(p, {.softDeviceIDs = {}}); }, kNotSignedS140},
        {"n = 17", [](auto &p) { setInitFields(p, {.softDeviceIDs = seventeenIDs()}); }, kNotSignedS140},
        {"117 bytes for n = 2",
         [](auto &p) {
             setInitFields(p, {.softDeviceIDs = {0x0100, 0x0123}});
             // Cuts one byte off the end of the signature. The count, IDs, length and digest stay
             // intact, so only the total size is wrong.
             p.initPacket.chop(1);
         },
         kNotSignedS140},
        {"119 bytes for n = 2",
         [](auto &p) {
             setInitFields(p, {.softDeviceIDs = {0x0100, 0x0123}});
             p.initPacket.append('\0');
         },
         kNotSignedS140},
        {"no S140 7.3.0 among the IDs",
         [](auto &p) {
             setInitFields(p, {.softDeviceIDs = {0x0100, 0x0122}});
         },
         kNotSignedS140},

        {"extended packet kind 1", [](auto &p) { setInitFields(p, {.extendedKind = 1}); }, kInconsistentSigned},
        {"image length 4 short", [](auto &p) { setInitFields(p, {.imageLength = quint32(p.application.size() - 4)}); },
         kInconsistentSigned},
        {"digest of other bytes in the init packet",
         [](auto &p) { setInitFields(p, {.digest = QByteArray(32, '\x11')}); }, kInconsistentSigned},

        {"version 1.02.003 with 0x010203", [](auto &p) { p.version = "1.02.003"; }, {}},
        {"version 255.255.255 with 0xFFFFFF",
         [](auto &p) {
             // The highest value each number can take: 255 * 65536 + 255 * 256 + 255 = 0xFFFFFF.
             // setInitFields() leaves the version text alone, so both have to be set.
             p.version = "255.255.255";
             setInitFields(p, {.applicationVersion = 0xFFFFFF});
         },
         {}},
        {"version word 0x010204", [](auto &p) { setInitFields(p, {.applicationVersion = 0x010204}); },
         kVersionMismatch},
        {"version 3.2.1 with 0x010203", [](auto &p) { p.version = "3.2.1"; }, kVersionMismatch},

        {"reset address 0x27001", [](auto &p) { setReset(p, 0x27001); }, {}},
        {"reset address at the last odd byte", [](auto &p) { setReset(p, 0x27000 + 1024 - 1); }, {}},
        {"reset address 0x27000", [](auto &p) { setReset(p, 0x27000); }, kBadEntry},
        {"even reset address", [](auto &p) { setReset(p, 0x27100); }, kBadEntry},
        {"reset address 0x27000 + length", [](auto &p) { setReset(p, 0x27000 + 1024); }, kBadEntry},
        {"odd reset address past the image", [](auto &p) { setReset(p, 0x27000 + 1024 + 1); }, kBadEntry},
        {"odd reset address below the application", [](auto &p) { setReset(p, 0x26FFF); }, kBadEntry},
    };
    for (const Row &row : rows) {
        // A fresh package for each row keeps one mutation from leaking into the next. The reset
        // address rows count on this length: with 1024 bytes the accepted odd addresses run from
        // 0x27001 to 0x273FF.
        E73FirmwarePackage package = G::validPackage(1024);
        row.mutate(package);
        const auto failure = failureOf([&] { validateFirmwarePackage(package); });
        if (row.expected.isEmpty())
            EXPECT_EQ(failure, std::nullopt) << row.what;
        else
            EXPECT_EQ(failure, (Failure{true, row.expected})) << row.what;
    }
}

TEST(FirmwarePackageTest, TheErrorCarriesItsDomainAndCode)
{
    EXPECT_STREQ(E73OTAError::domain, "Quillon.E73OTA");
    EXPECT_EQ(E73OTAError::code, 1);
    // Decoding what() as UTF-8 has to give back the Chinese text unchanged.
    EXPECT_EQ(QString::fromUtf8(E73OTAError(kBadEntry).what()), kBadEntry);
}

class FirmwarePackageFileTest : public ::testing::Test {
protected:
    QString write(const QByteArray &bytes)
    {
        // The path is the same on each call, so tests that write several times rely on the new
        // bytes replacing the old ones.
        const QString path = dir.filePath("firmware.qle73");
        writeFileBytes(path, bytes);
        return path;
    }
    QString write(const QJsonObject &object) { return write(Json::encode(object)); }

    // GoogleTest builds a new fixture for each test, so each gets its own folder, which is removed
    // with the fixture.
    QTemporaryDir dir;
};

TEST_F(FirmwarePackageFileTest, LoadsAValidPackageIgnoringUnknownKeys)
{
    const E73FirmwarePackage package = G::validPackage(2048);
    QJsonObject object = G::toJson(package);
    object.insert("notes", "首发版本");
    EXPECT_EQ(loadFirmwarePackage(write(object)), package);
}

TEST_F(FirmwarePackageFileTest, RefusesFilesOutsideTheSizeLimitsBeforeReadingThem)
{
    const QByteArray valid = Json::encode(G::toJson(G::validPackage(1024)));
    // JSON allows trailing spaces, so the padded file still decodes and its size, exactly at the
    // limit, is the only thing being tested.
    const QByteArray padded = valid + QByteArray(kMaxFirmwarePackageBytes - valid.size(), ' ');
    EXPECT_NO_THROW(loadFirmwarePackage(write(padded))) << "2,000,000 bytes are accepted";

    const Failure refused{true, kBadFileSize};
    EXPECT_EQ(failureOf([&] { loadFirmwarePackage(write(padded + ' ')); }), refused) << "2,000,001 bytes";
    EXPECT_EQ(failureOf([&] { loadFirmwarePackage(write(QByteArray())); }), refused)
        << "not a decoding error: the empty file is never read";
    QDir(dir.path()).mkdir("folder.qle73");
    EXPECT_EQ(failureOf([&] { loadFirmwarePackage(dir.filePath("folder.qle73")); }), refused)
        << "a folder has no file size";
}

TEST_F(FirmwarePackageFileTest, AMissingFileFailsWithTheSystemsDescription)
{
    // The expected text comes from the platform's own description of ENOENT, so it is not tied to
    // one system's wording. The false flag shows that this is a reading error and not a refused
    // package.
    EXPECT_EQ(failureOf([&] { loadFirmwarePackage(dir.filePath("absent.qle73")); }),
              (Failure{false, qt_error_string(ENOENT)}));
}

TEST_F(FirmwarePackageFileTest, DecodingFailuresKeepTheDecodersDescription)
{
    const QJsonObject valid = G::toJson(G::validPackage(1024));
    // Encodes the valid package with one key replaced, or removed when the value is undefined, so
    // the decoder has a single thing to complain about.
    auto with = [&](const QString &key, const QJsonValue &value) {
        QJsonObject o = valid;
        if (value.isUndefined())
            o.remove(key);
        else
            o.insert(key, value);
        return Json::encode(o);
    };
    struct Row {
        const char *what;
        QByteArray bytes;
        QString expected;
    };
    // "AAAA!AAA" has a proper length of 8, leaving the '!' as its only fault, while "QUI" uses
    // valid characters but lacks its closing '='.
    const Row rows[] = {
        {"missing key", with("sha256", QJsonValue::Undefined), R"(missing key "sha256")"},
        {"schema as text", with("schema", "1"), R"(wrong type for key "schema": expected integer)"},
        {"schema with a fraction", with("schema", 1.5), R"(wrong type for key "schema": expected integer)"},
        {"version as number", with("version", 1), R"(wrong type for key "version": expected string)"},
        {"bad Base64", with("application", "AAAA!AAA"), R"(invalid Base64 for key "application")"},
        {"Base64 with a line break", with("initPacket", valid["initPacket"].toString().insert(8, "\n")),
         R"(invalid Base64 for key "initPacket")"},
        {"non-ASCII Base64", with("application", "QUJD測試AA"), R"(invalid Base64 for key "application")"},
        {"an array", "[]", "expected an object"},
        {"unpadded Base64", with("application", "QUI"), R"(invalid Base64 for key "application")"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(failureOf([&] { loadFirmwarePackage(write(row.bytes)); }), (Failure{false, row.expected}))
            << row.what;

    // The input stops after a comma. Only the start of the message is compared, so the exact
    // offset the parser reports does not matter.
    const auto notJson = failureOf([&] { loadFirmwarePackage(write(QByteArray("{\"schema\": 1,"))); });
    // Must be an ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(notJson);
    EXPECT_TRUE(notJson->message.startsWith("invalid JSON at offset")) << notJson->message.toStdString();
}

TEST_F(FirmwarePackageFileTest, ADecodedPackageIsValidatedToo)
{
    // The digest covers only the application bytes, so changing the hardware leaves it correct.
    // The file decodes normally and the refusal, flagged true, can come only from the validation
    // that follows.
    E73FirmwarePackage package = G::validPackage(1024);
    package.hardware = "e73-v2";
    EXPECT_EQ(failureOf([&] { loadFirmwarePackage(write(G::toJson(package))); }), (Failure{true, kWrongBoard}));
}

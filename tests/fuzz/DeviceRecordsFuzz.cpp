// The microphone's records that come from outside: a firmware package file (".qle73": JSON with Base64 images, from a
// download or the user's disk), the board record "E73|e73-v3|<version>|<0|1>|<id>" and the 14-byte power record the
// device reports. Each input is read as all three.
//
// Invariants: a package is refused only with the update's own error; a package whose digests are made to match (what
// a well-made file has) reaches the checks behind them without reading past its images; a board or power record
// that is taken, written again, reads back alike.

#include "FuzzQt.h"
#include "FuzzTarget.h"

#include "device/E73DeviceInfo.h"
#include "device/E73FirmwarePackage.h"
#include "device/E73OTAError.h"
#include "device/E73PowerStatus.h"
#include "support/Hash.h"
#include "support/Json.h"

#include <QCryptographicHash>
#include <QtEndian>

namespace {

void validate(const E73FirmwarePackage &package)
{
    try {
        validateFirmwarePackage(package);
    } catch (const E73OTAError &error) {
        FUZZ_CHECK(!error.message().isEmpty(), "a refused package says why");
    } catch (...) {
        FUZZ_CHECK(false, "a package is refused only with the update's own error");
    }
}

void checkPackage(const QByteArray &bytes)
{
    QString error;
    const auto value = Json::parse(bytes, &error);
    if (!value)
        return;
    const auto package = E73FirmwarePackage::fromJson(*value, &error);
    if (!package) {
        FUZZ_CHECK(!error.isEmpty(), "a refused package file says why");
        return;
    }
    validate(*package);
    // The digests a mutation cannot make: set right, so the checks behind them are reached too.
    E73FirmwarePackage matching = *package;
    matching.sha256 = sha256Hex(matching.application);
    validate(matching);
    QByteArray &init = matching.initPacket;
    if (init.size() >= 14) {
        const int n = qFromLittleEndian<quint16>(init.constData() + 8);
        if (n >= 1 && n <= 16 && init.size() == 114 + 2 * n) {
            qToLittleEndian<quint32>(quint32(matching.application.size()), init.data() + 14 + 2 * n);
            init.replace(18 + 2 * n, 32, QCryptographicHash::hash(matching.application, QCryptographicHash::Sha256));
            FUZZ_CHECK(init.size() == 114 + 2 * n, "the digest fits the init packet");
            validate(matching);
        }
    }
}

void checkBoardRecord(const QByteArray &bytes)
{
    const auto info = E73DeviceInfo::parse(bytes);
    if (!info)
        return;
    const QByteArray written = QStringLiteral("E73|%1|%2|%3|%4")
                                   .arg(info->hardware, info->version, info->ota ? QStringLiteral("1") : QStringLiteral("0"),
                                        info->deviceID)
                                   .toUtf8();
    FUZZ_CHECK(E73DeviceInfo::parse(written) == info, "a board record written again reads back alike");
}

void checkPowerRecord(const QByteArray &bytes)
{
    const auto status = E73PowerStatus::parse(bytes);
    if (!status)
        return;
    uchar written[14];
    written[0] = 1;
    written[1] = uchar(status->supply);
    written[2] = status->flags;
    written[3] = status->percent ? uchar(*status->percent) : 0xFF;
    qToLittleEndian<quint16>(quint16(status->millivolts.value_or(0)), written + 4);
    qToLittleEndian<quint16>(quint16(status->interval), written + 6);
    qToLittleEndian<quint16>(quint16(status->latency), written + 8);
    qToLittleEndian<quint32>(status->uptime, written + 10);
    FUZZ_CHECK(E73PowerStatus::parse(QByteArray(reinterpret_cast<const char *>(written), 14)) == status,
               "a power record written again reads back alike");
}

} // namespace

QUILLON_FUZZ_WITH_QT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    checkPackage(bytes);
    checkBoardRecord(bytes);
    checkPowerRecord(bytes);
    return 0;
}

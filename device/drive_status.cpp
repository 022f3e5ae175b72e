// Tape status (TEST UNIT READY) and the cartridge attributes the application
// reads itself (READ ATTRIBUTE): barcode, user medium text label and media
// optimisation state.
#include <cstdio>

#include "logging.h"
#include "platform/scsi_task.h"
#include "scsi_bridge.h"
#include "scsi_task_executor.h"
#include "text.h"

namespace {

constexpr std::uint32_t kTestUnitReadyTimeoutMs = 5000;
constexpr std::uint32_t kReadAttributeTimeoutMs = 30000;
constexpr std::uint32_t kLabelAllocation = 256;
constexpr std::uint32_t kMediaOptimisationAllocation = 64;

constexpr std::uint16_t kBarcodeAttribute = 0x0806;
constexpr std::uint16_t kUserMediumTextLabelAttribute = 0x0803;
constexpr std::uint16_t kMediaOptimisationAttribute = 0x1010;

// Formats exactly three unsigned values into 32 bytes; any longer output is cut short by snprintf.
QString formatted(const char *format, unsigned a, unsigned b, unsigned c)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, format, a, b, c);
    return QString::fromLatin1(buf);
}

// TEST UNIT READY is an all-zero six-byte CDB with no data transfer. `rc` receives the bridge's
// return code, and the record carries the task status and the sense bytes.
SCSIBridgeResult testUnitReady(std::uint64_t userClientID, int &rc)
{
    static const std::uint8_t cdb[6] = {0, 0, 0, 0, 0, 0};
    SCSIBridgeResult record{};
    rc = SCSIBridgeExecute(userClientID, cdb, sizeof cdb, nullptr, 0, false, kTestUnitReadyTimeoutMs, &record);
    return record;
}

// Device-not-found, plugin-creation and interface-query failures all read as "may be in use".
// Exclusive-access failures split on the bridge's access result: not permitted gives the access
// failure text, no device recurses into the device-not-found text, and anything else means the
// drive is in use. Every other code gives "E<rc>: <what>".
TapeStatus statusForBridgeError(int rc)
{
    switch (rc) {
    case kSCSIBridgeErrorDeviceNotFound:
    case kSCSIBridgeErrorPluginCreation:
    case kSCSIBridgeErrorInterfaceQuery:
        return TapeStatus::notReady(QStringLiteral(u"Unable to fetch drive status — may be in use"));
    case kSCSIBridgeErrorExclusiveAccess:
        if (SCSIBridgeAccessResult() == korvane::platform::kIOReturnNotPermitted)
            return TapeStatus::notReady(SCSITaskExecutor::accessFailureText());
        if (SCSIBridgeAccessResult() == korvane::platform::kIOReturnNoDevice)
            return statusForBridgeError(kSCSIBridgeErrorDeviceNotFound);
        return TapeStatus::driveInUse();
    }
    char buf[48];
    const char *what = rc == kSCSIBridgeErrorTaskCreation ? "Task creation failed"
                       : rc == kSCSIBridgeErrorExecution  ? "Exec failed"
                                                          : "Unknown";
    std::snprintf(buf, sizeof buf, "E%d: %s", rc, what);
    return TapeStatus::notReady(QString::fromLatin1(buf));
}

SCSISenseData senseOf(const SCSIBridgeResult &record)
{
    // The reported sense length is clamped to the buffer size, so a length larger than the array
    // never reads past it.
    const auto n = std::min<std::uint32_t>(record.senseDataLength, sizeof record.senseData);
    return SCSISenseData::fromBytes(QByteArray(reinterpret_cast<const char *>(record.senseData), int(n)));
}

// Sense key 2 with ASC 3A means no medium. ASC 04 splits on ASCQ; an unlisted ASCQ such as 07
// gives "Not ready (04/07)". Any other sense falls back to its description.
TapeStatus statusForSense(const SCSISenseData &s)
{
    if (s.senseKey == 0x2 && s.asc == 0x3A)
        return TapeStatus::empty();
    if (s.senseKey == 0x2 && s.asc == 0x04) {
        switch (s.ascq) {
        case 0x00: return TapeStatus::notReady(QStringLiteral("Not ready"));
        case 0x01:
        case 0x04: return TapeStatus::loading();
        case 0x02: return TapeStatus::notReady(QStringLiteral("Tape seated, not loaded"));
        case 0x03: return TapeStatus::notReady(QStringLiteral("Manual intervention"));
        default: {
            char buf[32];
            std::snprintf(buf, sizeof buf, "Not ready (04/%02X)", unsigned(s.ascq));
            return TapeStatus::notReady(QString::fromLatin1(buf));
        }
        }
    }
    return TapeStatus::notReady(s.description());
}

// The second TEST UNIT READY after a unit attention; only its own record counts.
TapeStatus statusAfterUnitAttention(std::uint64_t userClientID, const SCSISenseData &attention)
{
    int rc = 0;
    // The bridge return code of this retry is ignored; only the task status and sense bytes of the
    // new record are read.
    const SCSIBridgeResult again = testUnitReady(userClientID, rc);
    if (again.taskStatus == 0x00)
        return TapeStatus::loaded();
    // The sense key and ASC are taken straight from raw sense bytes 2 (low nibble) and 12, without
    // going through senseOf.
    const unsigned key = again.senseData[2] & 0x0F;
    const unsigned asc = again.senseData[12];
    if (key == 0x2 && asc == 0x04)
        return TapeStatus::notReady(QStringLiteral("Tape seated, not loaded"));
    if (key == 0x2 && asc == 0x3A)
        return TapeStatus::empty();
    // The message reports the original unit attention, not the retry. For example, ASC 28 and ASCQ
    // 00 give "UA 06/2800".
    return TapeStatus::notReady(formatted("UA %02X/%02X%02X", 6, attention.asc, attention.ascq));
}

// Builds the 16-byte READ ATTRIBUTE CDB with opcode 8Ch and service action 00. The first attribute
// goes in bytes 8–9 and the allocation length, big-endian, in bytes 10–13. For example, 0806h with
// 256 gives bytes 08 06 00 00 01 00.
std::vector<std::uint8_t> readAttributeCDB(std::uint16_t firstAttribute, std::uint32_t allocation)
{
    return {0x8C, 0x00, 0, 0, 0, 0, 0, 0,
            std::uint8_t(firstAttribute >> 8), std::uint8_t(firstAttribute),
            std::uint8_t(allocation >> 24), std::uint8_t(allocation >> 16),
            std::uint8_t(allocation >> 8), std::uint8_t(allocation),
            0x00, 0x00};
}

// The value of the first attribute `identifier` of a text query, even an
// empty one; none when the drive did not answer with it.
std::optional<QString> readTextAttribute(std::uint64_t registryEntryID, std::uint16_t identifier,
                                         bool logSense)
{
    // A user client of 0 means the registry entry could not be resolved.
    const std::uint64_t userClient = SCSIBridgeFindUserClient(registryEntryID);
    if (userClient == 0)
        return std::nullopt;
    const SCSIResult r = SCSITaskExecutor::execute(userClient, readAttributeCDB(identifier, kLabelAllocation),
                                                   kLabelAllocation, kReadAttributeTimeoutMs);
    // Only readBarcode passes true, which is why the log text names the barcode.
    if (r.kind() == SCSIResult::Kind::checkCondition && logSense)
        qCDebug(lcScsi, "READ ATTRIBUTE (barcode) sense: %s", qPrintable(r.sense().description()));
    if (!r.isGood())
        return std::nullopt;
    // The drive may answer with attributes from the requested identifier upward, so the list is
    // scanned for an exact match.
    for (const auto &a : SCSITaskExecutor::parseAttributes(r.data()))
        if (a.identifier == identifier)
            return a.value;
    return std::nullopt;
}

}  // namespace

TapeStatus SCSITaskExecutor::fetchDriveStatus(std::uint64_t registryEntryID)
{
    const std::uint64_t userClient = SCSIBridgeFindUserClient(registryEntryID);
    if (userClient == 0) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "No child node for %llu", (unsigned long long)registryEntryID);
        return TapeStatus::notReady(QString::fromLatin1(buf));
    }
    int rc = 0;
    const SCSIBridgeResult record = testUnitReady(userClient, rc);
    // A bridge failure wins over any task status in the record.
    if (rc != 0)
        return statusForBridgeError(rc);
    // SCSI status 00h is GOOD, 08h is BUSY and 02h is CHECK CONDITION; only CHECK CONDITION goes
    // on to read the sense data.
    switch (record.taskStatus) {
    case 0x00:
        return TapeStatus::loaded();
    case 0x08:
        return TapeStatus::notReady(QStringLiteral("Busy"));
    case 0x02:
        break;
    default: {
        char buf[32];
        std::snprintf(buf, sizeof buf, "Status %u", unsigned(record.taskStatus));
        return TapeStatus::notReady(QString::fromLatin1(buf));
    }
    }
    const SCSISenseData sense = senseOf(record);
    // Sense key 6 (unit attention) triggers one more TEST UNIT READY before a status is decided.
    if (sense.senseKey == 0x6)
        return statusAfterUnitAttention(userClient, sense);
    return statusForSense(sense);
}

std::optional<QString> SCSITaskExecutor::readBarcode(std::uint64_t registryEntryID)
{
    return readTextAttribute(registryEntryID, kBarcodeAttribute, true);
}

std::optional<QString> SCSITaskExecutor::readUserMediumTextLabel(std::uint64_t registryEntryID)
{
    return readTextAttribute(registryEntryID, kUserMediumTextLabelAttribute, false);
}

std::optional<MediaOptimisationStatus> SCSITaskExecutor::readMediaOptimisationStatus(std::uint64_t registryEntryID)
{
    const std::uint64_t userClient = SCSIBridgeFindUserClient(registryEntryID);
    if (userClient == 0)
        return std::nullopt;
    const SCSIResult r = execute(userClient, readAttributeCDB(kMediaOptimisationAttribute, kMediaOptimisationAllocation),
                                 kMediaOptimisationAllocation, kReadAttributeTimeoutMs);
    const QByteArray &d = r.data();
    // At least 10 bytes are needed: a 4-byte header, a 5-byte attribute header and one value byte
    // at index 9.
    if (!r.isGood() || d.size() < 10)
        return std::nullopt;
    // Byte 9 is the state only when the first attribute returned is 1010h
    // itself: a cartridge without it answers with the next attribute up.
    const unsigned first = (unsigned(std::uint8_t(d[4])) << 8) | std::uint8_t(d[5]);
    const unsigned length = (unsigned(std::uint8_t(d[7])) << 8) | std::uint8_t(d[8]);
    if (first != kMediaOptimisationAttribute || length < 1)
        return std::nullopt;
    // Values above 2 give none rather than a guessed state.
    switch (std::uint8_t(d[9])) {
    case 0: return MediaOptimisationStatus::notNeeded;
    case 1: return MediaOptimisationStatus::needed;
    case 2: return MediaOptimisationStatus::inProgress;
    default: return std::nullopt;
    }
}

// Entries start after the 4-byte header. Each entry holds a 2-byte identifier, one skipped byte, a
// 2-byte length, then the value. For example, an entry at offset 4 with length 8 has its value at
// bytes 9–16, and the next entry starts at 17.
QList<SCSITaskExecutor::MAMAttribute> SCSITaskExecutor::parseAttributes(const QByteArray &data)
{
    QList<MAMAttribute> out;
    const auto byte = [&](qsizetype i) { return unsigned(std::uint8_t(data[i])); };
    qsizetype offset = 4;
    while (offset + 5 <= data.size()) {
        const auto identifier = std::uint16_t((byte(offset) << 8) | byte(offset + 1));
        const qsizetype length = qsizetype((byte(offset + 3) << 8) | byte(offset + 4));
        // A truncated entry ends parsing, but the entries already read are kept.
        if (offset + 5 + length > data.size())
            break;
        out.append({identifier, cartridgeAttributeText(data.mid(offset + 5, length))});
        offset += 5 + length;
    }
    return out;
}

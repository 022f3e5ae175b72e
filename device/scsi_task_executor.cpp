/*
 * Turns one bridge call into a SCSIResult and gives sense data and bridge errors their texts.
 * execute hands the CDB and a zeroed reply array to SCSIBridgeExecute, then picks the result from
 * the bridge's return code first and the SCSI task status second; sense bytes go through
 * SCSISenseData::fromBytes. accessFailureText reads the bridge's per-thread record of the last
 * refused access, so it must run on the thread that made the call and before that thread's next
 * execution.
 */
#include "scsi_task_executor.h"

#include <algorithm>
#include <cstdio>

#include "logging.h"
#include "platform/scsi_task.h"
#include "scsi_bridge.h"

// Keeps at most 96 bytes, the size of the bridge's sense array. A field whose byte lies past the
// end stays 0, so 12 bytes give a key but an ASC and ASCQ of 0. Only the low four bits of byte 2
// form the key.
SCSISenseData SCSISenseData::fromBytes(const QByteArray &bytes)
{
    SCSISenseData s;
    s.rawBytes = bytes.left(96);
    const auto n = s.rawBytes.size();
    if (n >= 3)
        s.senseKey = std::uint8_t(s.rawBytes[2]) & 0x0F;
    if (n >= 13)
        s.asc = std::uint8_t(s.rawBytes[12]);
    if (n >= 14)
        s.ascq = std::uint8_t(s.rawBytes[13]);
    return s;
}

QString SCSISenseData::description() const
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02X/%02X%02X", senseKey, asc, ascq);
    return QString::fromLatin1(buf);
}

// A key without a case here reads as UNKNOWN with its number, for example 0x0C gives "UNKNOWN
// (0x0C)".
QString SCSISenseData::senseKeyName() const
{
    switch (senseKey) {
    case 0x0: return QStringLiteral("NO SENSE");
    case 0x1: return QStringLiteral("RECOVERED ERROR");
    case 0x2: return QStringLiteral("NOT READY");
    case 0x3: return QStringLiteral("MEDIUM ERROR");
    case 0x4: return QStringLiteral("HARDWARE ERROR");
    case 0x5: return QStringLiteral("ILLEGAL REQUEST");
    case 0x6: return QStringLiteral("UNIT ATTENTION");
    case 0x7: return QStringLiteral("DATA PROTECT");
    case 0x8: return QStringLiteral("BLANK CHECK");
    case 0xB: return QStringLiteral("ABORTED COMMAND");
    case 0xD: return QStringLiteral("VOLUME OVERFLOW");
    default: {
        char buf[24];
        std::snprintf(buf, sizeof buf, "UNKNOWN (0x%02X)", senseKey);
        return QString::fromLatin1(buf);
    }
    }
}

QString SCSIResult::description() const
{
    switch (kind_) {
    case Kind::good:
        return QStringLiteral("good(data: %1 bytes)").arg(data_.size());
    case Kind::checkCondition:
        return QStringLiteral("checkCondition(sense: %1)").arg(sense_.description());
    case Kind::error:
        return QStringLiteral("error(\"%1\")").arg(error_);
    case Kind::busy:
        return QStringLiteral("busy");
    }
    // Reached only when kind_ holds a value outside the four enumerators; each named kind returns
    // inside the switch.
    return {};
}

QString SCSITaskExecutor::bridgeErrorText(int code)
{
    switch (code) {
    case kSCSIBridgeErrorDeviceNotFound: return QStringLiteral("Device not found");
    case kSCSIBridgeErrorPluginCreation: return QStringLiteral("Plugin creation failed");
    case kSCSIBridgeErrorInterfaceQuery: return QStringLiteral("Interface query failed");
    case kSCSIBridgeErrorExclusiveAccess: return QStringLiteral("Drive in use");
    case kSCSIBridgeErrorTaskCreation: return QStringLiteral("Task creation failed");
    case kSCSIBridgeErrorExecution: return QStringLiteral("Execution failed");
    default: return QStringLiteral("Unknown error (%1)").arg(code);
    }
}

// Must follow an execute that failed with kSCSIBridgeErrorExclusiveAccess on the same thread,
// since the bridge keeps this result per thread. A refused permission prefers the platform's own
// text. Any other result than not-permitted or no-device, 0 included, reads as the drive being in
// use.
QString SCSITaskExecutor::accessFailureText()
{
    switch (SCSIBridgeAccessResult()) {
    case korvane::platform::kIOReturnNotPermitted: {
        const QString detail = QString::fromUtf8(SCSIBridgeFailureText());
        return detail.isEmpty() ? QStringLiteral("No permission") : detail;
    }
    case korvane::platform::kIOReturnNoDevice:
        return bridgeErrorText(kSCSIBridgeErrorDeviceNotFound);
    default:
        return bridgeErrorText(kSCSIBridgeErrorExclusiveAccess);
    }
}

SCSIResult SCSITaskExecutor::execute(std::uint64_t userClientID, const std::vector<std::uint8_t> &cdb,
                                     std::uint32_t allocationLength, std::uint32_t timeoutMs)
{
    SCSIBridgeResult record;
    // The reply is read straight into the array the result hands on.
    QByteArray buffer(qsizetype(allocationLength), '\0');
    // A zero allocation passes a null buffer, so a command without a reply reaches the bridge with
    // no array. The direction is always read. The bridge takes the CDB length as one byte, so the
    // length passed is capped at 255.
    const int rc = SCSIBridgeExecute(userClientID, cdb.data(),
                                     std::uint8_t(std::min<std::size_t>(cdb.size(), 255)),
                                     allocationLength ? reinterpret_cast<std::uint8_t *>(buffer.data()) : nullptr,
                                     allocationLength, false, timeoutMs, &record);

    // The trace line is built only when someone reads it.
    if (lcScsi().isDebugEnabled()) {
        QStringList hex;
        for (auto b : cdb)
            hex << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
        qCDebug(lcScsi, "SCSI CDB: [%s] → rc=%d status=%u", qPrintable(hex.join(QLatin1Char(' '))), rc,
                record.taskStatus);
    }

    // A bridge failure wins over any task status. An exclusive-access refusal gets the per-thread
    // detail, read here before this thread can run another command.
    if (rc != 0)
        return SCSIResult::error(rc == kSCSIBridgeErrorExclusiveAccess ? accessFailureText() : bridgeErrorText(rc));

    // These are SCSI status codes: 0x00 GOOD, 0x02 CHECK CONDITION and 0x08 BUSY. Any other status
    // becomes an error that names the number.
    switch (record.taskStatus) {
    case 0x08:
        return SCSIResult::busy();
    case 0x02: {
        // The count is capped at the 96 bytes of senseData, so the copy never reads past the
        // array.
        const auto n = std::min<std::uint32_t>(record.senseDataLength, 96);
        const SCSISenseData sense = SCSISenseData::fromBytes(
            QByteArray(reinterpret_cast<const char *>(record.senseData), int(n)));
        qCDebug(lcScsi, "  Sense: %s (%s)", qPrintable(sense.description()),
                qPrintable(sense.senseKeyName()));
        return SCSIResult::checkCondition(sense);
    }
    case 0x00: {
        // The reply keeps only the bytes the drive sent, never more than were allocated. Example:
        // 65536 allocated and 12 transferred gives 12 bytes; a capacity of 65536 exceeds 2*12+4096
        // = 4120, so the array shrinks. With 4096 allocated and 100 sent, 4096 is under 4296 and
        // the capacity stays.
        const auto n = std::min<std::uint64_t>(allocationLength, record.dataTransferred);
        buffer.truncate(qsizetype(n));
        if (buffer.capacity() > 2 * buffer.size() + 4096)
            buffer.squeeze();  // a short reply does not keep a large buffer alive
        return SCSIResult::good(std::move(buffer));
    }
    default:
        return SCSIResult::error(QStringLiteral("Unexpected task status: %1").arg(record.taskStatus));
    }
}

/*
 * Maps a drive's registry entry to its SCSI task user client, which is looked up afresh on each
 * call. sendNoDataCommand runs a command block through that client. ltfsDeviceArgument reads the
 * client's node name to build the device argument the LTFS tools receive.
 */
#include "tape_commands.h"

#include "device/scsi_bridge.h"
#include "device/scsi_task_executor.h"
#include "platform/backend.h"

SCSIResult sendNoDataCommand(std::uint64_t registryEntryID, const std::vector<std::uint8_t> &cdb,
                             std::uint32_t timeoutMs)
{
    const std::uint64_t userClient = SCSIBridgeFindUserClient(registryEntryID);
    if (userClient == 0)
        return SCSIResult::error(QStringLiteral("No SCSI child node found"));
    return SCSITaskExecutor::execute(userClient, cdb, 0, timeoutMs);
}

QString ltfsDeviceArgument(int ltfsDeviceIndex, std::uint64_t registryEntryID)
{
    using namespace korvane::platform;
    const QString number = QString::number(ltfsDeviceIndex);
    Backend &b = backend();
    if (b.name() != "scsi-generic")
        return number;
    const std::uint64_t userClient = SCSIBridgeFindUserClient(registryEntryID);
    if (userClient == 0)
        return number;
    const auto entry = b.lookup(userClient);
    if (!entry)
        return number;
    const PropertyValue *name = findProperty(entry->properties, "BSD Name");
    // rfind with position 0 only tests for a prefix. A name such as "sg3" becomes "/dev/sg3". Any
    // other name, or a property without text, falls back to the bare number.
    if (!name || !name->text() || name->text()->rfind("sg", 0) != 0)
        return number;
    return QStringLiteral("/dev/") + QString::fromStdString(*name->text());
}

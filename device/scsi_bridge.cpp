/*
 * Maps registry entry IDs to SCSI commands: it finds the user client child of a drive's entry and
 * runs one command block through it synchronously. SCSIBridgeExecute walks a fixed chain of
 * service, plug-in, task device, exclusive access and task, then releases them at the end, so
 * every call pays the full open and close. Why exclusive access failed is kept per thread, cleared
 * at the start of each execute, and read back through SCSIBridgeAccessResult and
 * SCSIBridgeFailureText.
 */
#include "scsi_bridge.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/backend.h"

using namespace korvane::platform;

namespace {

// "SCSIBridge: ExecuteTaskSync svcResp=%d taskStatus=%d xfer=%llu\n", written
// for every command: built with to_chars and handed to the stream in one
// piece, without the cost of a formatted print on an unbuffered stream.
void writeExecutionLine(int serviceResponse, int status, unsigned long long transferred)
{
    char line[128];  // the longest line is 97 characters
    std::size_t n = 0;
    const auto put = [&](std::string_view t) {
        // put copies only what still fits, so an overlong line is cut off at 128 bytes rather than
        // overrunning the buffer.
        const std::size_t k = std::min(t.size(), sizeof line - n);
        std::memcpy(line + n, t.data(), k);
        n += k;
    };
    const auto number = [&](auto value) {
        // 24 characters hold the 20 digits of the largest unsigned long long, as well as a signed
        // int with its minus sign.
        char digits[24];
        put({digits, std::size_t(std::to_chars(digits, digits + sizeof digits, value).ptr - digits)});
    };
    put("SCSIBridge: ExecuteTaskSync svcResp=");
    number(serviceResponse);
    put(" taskStatus=");
    number(status);
    put(" xfer=");
    number(transferred);
    put("\n");
    std::fwrite(line, 1, n, stderr);
}

// These values are thread_local, so commands running on different threads each read back their own
// failure.
thread_local std::string t_failureText;
thread_local std::int32_t t_accessResult = 0;

}  // namespace

std::int32_t SCSIBridgeAccessResult()
{
    return t_accessResult;
}

const char *SCSIBridgeFailureText()
{
    return t_failureText.c_str();
}

std::uint64_t SCSIBridgeServiceForRegistryID(std::uint64_t registryEntryID)
{
    if (registryEntryID == 0)
        return 0;
    // The result is the same ID when the entry exists and 0 otherwise. An input of 0 never reaches
    // the backend.
    return backend().lookup(registryEntryID) ? registryEntryID : 0;
}

std::uint64_t SCSIBridgeFindUserClient(std::uint64_t registryEntryID)
{
    if (registryEntryID == 0)
        return 0;
    const auto entry = backend().lookup(registryEntryID);
    if (!entry)
        return 0;
    // The first child whose category text is SCSITaskUserClientDevice wins. Children that vanish
    // between look-ups are skipped, and so is a child with ID 0, since 0 means "none" to callers.
    for (EntryID childID : entry->children) {
        const auto child = backend().lookup(childID);
        if (!child)
            continue;
        const PropertyValue *category = findProperty(child->properties, "SCSITaskDeviceCategory");
        if (category && category->text() && *category->text() == "SCSITaskUserClientDevice"
            && child->id != 0)
            return child->id;
    }
    return 0;
}

SCSIBridgeError SCSIBridgeExecute(std::uint64_t userClientID, const std::uint8_t *cdb,
                                  std::uint8_t cdbLength, std::uint8_t *buffer,
                                  std::uint32_t bufferLength, bool isWrite,
                                  std::uint32_t timeoutMs, SCSIBridgeResult *result)
{
    // The scratch result lets callers pass a null pointer. The result is zeroed, and task status
    // FFh marks that no command status was received.
    SCSIBridgeResult scratch;
    SCSIBridgeResult &r = result ? *result : scratch;
    std::memset(&r, 0, sizeof r);
    r.taskStatus = 0xFF;
    t_failureText.clear();
    t_accessResult = 0;

    auto fail = [&](SCSIBridgeError code) {
        r.error = code;
        return code;
    };

    // The command block is a fixed 16 bytes: longer CDBs cannot be carried.
    if (!cdb || cdbLength == 0 || cdbLength > 16)
        return fail(kSCSIBridgeErrorInvalidArgument);

    // One reading of the entry serves both the look-up and the plug-in.
    std::unique_ptr<Service> service = userClientID != 0 ? backend().service(userClientID) : nullptr;
    if (!service) {
        std::fprintf(stderr, "SCSIBridge: service not found for registry ID %llu\n",
                     static_cast<unsigned long long>(userClientID));
        return fail(kSCSIBridgeErrorDeviceNotFound);
    }

    std::unique_ptr<ScsiPlugIn> plugIn;
    const IOReturn created = service->createPlugIn(plugIn);
    // The service is released as soon as the plug-in exists, because nothing later in the chain
    // uses it.
    service.reset();
    if (created != kIOReturnSuccess || !plugIn) {
        std::fprintf(stderr, "SCSIBridge: IOCreatePlugInInterfaceForService failed: 0x%x\n",
                     static_cast<unsigned>(created));
        return fail(kSCSIBridgeErrorPluginCreation);
    }

    std::unique_ptr<ScsiTaskDevice> device;
    const std::int32_t queried = plugIn->queryInterface(device);
    if (queried != 0 || !device) {
        std::fprintf(stderr, "SCSIBridge: QueryInterface failed: 0x%lx\n",
                     static_cast<unsigned long>(static_cast<long>(queried)));
        return fail(kSCSIBridgeErrorInterfaceQuery);
    }

    const IOReturn access = device->obtainExclusiveAccess();
    if (access != kIOReturnSuccess) {
        std::fprintf(stderr, "SCSIBridge: ObtainExclusiveAccess failed: 0x%x\n",
                     static_cast<unsigned>(access));
        // Kept for the caller: a node that is gone and one this user may not
        // open are not a drive in use.
        t_accessResult = access;
        t_failureText = device->failureText();
        return fail(kSCSIBridgeErrorExclusiveAccess);
    }

    std::unique_ptr<ScsiTask> task = device->createTask();
    if (!task) {
        std::fprintf(stderr, "SCSIBridge: CreateSCSITask failed\n");
        // Exclusive access is already held at this point, so it is given back before returning.
        device->releaseExclusiveAccess();
        return fail(kSCSIBridgeErrorTaskCreation);
    }

    // The command is copied into a zero-filled 16-byte block; a 6-byte TEST UNIT READY, for
    // example, leaves bytes 6-15 at zero.
    std::uint8_t block[16] = {};
    std::memcpy(block, cdb, cdbLength);
    if (const IOReturn rc = task->setCommandDescriptorBlock(block, cdbLength); rc != kIOReturnSuccess) {
        std::fprintf(stderr, "SCSIBridge: SetCommandDescriptorBlock failed: 0x%x\n",
                     static_cast<unsigned>(rc));
        r.error = kSCSIBridgeErrorExecution;
    } else if (buffer && bufferLength > 0) {
        const IOReturn sg = task->setScatterGather(
            buffer, bufferLength, isWrite ? DataDirection::toTarget : DataDirection::fromTarget);
        if (sg != kIOReturnSuccess) {
            std::fprintf(stderr, "SCSIBridge: SetScatterGatherEntries failed: 0x%x\n",
                         static_cast<unsigned>(sg));
            r.error = kSCSIBridgeErrorExecution;
        }
    }

    // The command runs only if the CDB and any scatter-gather were set; otherwise r.error already
    // holds the execution error and only the teardown below runs.
    if (r.error == kSCSIBridgeSuccess) {
        task->setTimeoutMs(timeoutMs);
        SenseBuffer sense{};
        TaskStatus status = 0xFF;
        std::uint64_t transferred = 0;
        std::int32_t serviceResponse = 0;
        const IOReturn rc = task->executeSync(sense, status, transferred, &serviceResponse);
        writeExecutionLine(static_cast<int>(rc), static_cast<int>(status),
                           static_cast<unsigned long long>(transferred));
        // GOOD, BUSY and RESERVATION CONFLICT are stored as they are, and CHECK CONDITION also
        // copies the fixed-length sense; any other status becomes FFh. The IOReturn from
        // executeSync appears only in the log line.
        switch (status) {
        case kTaskStatusGood:
        case kTaskStatusBusy:
        case kTaskStatusReservationConflict:
            r.taskStatus = status;
            break;
        case kTaskStatusCheckCondition:
            r.taskStatus = status;
            std::memcpy(r.senseData, sense.data(), kFixedSenseLength);
            r.senseDataLength = kFixedSenseLength;
            break;
        default:
            r.taskStatus = 0xFF;
            break;
        }
        // The transferred byte count is recorded whatever the status.
        r.dataTransferred = transferred;
    }

    // Teardown runs in reverse order of creation: task, exclusive access, device, plug-in.
    task.reset();
    device->releaseExclusiveAccess();
    device.reset();
    plugIn.reset();
    return r.error;
}

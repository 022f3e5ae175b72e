// The only path from the application to a tape drive: finds a logical unit's
// SCSI task user client and runs exactly one CDB on it under exclusive access.
// Stateless; callers run it off the main thread.
#pragma once

#include <cstdint>

extern "C" {

typedef std::int32_t SCSIBridgeError;
enum : SCSIBridgeError {
    kSCSIBridgeSuccess = 0,
    kSCSIBridgeErrorDeviceNotFound = -1,
    kSCSIBridgeErrorPluginCreation = -2,
    kSCSIBridgeErrorInterfaceQuery = -3,
    kSCSIBridgeErrorExclusiveAccess = -4,
    kSCSIBridgeErrorTaskCreation = -5,
    kSCSIBridgeErrorExecution = -6,
    kSCSIBridgeErrorInvalidArgument = -8,
};

typedef std::uint32_t SCSIBridgeTaskStatus;

typedef struct SCSIBridgeResult {
    SCSIBridgeError error;
    SCSIBridgeTaskStatus taskStatus;
    std::uint8_t senseData[96];
    std::uint32_t senseDataLength;
    std::uint64_t dataTransferred;
} SCSIBridgeResult;

// The service's handle is its registry entry ID here: 0 when none exists.
std::uint64_t SCSIBridgeServiceForRegistryID(std::uint64_t registryEntryID);

// The registry entry ID of the unit's first child of category
// "SCSITaskUserClientDevice", or 0.
std::uint64_t SCSIBridgeFindUserClient(std::uint64_t registryEntryID);

// Why the calling thread's last SCSIBridgeExecute ended with
// kSCSIBridgeErrorExclusiveAccess: the platform's result (held by another
// client, not permitted, no device), 0 after any other outcome; and its text
// for a person ("No permission for /dev/sg3 (group tape)"), empty when the
// platform said nothing more. Valid until the thread's next execution.
std::int32_t SCSIBridgeAccessResult();
const char *SCSIBridgeFailureText();

SCSIBridgeError SCSIBridgeExecute(std::uint64_t userClientID, const std::uint8_t *cdb,
                                  std::uint8_t cdbLength, std::uint8_t *buffer,
                                  std::uint32_t bufferLength, bool isWrite,
                                  std::uint32_t timeoutMs, SCSIBridgeResult *result);
}

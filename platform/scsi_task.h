// The SCSI task interface, modelled on the IOKit SCSI task user client: a
// plug-in for a user-client entry gives a device interface; the device gives
// exclusive access and tasks; a task carries one CDB, at most one data range,
// a time-out, and runs synchronously.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "registry.h"

namespace korvane::platform {

using IOReturn = std::int32_t;

inline constexpr IOReturn kIOReturnSuccess = 0;
inline constexpr IOReturn kIOReturnError = IOReturn(0xE00002BC);
inline constexpr IOReturn kIOReturnNoMemory = IOReturn(0xE00002BD);
inline constexpr IOReturn kIOReturnNoResources = IOReturn(0xE00002BE);
inline constexpr IOReturn kIOReturnBadArgument = IOReturn(0xE00002C2);
inline constexpr IOReturn kIOReturnExclusiveAccess = IOReturn(0xE00002C5);
inline constexpr IOReturn kIOReturnUnsupported = IOReturn(0xE00002C7);
inline constexpr IOReturn kIOReturnNoDevice = IOReturn(0xE00002C0);
inline constexpr IOReturn kIOReturnNotPermitted = IOReturn(0xE00002E2);
inline constexpr IOReturn kIOReturnNotAttached = IOReturn(0xE00002D9);
// COM-style result of an interface query.
inline constexpr std::int32_t kE_NOINTERFACE = std::int32_t(0x80004002);

// SCSI task status as the platform reports it: the SAM status byte, or one of
// the platform's own values for a task that never completed on the device.
using TaskStatus = std::uint32_t;
inline constexpr TaskStatus kTaskStatusGood = 0x00;
inline constexpr TaskStatus kTaskStatusCheckCondition = 0x02;
inline constexpr TaskStatus kTaskStatusConditionMet = 0x04;
inline constexpr TaskStatus kTaskStatusBusy = 0x08;
inline constexpr TaskStatus kTaskStatusReservationConflict = 0x18;
inline constexpr TaskStatus kTaskStatusTaskSetFull = 0x28;
inline constexpr TaskStatus kTaskStatusTaskAborted = 0x40;
// The command was sent but its end could not be collected: it may still be
// running on the drive, or have done its work.
inline constexpr TaskStatus kTaskStatusOutcomeUnknown = 0xFFFFFFFB;
inline constexpr TaskStatus kTaskStatusDeliveryFailure = 0xFFFFFFFC;
inline constexpr TaskStatus kTaskStatusDeviceNotResponding = 0xFFFFFFFD;
inline constexpr TaskStatus kTaskStatusProtocolTimeout = 0xFFFFFFFE;
inline constexpr TaskStatus kTaskStatusNoStatus = 0xFFFFFFFF;

// Service response of a synchronous execution.
inline constexpr std::int32_t kServiceResponseTaskComplete = 3;
inline constexpr std::int32_t kServiceResponseServiceDeliveryFailure = 2;

enum class DataDirection { none, fromTarget, toTarget };

constexpr std::size_t kFixedSenseLength = 18;
using SenseBuffer = std::array<std::uint8_t, kFixedSenseLength>;

class ScsiTask {
public:
    virtual ~ScsiTask() = default;
    virtual IOReturn setCommandDescriptorBlock(const std::uint8_t *cdb, std::uint8_t length) = 0;
    // One range; data moves in `direction`. Called at most once per task.
    virtual IOReturn setScatterGather(std::uint8_t *buffer, std::uint64_t length,
                                      DataDirection direction) = 0;
    virtual void setTimeoutMs(std::uint32_t ms) = 0;
    // Runs the task and blocks until it ends. Sense is fixed format and only
    // meaningful with CHECK CONDITION; it is cleared first.
    virtual IOReturn executeSync(SenseBuffer &sense, TaskStatus &status,
                                 std::uint64_t &transferCount,
                                 std::int32_t *serviceResponse = nullptr) = 0;
};

// What every backend's task keeps: the command block, one data range and the
// time-out. Backends implement the execution.
class ScsiTaskBase : public ScsiTask {
public:
    IOReturn setCommandDescriptorBlock(const std::uint8_t *cdb, std::uint8_t length) override
    {
        if (!cdb || length == 0 || length > sizeof cdb_)
            return kIOReturnBadArgument;
        std::copy_n(cdb, length, cdb_);
        cdbLength_ = length;
        return kIOReturnSuccess;
    }

    IOReturn setScatterGather(std::uint8_t *buffer, std::uint64_t length,
                              DataDirection direction) override
    {
        if (length > 0xFFFFFFFFULL)
            return kIOReturnBadArgument;
        buffer_ = buffer;
        length_ = length;
        direction_ = direction;
        return kIOReturnSuccess;
    }

    void setTimeoutMs(std::uint32_t ms) override { timeoutMs_ = ms; }

protected:
    std::uint8_t cdb_[16] = {};
    std::uint8_t cdbLength_ = 0;
    std::uint8_t *buffer_ = nullptr;
    std::uint64_t length_ = 0;
    DataDirection direction_ = DataDirection::none;
    std::uint32_t timeoutMs_ = 0;
};

class ScsiTaskDevice {
public:
    virtual ~ScsiTaskDevice() = default;
    virtual IOReturn obtainExclusiveAccess() = 0;
    virtual void releaseExclusiveAccess() = 0;
    virtual std::unique_ptr<ScsiTask> createTask() = 0;  // null on failure
    // Why the last obtainExclusiveAccess failed, for a person ("No permission
    // for /dev/sg3 (group tape)"); empty when the backend has nothing to add.
    virtual std::string failureText() const { return {}; }
};

class ScsiPlugIn {
public:
    virtual ~ScsiPlugIn() = default;
    // Gives the device interface, or a non-zero result (kE_NOINTERFACE) and null.
    virtual std::int32_t queryInterface(std::unique_ptr<ScsiTaskDevice> &out) = 0;
};

}  // namespace korvane::platform

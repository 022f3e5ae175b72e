// One SCSI command through the Linux SCSI generic driver, and the rules it
// keeps on a real host: minimum time-outs, retries only for commands that read
// only, a command that moves or writes the medium never sent twice, and every
// errno and transport result named in the diagnostics.
#pragma once

#include <scsi/sg.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>

#include "scsi_task.h"

namespace korvane::platform::sg {

// Every command's time-out on this backend is at least this long: a Linux
// time-out starts the midlayer's error recovery, which can reset every device
// on the host adapter. Longer time-outs are kept.
inline constexpr std::uint32_t kMinimumTimeoutMs = 60000;
// How often a command that reads only is sent again after a transient
// transport result (bus busy, soft error, immediate retry, requeue, transport
// disrupted), and the pause before each new attempt.
inline constexpr int kTransientRetries = 3;
inline constexpr int kTransientRetryDelayMs = 100;

// The system calls made on device nodes. Results are as the kernel gives
// them: a descriptor or byte count, or the negative errno. Tests replace it.
class System {
public:
    virtual ~System() = default;
    virtual int open(const std::string &path, int flags) = 0;
    virtual void close(int fd) = 0;
    virtual int ioctl(int fd, unsigned long request, void *arg) = 0;
    virtual long write(int fd, const void *data, std::size_t length) = 0;
    virtual long read(int fd, void *data, std::size_t length) = 0;
    virtual int fstat(int fd, struct stat &st) = 0;
    virtual int fcntl(int fd, int command, int arg) = 0;
};

// The kernel's own calls.
std::shared_ptr<System> realSystem();

std::uint32_t effectiveTimeoutMs(std::uint32_t requestedMs);

// TEST UNIT READY, INQUIRY, LOG SENSE, MODE SENSE, READ ATTRIBUTE, READ
// BUFFER, REPORT DENSITY SUPPORT: the commands that may be sent again.
bool readsOnly(std::uint8_t opcode);

// "ENODEV (No such device)"; unknown numbers read "errno 200 (…)".
std::string errnoText(int error);
// "DID_TIME_OUT"; unknown values read "host byte 0x42".
std::string hostByteName(int host);
bool isTransientHostByte(int host);

// What an open's errno means for the drive.
enum class OpenProblem { none, noPermission, gone, inUse, other };
OpenProblem classifyOpenError(int error);
IOReturn openResult(int error);
// "No permission for /dev/sg3 (group tape)": the node and the group that
// owns it, so the administrator knows which group to join.
std::string noPermissionText(const std::string &node);

// What became of one command.
struct Outcome {
    IOReturn result = kIOReturnSuccess;  // the task's return: not success when nothing was run
    TaskStatus status = kTaskStatusNoStatus;
    std::uint64_t transferred = 0;
    SenseBuffer sense{};  // fixed format, with CHECK CONDITION
    Bytes rawSense;       // as the device sent it, up to 96 bytes
    bool transient = false;  // a transport result after which a read-only command may be sent again
    std::string what;        // for the log: the errno or transport result; empty when all went well
};

// The header as the driver returned it (call error 0), or the errno of a
// failed call. Pure: reads only the header and the sense bytes it points to.
// EINTR is "outcome unknown": the command may be running.
Outcome reduce(const sg_io_hdr_t &header, int callError);

struct Command {
    const std::uint8_t *cdb = nullptr;
    std::uint8_t cdbLength = 0;
    std::uint8_t *buffer = nullptr;
    std::uint64_t length = 0;
    DataDirection direction = DataDirection::none;
    std::uint32_t timeoutMs = 0;
};

// Runs one command on an open, blocking descriptor of `node`. Commands that
// read only go through SG_IO and are sent again on a transient transport
// result; every other command is submitted once with write() and collected
// with read(), so a signal that interrupts the wait never sends it again.
Outcome run(System &system, int fd, const std::string &node, const Command &command);

}  // namespace korvane::platform::sg

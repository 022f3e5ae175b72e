/*
 * Sends SCSI commands to Linux sg device nodes and turns each reply into an Outcome. System wraps
 * the system calls so that each returns a negative errno on failure, and realSystem hands out one
 * shared instance of it. run copies the CDB and builds an sg_io_hdr_t with header. Opcodes that
 * readsOnly accepts go through the blocking SG_IO ioctl and are resent on transient failures;
 * every other command is submitted once with write and collected with read. reduce maps either the
 * call error or the returned header to a status, result, transfer count and sense, and logOutcome
 * writes it to the diagnostics.
 */
#include "sg_io.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "diagnostics.h"
#include "sense_convert.h"

namespace korvane::platform::sg {
namespace {

// Each wrapper returns the call's result or the negated errno, so callers test the sign and negate
// it back; open adds O_CLOEXEC to every descriptor.
class RealSystem final : public System {
public:
    int open(const std::string &path, int flags) override
    {
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
        return fd < 0 ? -errno : fd;
    }
    void close(int fd) override { ::close(fd); }
    int ioctl(int fd, unsigned long request, void *arg) override
    {
        const int rc = ::ioctl(fd, request, arg);
        return rc < 0 ? -errno : rc;
    }
    long write(int fd, const void *data, std::size_t length) override
    {
        const ssize_t n = ::write(fd, data, length);
        return n < 0 ? -errno : long(n);
    }
    long read(int fd, void *data, std::size_t length) override
    {
        const ssize_t n = ::read(fd, data, length);
        return n < 0 ? -errno : long(n);
    }
    int fstat(int fd, struct stat &st) override { return ::fstat(fd, &st) < 0 ? -errno : 0; }
    int fcntl(int fd, int command, int arg) override
    {
        const int rc = ::fcntl(fd, command, arg);
        return rc < 0 ? -errno : rc;
    }
};

// Host bytes of the SCSI midlayer (include/scsi/scsi_status.h).
constexpr const char *kHostBytes[] = {
    "DID_OK",           "DID_NO_CONNECT",  "DID_BUS_BUSY",          "DID_TIME_OUT",
    "DID_BAD_TARGET",   "DID_ABORT",       "DID_PARITY",            "DID_ERROR",
    "DID_RESET",        "DID_BAD_INTR",    "DID_PASSTHROUGH",       "DID_SOFT_ERROR",
    "DID_IMM_RETRY",    "DID_REQUEUE",     "DID_TRANSPORT_DISRUPTED", "DID_TRANSPORT_FAILFAST",
    "DID_TARGET_FAILURE", "DID_NEXUS_FAILURE", "DID_ALLOC_FAILURE", "DID_MEDIUM_ERROR",
    "DID_TRANSPORT_MARGINAL"};
constexpr int kDidTimeOut = 0x03;
constexpr int kDidNoConnect = 0x01;
constexpr int kDidBadTarget = 0x04;
// Driver status codes are compared only against the low four bits of driver_status, as reduce
// does.
constexpr int kDriverTimeout = 0x06;
constexpr int kDriverSense = 0x08;

std::string opcodeText(std::uint8_t opcode)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02Xh", opcode);
    return buf;
}

std::string hex(const Bytes &bytes)
{
    std::string out;
    char buf[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The first byte gets no leading space, and buf holds " XX" plus the terminator; for
        // example {0x70, 0x05} gives "70 05".
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
        out += buf;
    }
    return out;
}

// The header starts zeroed, and data transfer is set only when there is a buffer, a positive
// length and a direction; otherwise it stays SG_DXFER_NONE even if a buffer was passed. mx_sb_len
// is cut to eight bits, and run passes 96.
sg_io_hdr_t header(const Command &c, std::uint8_t *cdb, std::uint8_t *sense, std::size_t senseLength)
{
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.cmdp = cdb;
    io.cmd_len = c.cdbLength;
    io.sbp = sense;
    io.mx_sb_len = std::uint8_t(senseLength);
    io.timeout = effectiveTimeoutMs(c.timeoutMs);
    io.dxfer_direction = SG_DXFER_NONE;
    if (c.buffer && c.length > 0 && c.direction != DataDirection::none) {
        io.dxferp = c.buffer;
        io.dxfer_len = unsigned(c.length);
        io.dxfer_direction = c.direction == DataDirection::toTarget ? SG_DXFER_TO_DEV : SG_DXFER_FROM_DEV;
    }
    return io;
}

// The mask 0x7E matches response codes 0x72 and 0x73, the descriptor-format sense, which is dumped
// even when it is short.
void logOutcome(const std::string &node, std::uint8_t opcode, const Outcome &o)
{
    if (!o.what.empty())
        diagnostic(node + ": command " + opcodeText(opcode) + ": " + o.what);
    // The 18-byte view loses what lies beyond it; the log keeps it all.
    if (o.status == kTaskStatusCheckCondition && !o.rawSense.empty()
        && (o.rawSense.size() > kFixedSenseLength || (o.rawSense[0] & 0x7E) == 0x72))
        diagnostic(node + ": command " + opcodeText(opcode) + ": sense (" + std::to_string(o.rawSense.size())
                   + " bytes) " + hex(o.rawSense));
}

}  // namespace

std::shared_ptr<System> realSystem()
{
    // A function-local static, so the first call creates the instance once and every later caller
    // shares it.
    static const auto system = std::make_shared<RealSystem>();
    return system;
}

std::uint32_t effectiveTimeoutMs(std::uint32_t requestedMs)
{
    // A request below the floor is raised to it; for example, 0 becomes kMinimumTimeoutMs.
    return std::max(requestedMs, kMinimumTimeoutMs);
}

// Opcodes that return true take run's retrying SG_IO path, which may send them more than once; all
// others are sent exactly once.
bool readsOnly(std::uint8_t opcode)
{
    switch (opcode) {
    case 0x00:  // TEST UNIT READY
    case 0x12:  // INQUIRY
    case 0x4D:  // LOG SENSE
    case 0x1A:  // MODE SENSE(6)
    case 0x5A:  // MODE SENSE(10)
    case 0x8C:  // READ ATTRIBUTE
    case 0x3C:  // READ BUFFER
    case 0x44:  // REPORT DENSITY SUPPORT
        return true;
    default:
        return false;
    }
}

std::string errnoText(int error)
{
    // strerrorname_np returns null for numbers it does not know, so the text falls back to "errno
    // N". The result looks like "NAME (description)".
    const char *name = strerrorname_np(error);
    const std::string described = std::strerror(error);
    return (name ? std::string(name) : "errno " + std::to_string(error)) + " (" + described + ")";
}

std::string hostByteName(int host)
{
    // The host byte indexes the 21-entry table directly; 21 and above, or a negative value, gives
    // text such as "host byte 0x15".
    if (host >= 0 && std::size_t(host) < std::size(kHostBytes))
        return kHostBytes[host];
    char buf[24];
    std::snprintf(buf, sizeof buf, "host byte 0x%02X", unsigned(host));
    return buf;
}

// reduce copies this into Outcome::transient, and run uses that flag to resend read-only commands.
bool isTransientHostByte(int host)
{
    switch (host) {
    case 0x02:  // DID_BUS_BUSY
    case 0x0B:  // DID_SOFT_ERROR
    case 0x0C:  // DID_IMM_RETRY
    case 0x0D:  // DID_REQUEUE
    case 0x0E:  // DID_TRANSPORT_DISRUPTED
        return true;
    default:
        return false;
    }
}

// Takes a positive errno; 0 means the open succeeded.
OpenProblem classifyOpenError(int error)
{
    switch (error) {
    case 0: return OpenProblem::none;
    case EACCES:
    case EPERM:
    case EROFS: return OpenProblem::noPermission;
    case ENOENT:
    case ENODEV:
    case ENXIO: return OpenProblem::gone;
    case EBUSY: return OpenProblem::inUse;
    default: return OpenProblem::other;
    }
}

IOReturn openResult(int error)
{
    switch (classifyOpenError(error)) {
    case OpenProblem::none: return kIOReturnSuccess;
    case OpenProblem::noPermission: return kIOReturnNotPermitted;
    case OpenProblem::gone: return kIOReturnNoDevice;
    case OpenProblem::inUse: return kIOReturnExclusiveAccess;
    case OpenProblem::other: break;
    }
    return kIOReturnError;
}

// Adds the node's group name, or the numeric gid if the lookup fails or does not fit the 1024-byte
// buffer; if stat fails, only the bare message is returned.
std::string noPermissionText(const std::string &node)
{
    std::string text = "No permission for " + node;
    struct stat st {};
    if (::stat(node.c_str(), &st) != 0)
        return text;
    char buf[1024];
    struct group g {};
    struct group *found = nullptr;
    if (getgrgid_r(st.st_gid, &g, buf, sizeof buf, &found) == 0 && found)
        return text + " (group " + found->gr_name + ")";
    return text + " (group " + std::to_string(st.st_gid) + ")";
}

// EINTR is reported as an unknown outcome, not a failed result, because the command may already be
// on the drive. Other call errors set only result and what, leaving status at its default.
Outcome reduce(const sg_io_hdr_t &h, int callError)
{
    Outcome o;
    if (callError == EINTR) {
        o.status = kTaskStatusOutcomeUnknown;
        o.what = "wait interrupted, " + errnoText(callError) + ": the command was sent, its outcome is unknown";
        return o;
    }
    if (callError != 0) {
        switch (callError) {
        case ENODEV:
        case ENXIO:
        case ENOENT: o.result = kIOReturnNoDevice; break;
        case EACCES:
        case EPERM: o.result = kIOReturnNotPermitted; break;
        case EBUSY: o.result = kIOReturnExclusiveAccess; break;
        case ENOMEM: o.result = kIOReturnNoMemory; break;
        case EINVAL: o.result = kIOReturnBadArgument; break;
        default: o.result = kIOReturnError; break;
        }
        o.what = "failed with " + errnoText(callError);
        return o;
    }
    // A negative resid counts as 0, and a resid larger than dxfer_len yields 0; for example,
    // dxfer_len 512 with resid 112 gives 400.
    const unsigned resid = h.resid > 0 ? unsigned(h.resid) : 0;
    o.transferred = h.dxfer_len >= resid ? h.dxfer_len - resid : 0;
    const int host = h.host_status;
    // Timeouts are checked first, so DID_TIME_OUT never sets transient.
    if (host == kDidTimeOut || (h.driver_status & 0x0F) == kDriverTimeout) {
        o.status = kTaskStatusProtocolTimeout;
        o.what = "transport result " + (host ? hostByteName(host) : std::string("DRIVER_TIMEOUT"));
    } else if (host != 0) {
        o.status = host == kDidNoConnect || host == kDidBadTarget ? kTaskStatusDeviceNotResponding
                                                                  : kTaskStatusDeliveryFailure;
        o.transient = isTransientHostByte(host);
        o.what = "transport result " + hostByteName(host);
    } else {
        // The low bit of the SCSI status is masked off before comparison.
        o.status = h.status & 0xFE;
    }
    // Sense is kept only if the kernel wrote some, and either the status is CHECK CONDITION or the
    // driver flagged sense. The copy is limited to the bytes written, the buffer size and 96; the
    // fixed-format view is built only for CHECK CONDITION.
    const bool senseCame = h.sbp && h.sb_len_wr > 0
                           && (o.status == kTaskStatusCheckCondition || (h.driver_status & 0x0F) == kDriverSense);
    if (senseCame) {
        const std::size_t n = std::min<std::size_t>({h.sb_len_wr, h.mx_sb_len, 96});
        o.rawSense.assign(h.sbp, h.sbp + n);
        if (o.status == kTaskStatusCheckCondition)
            o.sense = toFixedSense(h.sbp, n);
    }
    return o;
}

Outcome run(System &system, int fd, const std::string &node, const Command &c)
{
    // CDBs longer than 16 bytes are truncated in the local copy, and the opcode is read from that
    // copy.
    std::uint8_t cdb[16] = {};
    std::copy_n(c.cdb, std::min<std::size_t>(c.cdbLength, sizeof cdb), cdb);
    std::uint8_t sense[96] = {};
    const std::uint8_t opcode = cdb[0];

    if (readsOnly(opcode)) {
        Outcome o;
        for (int attempt = 0;; ++attempt) {
            // Cleared on every attempt so that sense from an earlier try cannot be read as this
            // one's.
            std::fill(std::begin(sense), std::end(sense), 0);
            sg_io_hdr_t io = header(c, cdb, sense, sizeof sense);
            const int rc = system.ioctl(fd, SG_IO, &io);
            o = reduce(io, rc < 0 ? -rc : 0);
            // A transient host byte or an interrupted ioctl triggers a resend, up to
            // kTransientRetries extra sends in total.
            const bool again = (o.transient || rc == -EINTR) && attempt < kTransientRetries;
            if (!again)
                break;
            diagnostic(node + ": command " + opcodeText(opcode) + ": " + o.what + "; sending it again ("
                       + std::to_string(attempt + 1) + " of " + std::to_string(kTransientRetries) + ")");
            std::this_thread::sleep_for(std::chrono::milliseconds(kTransientRetryDelayMs));
        }
        logOutcome(node, opcode, o);
        return o;
    }

    // Submitted once: whatever interrupts the wait, the command is not sent again.
    sg_io_hdr_t io = header(c, cdb, sense, sizeof sense);
    const long written = system.write(fd, &io, sizeof io);
    if (written < 0) {
        // An interrupted write is turned into EIO so that reduce reports a failure rather than an
        // unknown outcome, since nothing was submitted.
        Outcome o = reduce(io, -int(written) == EINTR ? EIO : -int(written));
        o.what = "not sent: submission failed with " + errnoText(-int(written));
        logOutcome(node, opcode, o);
        return o;
    }
    for (;;) {
        // read writes the completed header back into io. EAGAIN, from a non-blocking descriptor,
        // is polled every 10 ms.
        const long got = system.read(fd, &io, sizeof io);
        if (got >= 0)
            break;
        if (got == -EAGAIN) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (got == -EINTR) {
            // The command is still the drive's: keep the descriptor (and with
            // it the drive) and wait on for this same command.
            diagnostic(node + ": wait for command " + opcodeText(opcode) + " interrupted ("
                       + errnoText(-int(got)) + "); still waiting for the same command");
            continue;
        }
        // Any other read error leaves a sent command whose result is lost, so the outcome is
        // reported as unknown.
        Outcome o;
        o.status = kTaskStatusOutcomeUnknown;
        o.what = "wait failed with " + errnoText(-int(got)) + ": the command was sent, its outcome is unknown";
        logOutcome(node, opcode, o);
        return o;
    }
    Outcome o = reduce(io, 0);
    logOutcome(node, opcode, o);
    return o;
}

}  // namespace korvane::platform::sg

// Drive enumeration, opening a drive with exclusive access, running one SCSI
// command, the hex dump and the scan command.
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>

#include "ltocheck.h"
#include "platform/backend.h"
#include "platform/printable_text.h"

namespace ltocheck {

using namespace korvane::platform;

// When set, task_execute prints each CDB and then the command's result, status, byte count and, on
// a non-zero status, its sense bytes.
bool g_verbose = false;
bool g_dry_run = false;
bool g_raw = false;

namespace {

// Used whenever a caller passes a time-out of zero or less.
constexpr int kDefaultTimeoutMs = 60000;
constexpr int kInquiryTimeoutMs = 30000;
constexpr int kInquiryLength = 96;
constexpr int kSerialPageLength = 64;
// Standard INQUIRY data up to the end of the revision field.
constexpr int kMinimumInquiryLength = 36;

// Why the drive's unit cannot be used, or nothing.
const std::string *unit_problem(const Registry &registry, EntryID userClient)
{
    // The unit is the registry parent of the user client. The result is null when that entry or
    // the problem property is missing, so a null return means the drive may be opened.
    const RegistryEntry *unit = registry.entry(registry.parent(userClient));
    const PropertyValue *problem = unit ? findProperty(unit->properties, kUnitProblemProperty) : nullptr;
    return problem ? problem->text() : nullptr;
}

// Returns -1 when the task cannot be created or set up or the transport fails, -2 when the command
// ran but ended with a status other than GOOD, and otherwise the bytes moved. When `sense` is
// given, it is filled after execution even on failure.
long long task_execute(ScsiTaskDevice &device, const std::uint8_t *cdb, int cdb_len, void *buf,
                       long long len, int dir, SenseTriple *sense, int timeout_ms)
{
    std::unique_ptr<ScsiTask> task = device.createTask();
    if (!task)
        return -1;
    if (g_verbose) {
        std::printf("  CDB (%d bytes): ", cdb_len);
        for (int i = 0; i < cdb_len; ++i)
            std::printf("%02x ", cdb[i]);
        std::printf("\n");
    }
    if (task->setCommandDescriptorBlock(cdb, std::uint8_t(cdb_len)) != kIOReturnSuccess)
        return -1;
    // A data phase is set up only with both a buffer and a direction. A negative `len` gives a
    // zero-length transfer.
    if (buf && dir != kDirNone) {
        const DataDirection direction = dir == kDirIn ? DataDirection::fromTarget : DataDirection::toTarget;
        if (task->setScatterGather(static_cast<std::uint8_t *>(buf), len > 0 ? std::uint64_t(len) : 0,
                                   direction)
            != kIOReturnSuccess)
            return -1;
    }
    task->setTimeoutMs(std::uint32_t(timeout_ms > 0 ? timeout_ms : kDefaultTimeoutMs));
    SenseBuffer senseData{};
    TaskStatus status = kTaskStatusNoStatus;
    std::uint64_t count = 0;
    const IOReturn rc = task->executeSync(senseData, status, count);
    task.reset();
    if (sense) {
        // Fixed-format sense holds the key in the low nibble of byte 2, the ASC in byte 12 and the
        // ASCQ in byte 13. The mask drops the valid bit and the deferred bit. So 0x70, 0x71 and
        // 0xF0 count as present, but descriptor format 0x72 does not (0x72 & 0x7E = 0x72).
        sense->byte2 = senseData[2];
        sense->asc = senseData[12];
        sense->ascq = senseData[13];
        sense->present = (senseData[0] & 0x7E) == 0x70;  // fixed format, current or deferred
        sense->status = status;
        sense->sent = rc == kIOReturnSuccess;
    }
    if (g_verbose) {
        std::printf("  Result: 0x%08X, Status: %d, Transferred: %llu\n", unsigned(rc), int(status),
                    static_cast<unsigned long long>(count));
        if (status != 0)
            std::printf("  Sense: SK=0x%02X ASC=0x%02X ASCQ=0x%02X\n", senseData[2] & 0x0F, senseData[12],
                        senseData[13]);
    }
    if (rc != kIOReturnSuccess)
        return -1;
    // Checked after the transport result, so -2 always means the drive answered. Example: with
    // `len` 96 and a transport that claims 128 bytes, the call returns 96.
    if (status != kTaskStatusGood)
        return -2;
    // Never more than the buffer holds, whatever the transport claims.
    if (len >= 0 && count > std::uint64_t(len))
        count = std::uint64_t(len);
    return static_cast<long long>(count);
}

}  // namespace

// Reads `count` bytes as a big-endian number. For example, {0x01, 0x02} with a count of 2 gives
// 0x0102 = 258. A count of 0 gives 0, and more than 8 bytes shifts the first ones out.
std::uint64_t be(const std::uint8_t *p, int count)
{
    std::uint64_t v = 0;
    for (int i = 0; i < count; ++i)
        v = (v << 8) | p[i];
    return v;
}

// The sense is cleared before the context check, so a caller still gets a cleared triple when the
// context or its device is missing.
long long drive_execute(DriveContext *ctx, const std::uint8_t *cdb, int cdb_len, void *buf, long long len,
                        int dir, SenseTriple *sense, int timeout_ms)
{
    if (sense)
        sense->clear();
    if (!ctx || !ctx->device)
        return -1;
    return task_execute(*ctx->device, cdb, cdb_len, buf, len, dir, sense, timeout_ms);
}

namespace {

// Steps run in this order: plug-in, context, SCSI device interface, exclusive access, then
// INQUIRY. Each failure prints its own line and returns null. Only a drive that answered INQUIRY
// with at least 36 bytes is returned.
DriveHandle drive_open_entry(EntryID userClient, int n)
{
    std::unique_ptr<ScsiPlugIn> plugIn;
    if (backend().createPlugIn(userClient, plugIn) != kIOReturnSuccess || !plugIn) {
        std::fprintf(stderr, "ERROR: Could not create plugin interface\n");
        return nullptr;
    }
    DriveHandle ctx(new (std::nothrow) DriveContext);
    if (!ctx)
        return nullptr;
    std::unique_ptr<ScsiTaskDevice> device;
    const std::int32_t queried = plugIn->queryInterface(device);
    plugIn.reset();
    if (queried != 0 || !device) {
        std::fprintf(stderr, "ERROR: Could not get SCSI device interface\n");
        return nullptr;
    }
    const IOReturn access = device->obtainExclusiveAccess();
    // In-use and permission refusals get their own message. Any other failure falls through to the
    // generic line below.
    if (access == kIOReturnExclusiveAccess || access == kIOReturnNotPermitted) {
        std::fprintf(stderr,
                     "ERROR: kSCSIBridgeErrorPluginCreation (drive in use or permission denied — 0x%08X)\n",
                     unsigned(access));
        return nullptr;
    }
    if (access != kIOReturnSuccess) {
        std::fprintf(stderr, "ERROR: Could not get exclusive access (0x%08X)\n", unsigned(access));
        return nullptr;
    }
    ctx->device = std::move(device);
    ctx->index = n;

    // A drive that cannot say what it is is not used: every field of its
    // identity would read empty.
    std::uint8_t inquiry[kInquiryLength] = {};
    // INQUIRY is opcode 0x12. Byte 4 is the allocation length, 96.
    const std::uint8_t inquiryCdb[6] = {0x12, 0x00, 0x00, 0x00, kInquiryLength, 0x00};
    SenseTriple sense;
    const long long got =
        drive_execute(ctx.get(), inquiryCdb, 6, inquiry, kInquiryLength, kDirIn, &sense, kInquiryTimeoutMs);
    // A reply shorter than 36 bytes covers both errors (-1, -2) and short data. failure_name is
    // consulted only for the negative results.
    if (got < kMinimumInquiryLength) {
        std::fprintf(stderr, "ERROR: Could not read drive identification (%s)\n",
                     got < 0 ? failure_name(sense) : "no data");
        return nullptr;
    }
    // The buffers start zero-filled: bytes the drive did not send read as empty.
    copy_trimmed(ctx->vendor, inquiry + 8, 8, false);
    copy_trimmed(ctx->product, inquiry + 16, 16, false);
    copy_trimmed(ctx->revision, inquiry + 32, 4, false);
    copy_trimmed(ctx->serial, inquiry + 36, 8, false);
    // With no serial in INQUIRY, VPD page 0x80 is asked for (EVPD bit in byte 1, page code in byte
    // 2). Its length in byte 3 is used only if it is 1–15 and fully received. For example, 14
    // bytes back with a length of 10 passes (4+10 ≤ 14) and copies 10 bytes.
    if (ctx->serial[0] == '\0' || ctx->serial[0] == ' ') {
        std::uint8_t page[kSerialPageLength] = {};
        const std::uint8_t serialCdb[6] = {0x12, 0x01, 0x80, 0x00, kSerialPageLength, 0x00};
        const long long n80 = drive_execute(ctx.get(), serialCdb, 6, page, kSerialPageLength, kDirIn,
                                            nullptr, kInquiryTimeoutMs);
        if (n80 > 3 && page[3] >= 1 && page[3] <= 15 && 4 + page[3] <= n80)
            copy_trimmed(ctx->serial, page + 4, page[3], false);
    }
    const char *p = ctx->product;
    ctx->is_lto9_plus = std::strstr(p, "HH9") || std::strstr(p, "TD9") || std::strstr(p, "HHA")
                        || std::strstr(p, "TDA");
    // NULs are trimmed here as well, because bytes 48–55 may lie beyond what the drive sent and
    // stay zero.
    copy_trimmed(ctx->part_number, inquiry + 48, 8, true);
    return ctx;
}

}  // namespace

// `out` needs count+1 bytes. Only trailing blanks are cleared, plus trailing NULs when `nuls` is
// set. With `nuls` false, the bytes "AB \0" stop at the NUL and leave "AB " with its blank.
void copy_trimmed(char *out, const std::uint8_t *in, int count, bool nuls)
{
    std::memcpy(out, in, std::size_t(count));
    out[count] = '\0';
    for (int i = count - 1; i >= 0 && (out[i] == ' ' || (nuls && out[i] == '\0')); --i)
        out[i] = '\0';
}

DriveHandle drive_open(int n)
{
    // Only the numbering and the addressed unit: a run costs the same however
    // many drives the chassis holds.
    const NumberedDrive drive = backend().numberedDrive(n);
    // The backend's problems are printed only when no user client was found for the number.
    if (!drive.userClient) {
        for (const std::string &problem : drive.problems)
            std::fprintf(stderr, "ERROR: %s\n", printable(problem.c_str()).c_str());
        std::fprintf(stderr, "ERROR: Drive %d not found\n", n);
        return nullptr;
    }
    if (!drive.unitProblem.empty()) {
        std::fprintf(stderr, "ERROR: %s\n", drive.unitProblem.c_str());
        return nullptr;
    }
    return drive_open_entry(*drive.userClient, n);
}

// Exclusive access is released before the context is freed, so the drive is free for the next
// open.
void drive_close(DriveContext *ctx)
{
    if (!ctx)
        return;
    if (ctx->device)
        ctx->device->releaseExclusiveAccess();
    delete ctx;
}

// Prints 16 bytes per line, with hex in pairs and a printable-ASCII column. For example, n = 20
// gives lines at 0000 and 0010. The second line pads its 12 missing hex cells with blanks, and its
// ASCII column shows only 4 characters. When n ≤ 0, only the title and header appear.
void hex_dump(const char *title, const std::uint8_t *data, long long n)
{
    if (title)
        std::printf("%s (%d bytes):\n", title, int(n));
    std::printf("            0 1  2 3  4 5  6 7  8 9  A B  C D  E F   0123456789ABCDEF\n");
    for (long long line = 0; line < n; line += 16) {
        std::printf("    %04X - ", unsigned(line));
        for (int j = 0; j < 16; ++j) {
            if (line + j < n)
                std::printf("%02X", data[line + j]);
            else
                std::printf("  ");
            if (j % 2 == 1)
                std::printf(" ");
        }
        std::printf(" [");
        for (int j = 0; j < 16 && line + j < n; ++j) {
            const std::uint8_t c = data[line + j];
            std::putchar(c >= 0x20 && c <= 0x7E ? c : '.');
        }
        std::printf("]\n");
    }
}

const char *sense_key_name(int key)
{
    static const char *const kNames[16] = {
        "NO SENSE",        "RECOVERED ERROR", "NOT READY",       "MEDIUM ERROR",
        "HARDWARE ERROR",  "ILLEGAL REQUEST", "UNIT ATTENTION",  "DATA PROTECT",
        "BLANK CHECK",     "VENDOR SPECIFIC", "COPY ABORTED",    "ABORTED COMMAND",
        "EQUAL",           "VOLUME OVERFLOW", "MISCOMPARE",      "RESERVED"};
    // The mask maps any int onto one of the 16 names.
    return kNames[key & 0x0F];
}

// The checks run in order: not sent first, then the sense key when fixed-format sense came back,
// and only then the task status.
const char *failure_name(const SenseTriple &sense)
{
    if (!sense.sent)
        return "command could not be sent";
    if (sense.present)
        return sense_key_name(sense.key());
    switch (sense.status) {
    case kTaskStatusGood: return "no error";
    case kTaskStatusCheckCondition: return "CHECK CONDITION without sense data";
    case kTaskStatusBusy: return "BUSY";
    case kTaskStatusReservationConflict: return "RESERVATION CONFLICT";
    case kTaskStatusTaskSetFull: return "TASK SET FULL";
    case kTaskStatusTaskAborted: return "TASK ABORTED";
    case kTaskStatusProtocolTimeout: return "TIMED OUT";
    // Sent, but its end never came back: the drive may have done it.
    case kTaskStatusOutcomeUnknown: return "OUTCOME UNKNOWN";
    case kTaskStatusDeliveryFailure:
    case kTaskStatusDeviceNotResponding: return "NO RESPONSE";
    default: return "failed";
    }
}

std::string printable(const char *text, std::size_t length)
{
    return printableText(std::string_view(text, length));
}

std::string printable(const char *text)
{
    // `text` must be NUL-terminated.
    return printable(text, std::strlen(text));
}

// The first match in table order wins, newest generation first. For example, a product containing
// TD7 gives "LTO-7", and one with no listed code gives "Unknown".
const char *generation_text(const char *product)
{
    static const struct {
        const char *a, *b, *name;
    } kGenerations[] = {{"HHA", "TDA", "LTO-10"}, {"HH9", "TD9", "LTO-9"}, {"HH8", "TD8", "LTO-8"},
                        {"HH7", "TD7", "LTO-7"},  {"HH6", "TD6", "LTO-6"}, {"HH5", "TD5", "LTO-5"}};
    for (const auto &g : kGenerations)
        if (std::strstr(product, g.a) || std::strstr(product, g.b))
            return g.name;
    return "Unknown";
}

int cmd_scan()
{
    std::printf("Scanning for tape drives...\n\n");
    // One registry snapshot: each unit is read once.
    const Registry registry = backend().snapshot();
    const std::vector<EntryID> drives = tapeDriveClients(registry);
    const std::size_t count = drives.size();
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < count; ++i) {
        // A unit the registry marks with a problem is listed with that problem and never opened.
        // The problem is remembered so the registry-wide list below does not print it twice.
        if (const std::string *problem = unit_problem(registry, drives[i])) {
            std::printf("#%d tape%d - %s\n", int(i), int(i), printable(problem->c_str()).c_str());
            shown.push_back(*problem);
            continue;
        }
        // A failed open prints its own error and no scan line. Each opened drive is released when
        // its handle leaves scope at the end of the iteration.
        DriveHandle ctx = drive_open_entry(drives[i], int(i));
        if (!ctx)
            continue;
        std::printf("#%d tape%d - %s %s [%s] FW:%s S/N:%s\n", int(i), int(i), printable(ctx->vendor).c_str(),
                    printable(ctx->product).c_str(), generation_text(ctx->product), printable(ctx->revision).c_str(),
                    printable(ctx->serial).c_str());
    }
    // What keeps the registry from showing a chassis or a unit at all.
    for (const std::string &problem : registry.problems())
        if (std::find(shown.begin(), shown.end(), problem) == shown.end())
            std::fprintf(stderr, "ERROR: %s\n", printable(problem.c_str()).c_str());
    // The count includes drives listed with a problem and drives that failed to open.
    std::printf("\nFound %d tape drive(s).\n", int(count));
    return int(count);
}

}  // namespace ltocheck

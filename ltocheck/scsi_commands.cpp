// The command blocks the tool sends, with their data directions and time-outs.
#include "ltocheck.h"

namespace ltocheck {
namespace {

// Builds the SCSI command blocks the tool sends and passes each one to drive_execute with a
// buffer, a data direction and a time-out in milliseconds. Six-byte commands go through run6,
// which fills bytes 1 to 4 and leaves the control byte zero. Longer commands are built in place.
// Multi-byte fields are big-endian, and put24 writes the 24-bit ones. Each wrapper returns
// drive_execute's result unchanged; the callers in standardtest treat a negative value as failure
// and a positive one as a byte count.
constexpr int kSecond = 1000;
// Time-outs in seconds.
constexpr int kShortTimeoutS = 30;       // inquiry-like reads: pages, attributes, descriptors
constexpr int kCommandTimeoutS = 60;     // test unit ready, mode select, buffer data, diagnostics
constexpr int kMotionTimeoutS = 300;     // load, unload, rewind
constexpr int kFormatTimeoutS = 14400;   // four hours: a format may characterise the medium
// Each of the longer time-outs from here down is used by exactly one command: space, write
// filemarks, self-test, the thermal request and microcode download.
constexpr int kSpaceTimeoutS = 2940;
constexpr int kFilemarkTimeoutS = 120;
constexpr int kSelfTestTimeoutS = 180;
constexpr int kThermalTimeoutS = 2040;
constexpr int kMicrocodeTimeoutS = 540;

// The time-out arrives in seconds and is passed on in milliseconds, so 300 becomes 300000. Byte 5
// is always zero, so no caller can set the control byte.
long long run6(DriveContext *ctx, std::uint8_t op, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
               std::uint8_t b4, void *buf, long long len, int dir, SenseTriple *sense, int timeout_s)
{
    const std::uint8_t cdb[6] = {op, b1, b2, b3, b4, 0x00};
    return drive_execute(ctx, cdb, 6, buf, len, dir, sense, timeout_s * kSecond);
}

// Stores the low 24 bits of v big-endian and drops any higher bits; 0x100000 (1 MiB) becomes 10 00
// 00.
void put24(std::uint8_t *p, std::uint32_t v)
{
    p[0] = std::uint8_t(v >> 16);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v);
}

// SEND DIAGNOSTIC with page format and a vendor page 80h request.
long long vendor_diagnostic(DriveContext *ctx, std::uint8_t flags, std::uint8_t request_hi,
                            std::uint8_t request_lo, SenseTriple *sense, int timeout_s)
{
    // Page code 80h, a page length of 4 in bytes 2-3, then the two request bytes and two zero
    // bytes; the whole 8-byte list length goes in byte 4 of the command.
    std::uint8_t params[8] = {0x80, 0x00, 0x00, 0x04, request_hi, request_lo, 0x00, 0x00};
    return run6(ctx, 0x1D, flags, 0x00, 0x00, sizeof params, params, sizeof params, kDirOut, sense, timeout_s);
}

}  // namespace

long long scsi_test_unit_ready(DriveContext *ctx, SenseTriple *sense, int timeout_ms)
{
    const std::uint8_t cdb[6] = {0x00, 0, 0, 0, 0, 0x00};
    // A timeout_ms of zero or less picks the 60-second default.
    return drive_execute(ctx, cdb, 6, nullptr, 0, kDirNone, sense,
                         timeout_ms > 0 ? timeout_ms : kCommandTimeoutS * kSecond);
}

long long scsi_mode_sense6(DriveContext *ctx, int page, std::uint8_t *buf, int alloc, SenseTriple *sense)
{
    // The allocation length field is one byte, so alloc must stay within 0-255, as the 255-byte
    // buffers in standardtest do.
    return run6(ctx, 0x1A, 0x00, std::uint8_t(page), 0x00, std::uint8_t(alloc), buf, alloc, kDirIn, sense, kShortTimeoutS);
}

long long scsi_mode_select6(DriveContext *ctx, std::uint8_t *buf, int len)
{
    // Byte 1 is 10h, the page-format bit, and the parameter list length is a single byte; no sense
    // is collected.
    return run6(ctx, 0x15, 0x10, 0x00, 0x00, std::uint8_t(len), buf, len, kDirOut, nullptr, kCommandTimeoutS);
}

long long scsi_log_sense(DriveContext *ctx, int page, int subpage, std::uint8_t *buf, int alloc,
                         SenseTriple *sense)
{
    // Bit 6 is set above a 6-bit page code, so page 0x17 goes out as 57h. The allocation length
    // fills bytes 7-8, so 1104 becomes 04 50.
    const std::uint8_t cdb[10] = {0x4D, 0x00, std::uint8_t(0x40 | (page & 0x3F)), std::uint8_t(subpage),
                                  0x00, 0x00, 0x00, std::uint8_t(alloc >> 8), std::uint8_t(alloc), 0x00};
    return drive_execute(ctx, cdb, 10, buf, alloc, kDirIn, sense, kShortTimeoutS * kSecond);
}

long long scsi_log_select_reset(DriveContext *ctx)
{
    // Byte 1 is 02h and byte 2 is 40h; no parameter list follows, so there is no data phase, and
    // no sense is collected.
    const std::uint8_t cdb[10] = {0x4C, 0x02, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    return drive_execute(ctx, cdb, 10, nullptr, 0, kDirNone, nullptr, kShortTimeoutS * kSecond);
}

long long scsi_read_attribute(DriveContext *ctx, int id, std::uint8_t *buf, int alloc, SenseTriple *sense)
{
    // The attribute id fills bytes 8-9 and a 32-bit allocation length fills bytes 10-13.
    const std::uint8_t cdb[16] = {0x8C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                  std::uint8_t(id >> 8), std::uint8_t(id), std::uint8_t(alloc >> 24),
                                  std::uint8_t(alloc >> 16), std::uint8_t(alloc >> 8), std::uint8_t(alloc),
                                  0x00, 0x00};
    return drive_execute(ctx, cdb, 16, buf, alloc, kDirIn, sense, kShortTimeoutS * kSecond);
}

long long scsi_report_density(DriveContext *ctx, std::uint8_t *buf, int alloc)
{
    // A 16-bit allocation length goes in bytes 7-8; no sense is collected.
    const std::uint8_t cdb[10] = {0x44, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                  std::uint8_t(alloc >> 8), std::uint8_t(alloc), 0x00};
    return drive_execute(ctx, cdb, 10, buf, alloc, kDirIn, nullptr, kShortTimeoutS * kSecond);
}

long long scsi_load_unload(DriveContext *ctx, int load, SenseTriple *sense)
{
    // Bit 0 of byte 4 chooses load (1) or unload (0).
    return run6(ctx, 0x1B, 0, 0, 0, load ? 0x01 : 0x00, nullptr, 0, kDirNone, sense, kMotionTimeoutS);
}

long long scsi_unthread(DriveContext *ctx)
{
    // Uses the same opcode as scsi_load_unload, but byte 4 is 08h and no sense is collected.
    return run6(ctx, 0x1B, 0, 0, 0, 0x08, nullptr, 0, kDirNone, nullptr, kMotionTimeoutS);
}

long long scsi_rewind(DriveContext *ctx)
{
    return run6(ctx, 0x01, 0, 0, 0, 0, nullptr, 0, kDirNone, nullptr, kMotionTimeoutS);
}

long long scsi_format_medium(DriveContext *ctx, SenseTriple *sense)
{
    return run6(ctx, 0x04, 0, 0, 0, 0, nullptr, 0, kDirNone, sense, kFormatTimeoutS);
}

long long scsi_space_filemark(DriveContext *ctx, SenseTriple *sense)
{
    // Code 01h in byte 1 and a 24-bit count of 1 in bytes 2-4 space one filemark forward.
    return run6(ctx, 0x11, 0x01, 0x00, 0x00, 0x01, nullptr, 0, kDirNone, sense, kSpaceTimeoutS);
}

long long scsi_write6(DriveContext *ctx, const std::uint8_t *data, int len, int timeout_s, SenseTriple *sense)
{
    // Byte 1 stays zero and bytes 2-4 carry len as a byte count, so one call writes a single
    // variable-length block of at most 0xFFFFFF bytes.
    std::uint8_t cdb[6] = {0x0A, 0x00, 0, 0, 0, 0x00};
    put24(cdb + 2, std::uint32_t(len));
    return drive_execute(ctx, cdb, 6, const_cast<std::uint8_t *>(data), len, kDirOut, sense,
                         timeout_s * kSecond);
}

long long scsi_write_filemarks(DriveContext *ctx, SenseTriple *sense)
{
    // A 24-bit count of 2 in bytes 2-4 writes two filemarks.
    return run6(ctx, 0x10, 0x00, 0x00, 0x00, 0x02, nullptr, 0, kDirNone, sense, kFilemarkTimeoutS);
}

long long scsi_self_test(DriveContext *ctx, SenseTriple *sense)
{
    // Byte 1 is 04h with a zero parameter length, so no data is sent.
    return run6(ctx, 0x1D, 0x04, 0, 0, 0, nullptr, 0, kDirNone, sense, kSelfTestTimeoutS);
}

long long scsi_thermal_request(DriveContext *ctx, SenseTriple *sense)
{
    // Uses the 2040-second time-out. scsi_dump_capture differs only in its flag and request bytes
    // and uses 60 seconds.
    return vendor_diagnostic(ctx, 0x12, 0x10, 0x02, sense, kThermalTimeoutS);
}

long long scsi_dump_capture(DriveContext *ctx, SenseTriple *sense)
{
    return vendor_diagnostic(ctx, 0x10, 0x01, 0x60, sense, kCommandTimeoutS);
}

long long scsi_receive_diagnostic(DriveContext *ctx, std::uint8_t *buf, SenseTriple *sense)
{
    // Always asks for 80 bytes, so buf must hold at least 80.
    constexpr int kLength = 80;
    return run6(ctx, 0x1C, 0x00, 0x00, 0x00, kLength, buf, kLength, kDirIn, sense, kCommandTimeoutS);
}

long long scsi_read_buffer_descriptor(DriveContext *ctx, int buffer, std::uint8_t *buf4, SenseTriple *sense)
{
    // Mode 03h returns a 4-byte descriptor, and the allocation length of 4 sits in byte 8.
    // standardtest reads the buffer size from bytes 1-3 of the reply.
    const std::uint8_t cdb[10] = {0x3C, 0x03, std::uint8_t(buffer), 0, 0, 0, 0, 0, 0x04, 0x00};
    return drive_execute(ctx, cdb, 10, buf4, 4, kDirIn, sense, kShortTimeoutS * kSecond);
}

long long scsi_read_buffer_data(DriveContext *ctx, int buffer, std::uint32_t offset, std::uint8_t *buf,
                                std::uint32_t len, SenseTriple *sense)
{
    // Mode 02h, with the buffer id in byte 2, a 24-bit offset in bytes 3-5 and a 24-bit length in
    // bytes 6-8; offsets and lengths above 0xFFFFFF lose their high bits.
    std::uint8_t cdb[10] = {0x3C, 0x02, std::uint8_t(buffer), 0, 0, 0, 0, 0, 0, 0x00};
    put24(cdb + 3, offset);
    put24(cdb + 6, len);
    return drive_execute(ctx, cdb, 10, buf, len, kDirIn, sense, kCommandTimeoutS * kSecond);
}

long long scsi_inquiry(DriveContext *ctx, std::uint8_t *buf, int alloc, SenseTriple *sense, int timeout_ms)
{
    // The allocation length is the single byte 4, and a timeout_ms of zero or less picks 30
    // seconds.
    const std::uint8_t cdb[6] = {0x12, 0x00, 0x00, 0x00, std::uint8_t(alloc), 0x00};
    return drive_execute(ctx, cdb, 6, buf, alloc, kDirIn, sense,
                         timeout_ms > 0 ? timeout_ms : kShortTimeoutS * kSecond);
}

long long scsi_write_buffer_microcode(DriveContext *ctx, std::uint32_t offset, const std::uint8_t *data,
                                      std::uint32_t len, SenseTriple *sense)
{
    // Mode 07h, with a 24-bit offset and length placed as in scsi_read_buffer_data. The const_cast
    // only fits drive_execute's signature, since the data direction is outward.
    std::uint8_t cdb[10] = {0x3B, 0x07, 0x00, 0, 0, 0, 0, 0, 0, 0x00};
    put24(cdb + 3, offset);
    put24(cdb + 6, len);
    return drive_execute(ctx, cdb, 10, const_cast<std::uint8_t *>(data), len, kDirOut, sense, kMicrocodeTimeoutS * kSecond);
}

}  // namespace ltocheck

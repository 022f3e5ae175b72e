// READ BUFFER (3Ch) and WRITE BUFFER (3Bh): the dump buffer, the vital
// product data records and the drive's other buffers; the microcode download
// (mode 07h) with the reset after its last piece.
//
// A microcode image starts with a 16-byte header: the image length, the
// firmware revision and the checksum the drive verifies (microcode_image.h).
#include <algorithm>
#include <cstdio>
#include <optional>

#include "drive.h"
#include "microcode_image.h"

namespace korvane::sim {
namespace {

constexpr std::uint8_t kDumpBuffer = 0x01;
constexpr std::uint8_t kVpdBuffer = 0x03;
constexpr std::uint64_t kVpdBufferSize = 169734;
// The vital product data are read in 64 KiB pieces; one record sits across
// the first boundary, as on the drives (DriveState::vpdStraddleBytes).
constexpr std::size_t kVpdPiece = 65536;
constexpr std::size_t kVpdRecordsEnd = 100 * 1024;

struct OtherBuffer {
    std::uint8_t id;
    std::uint64_t size;
};
constexpr OtherBuffer kOtherBuffers[] = {{0x05, 16352}, {0x06, 1280}, {0x07, 600}, {0x16, 3044}};

constexpr std::uint64_t kMaxImageLength = 0xFFFFFF;
constexpr std::int64_t kActivateMs = 20'000;  // unscaled

std::optional<std::uint64_t> capacity(const DriveState &d, std::uint8_t id)
{
    if (id == kDumpBuffer)
        return d.dumpSize;
    if (id == kVpdBuffer)
        return kVpdBufferSize;
    for (const auto &b : kOtherBuffers)
        if (b.id == id)
            return b.size;
    return std::nullopt;
}

// One vital product data record: length, "NAME", name, "DATA", data.
void appendRecord(Bytes &b, const std::string &name, std::size_t nameLength, const std::string &data,
                  std::size_t dataLength)
{
    const std::size_t at = b.size();
    putBE(b, at, 32 + nameLength + dataLength, 4);
    putBE(b, at + 4, 0, 4);
    putText(b, at + 8, "NAME", 4);
    putBE(b, at + 12, nameLength, 4);
    putText(b, at + 16, name, nameLength, '\0');
    putText(b, at + 16 + nameLength, "DATA", 4);
    putText(b, at + 20 + nameLength, "", 12, '\0');
    putBE(b, at + 32 + nameLength, dataLength, 4);
    putText(b, at + 36 + nameLength, data, dataLength, '\0');
}

// A filler record of exactly `size` bytes (45 to 355).
void appendFiller(Bytes &b, int number, std::size_t size)
{
    const std::size_t nameLength = std::clamp<std::size_t>(size - 36 - 63, 8, 256);
    char name[16];
    std::snprintf(name, sizeof name, "cfg_%04d", number);
    appendRecord(b, name, nameLength, "0", size - 36 - nameLength);
}

Bytes vpdBuffer(const DriveState &d)
{
    constexpr std::size_t kFiller = 300;
    constexpr std::size_t kSmallest = 45;
    Bytes b;
    appendRecord(b, "drive_sn", 8, d.serial, 16);
    appendRecord(b, "fru_pn", 8, d.partNumber, 16);
    appendRecord(b, "mfg_date_fmt", 16, "MMDDYYYY", 16);
    if (!d.manufactureDate.empty())
        appendRecord(b, "mfg_date", 8, d.manufactureDate, 16);
    const std::size_t straddle = kVpdPiece - std::size_t(std::clamp(d.vpdStraddleBytes, 1, 4096));
    int n = 0;
    while (b.size() + kFiller + kSmallest <= straddle)
        appendFiller(b, n++, kFiller);
    appendFiller(b, n++, straddle - b.size());
    if (!d.ecLevel.empty())
        appendRecord(b, "drive_ec", 8, d.ecLevel, 16);
    while (b.size() + kFiller <= kVpdRecordsEnd)
        appendFiller(b, n++, kFiller);
    b.resize(kVpdBufferSize, 0);
    return b;
}

// Buffer bytes [offset, offset + length): a header naming the drive and the
// capture, then a pattern that changes with every dump capture.
Bytes patternBuffer(const DriveState &d, std::uint8_t id, std::uint64_t offset, std::uint64_t length)
{
    Bytes header;
    putText(header, 0, "KZDUMP", 8, '\0');
    putText(header, 8, d.serial, 16, '\0');
    putBE(header, 24, std::uint64_t(d.dumpCaptures), 4);
    header.push_back(id);
    Bytes b(length);
    for (std::uint64_t i = 0; i < length; ++i) {
        const std::uint64_t at = offset + i;
        b[i] = at < header.size() ? header[at]
                                  : std::uint8_t(at * 31 + std::uint64_t(d.dumpCaptures) * 7 + id);
    }
    return b;
}

void readBuffer(CommandContext &ctx, CommandOutcome &out)
{
    const DriveState &d = ctx.drive;
    const std::uint8_t mode = ctx.byte(1) & 0x1F;
    const std::uint8_t id = ctx.byte(2);
    const std::uint64_t offset = ctx.be(3, 3);
    const std::uint64_t allocation = ctx.be(6, 3);
    const auto size = capacity(d, id);
    if (!size || (mode != 0x02 && mode != 0x03)) {
        out.illegalRequest();
        return;
    }
    if (mode == 0x03) {
        out.dataIn.assign(4, 0);  // offset boundary 0: any byte offset
        putBE(out.dataIn, 1, std::min<std::uint64_t>(*size, 0xFFFFFF), 3);
        return;
    }
    if (offset > *size) {
        out.illegalRequest();
        return;
    }
    const std::uint64_t length = std::min(allocation, *size - offset);
    if (id == kVpdBuffer) {
        const Bytes all = vpdBuffer(d);
        out.dataIn.assign(all.begin() + long(offset), all.begin() + long(offset + length));
    } else {
        out.dataIn = patternBuffer(d, id, offset, length);
    }
}

// The revision an image carries: four ASCII characters.
constexpr std::size_t kRevisionLength = 4;

bool printable(const std::string &text)
{
    return !text.empty()
           && std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

void writeBuffer(CommandContext &ctx, CommandOutcome &out)
{
    DriveState &d = ctx.drive;
    const std::uint8_t mode = ctx.byte(1) & 0x1F;
    const std::uint64_t offset = ctx.be(3, 3);
    const std::uint64_t length = ctx.be(6, 3);
    if (mode != 0x07 || ctx.byte(2) != 0) {  // download microcode with offsets, buffer 0
        out.illegalRequest();
        return;
    }
    const Bytes &data = ctx.dataOut;
    if (data.size() < length) {
        out.illegalRequest(0x1A, 0x00);
        return;
    }
    if (offset == 0) {
        const std::uint64_t imageLength = length >= kMicrocodeHeaderLength ? (std::uint64_t(data[0]) << 24)
                                                                             | (data[1] << 16)
                                                                             | (data[2] << 8) | data[3]
                                                                       : 0;
        if (imageLength < kMicrocodeHeaderLength || imageLength > kMaxImageLength) {
            d.microcodeLength = 0;
            out.illegalRequest(0x26, 0x00);  // not an image this drive takes
            return;
        }
        d.microcodeLength = imageLength;
        // Bytes from the host: kept escaped unless they are text.
        d.microcodeRevision = storableText(std::string(data.begin() + 8, data.begin() + 12));
        d.microcodeChecksum = 0;
        for (std::size_t i = 0; i < 4; ++i)
            d.microcodeChecksum = d.microcodeChecksum << 8 | data[kMicrocodeChecksumOffset + i];
        d.microcodeReceivedChecksum = 0;
    } else if (d.microcodeLength == 0 || offset != d.microcodeBytes) {
        out.illegalRequest();  // out of sequence
        return;
    }
    // The last piece may be padded past the image's end; the padding is not
    // part of the image.
    const std::uint64_t imageBytes = std::min(length, d.microcodeLength - std::min(offset, d.microcodeLength));
    d.microcodeReceivedChecksum =
        microcodeChecksum(d.microcodeReceivedChecksum, offset, data.data(), std::size_t(imageBytes));
    d.microcodeBytes = offset + length;
    if (d.microcodeBytes < d.microcodeLength)
        return;
    const bool intact = d.microcodeReceivedChecksum == d.microcodeChecksum;
    const std::string revision = d.microcodeRevision;
    d.microcodeLength = 0;
    d.microcodeRevision.clear();
    d.microcodeChecksum = d.microcodeReceivedChecksum = 0;
    if (!intact) {
        // Damaged on its way or altered: the drive keeps the firmware it runs.
        out.illegalRequest(0x26, 0x00);
        return;
    }
    // The image is complete: the drive saves and activates it, and resets.
    if (revision.size() == kRevisionLength && printable(revision))
        d.revision = revision;
    d.unitAttentions.clear();
    d.diagnosticResults.clear();
    if (d.microcodeRestart == "away" || d.microcodeRestart == "quiet") {
        // The piece ends GOOD and the drive restarts just after: off the bus
        // for a while, then back with its reset (unless another host took it).
        if (d.microcodeRestart == "away")
            d.unitAttentions.push_back({0x29, 0x00});
        d.offBusUntilMs = nowMs() + std::max<std::int64_t>(1, ctx.chassis.scaled(d.microcodeRestartAwayMs));
        return;
    }
    out.checkCondition(0x06, 0x29, 0x00);  // power on, reset or bus device reset occurred
    out.holdMs = ctx.chassis.scaled(kActivateMs);
}

}  // namespace

void registerBufferCommands(CommandTable &t)
{
    t.add(0x3C, readBuffer);
    t.add(0x3B, writeBuffer);
}

}  // namespace korvane::sim

/*
 * Builds the cartridge memory a virtual drive reports and the usage figures behind it.
 * cartridgeUsage turns the seed from cartridgeSeed, the cartridge's model and the bytes written
 * this session into lifetime counters. cartridgeAttributes calls it and puts those counters, the
 * model's fixed figures and the cartridge's host fields into a map keyed by attribute identifier.
 * It then lets the cartridge's stored attributes replace any derived entry with the same
 * identifier. The text and number helpers fix each attribute's format, read-only flag and byte
 * width.
 */
#include "mam.h"

#include <cstdio>

#include "cartridge_model.h"
#include "media.h"

namespace korvane::sim {
namespace {

constexpr std::uint8_t kBinary = 0, kAscii = 1, kText = 2;
constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kMB = 1000 * 1000;
constexpr std::uint8_t kUtf8Localization = 0x81;

// A text attribute laid into `width` bytes by putText; unlike number, it is writable unless the
// caller asks otherwise.
MamAttribute text(const std::string &value, std::size_t width, std::uint8_t format = kAscii,
                  bool readOnly = false)
{
    MamAttribute a;
    a.format = format;
    a.readOnly = readOnly;
    putText(a.value, 0, value, width);
    return a;
}

// A binary attribute of `width` big-endian bytes; it is read-only by default, so only callers that
// pass false make one the host may rewrite.
MamAttribute number(std::uint64_t value, std::size_t width, bool readOnly = true)
{
    MamAttribute a;
    a.format = kBinary;
    a.readOnly = readOnly;
    putBE(a.value, 0, value, width);
    return a;
}

// Date text YYYYMMDD taken from the seed: month 1 + seed % 12, day 1 + (seed >> 4) % 28, so the
// day is valid in every month; seed 37 with year 2026 gives 20260203.
std::string dateText(int year, std::uint32_t seed)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02u%02u", year, 1 + seed % 12, 1 + (seed >> 4) % 28);
    return buf;
}

}  // namespace

std::uint32_t stableHash(const std::string &text)
{
    // An empty text returns the starting value unchanged; simSlot runs the same loop before
    // folding the result to 24 bits.
    std::uint32_t h = 2166136261u;  // FNV-1a
    for (unsigned char c : text)
        h = (h ^ c) * 16777619u;
    return h;
}

CartridgeUsage cartridgeUsage(const DriveState &d)
{
    CartridgeUsage u;
    // Without a cartridge every figure stays zero.
    if (!d.cartridge)
        return u;
    const Cartridge &c = *d.cartridge;
    const std::uint32_t seed = cartridgeSeed(c);
    const CartridgeModel &model = cartridgeModel(c.mediaGeneration);
    const std::uint64_t capacityMB = writableBytes(c) / kMB;
    const std::uint64_t sessionMB = c.writtenBytes / kMB;
    if (!c.newMedia) {
        // Earlier use: up to two full passes written, part of it read back.
        u.mbWritten = capacityMB * ((seed >> 8) % 200) / 100;
        u.mbRead = u.mbWritten * ((seed >> 16) % 80) / 100;
    }
    u.loads = cartridgeIdentity(c, d.cartridgeState == "loaded").loads;
    // Session megabytes are added after the seeded history, so a new medium reports only what this
    // load wrote.
    u.mbWritten += sessionMB;
    u.sessionMBWritten = sessionMB;
    u.datasetsWritten = u.mbWritten / 5;  // about 5 MB per data set
    u.datasetsRead = u.mbRead / 5;
    // Moving exactly the capacity once yields passes equal to the model's wraps; a zero capacity
    // yields zero passes instead of a division by zero.
    const std::uint64_t passes =
        capacityMB ? (u.mbWritten + u.mbRead) * std::uint64_t(model.wraps) / capacityMB : 0;
    // Each load adds 120 metres on top of the tape passes.
    u.motionMetres = passes * model.tapeMetres + u.loads * 120;
    return u;
}

std::map<std::uint16_t, MamAttribute> cartridgeAttributes(const DriveState &d)
{
    std::map<std::uint16_t, MamAttribute> m;
    // Without a cartridge the map is empty; readAttribute rejects that case before calling here.
    if (!d.cartridge)
        return m;
    const Cartridge &c = *d.cartridge;
    const CartridgeModel &model = cartridgeModel(c.mediaGeneration);
    const int g = model.generation;
    const std::uint32_t seed = cartridgeSeed(c);
    const CartridgeIdentity identity = cartridgeIdentity(c, d.cartridgeState == "loaded");
    const CartridgeUsage u = cartridgeUsage(d);
    const std::uint64_t mamCapacity = model.mamBytes;
    // Unwritten media report zero for the figures gated on this flag below.
    const bool written = !c.newMedia;

    // Device attributes, kept by the drive.
    m[0x0000] = number(remainingBytes(c) / kMiB, 8);
    m[0x0001] = number(writableBytes(c) / kMiB, 8);
    m[0x0002] = number(0, 8);
    m[0x0003] = number(u.loads, 8);
    // Subtracts 1024 plus 0 to 511 seed-chosen bytes from the model's memory size, so the value
    // differs from cartridge to cartridge.
    m[0x0004] = number(mamCapacity - 1024 - seed % 512, 8);
    m[0x0005] = text("LTO-CVE", 8, kAscii, true);
    m[0x0006] = number(written ? model.densityCode : 0, 1);
    m[0x0007] = number(written ? 1 + seed % 4 : 0, 2);
    m[0x0009] = number(written ? 0x100 + (seed >> 3) % 4096 : 0, 4);
    // Only a cartridge loaded at least once gets this: the vendor left-aligned in eight
    // characters, then the serial, within 40 bytes.
    if (u.loads) {
        char last[48];
        std::snprintf(last, sizeof last, "%-8s%s", d.vendor.c_str(), d.serial.c_str());
        m[0x020A] = text(last, 40, kAscii, true);
    }
    m[0x0220] = number(u.mbWritten, 8);
    m[0x0221] = number(u.mbRead, 8);
    m[0x0222] = number(u.sessionMBWritten, 8);
    m[0x0223] = number(u.sessionMBRead, 8);

    // Medium attributes, written when the cartridge was made.
    m[0x0400] = text(identity.manufacturer, 8, kAscii, true);
    m[0x0401] = text(identity.serial, 32, kAscii, true);
    m[0x0402] = number(model.tapeMetres, 4);
    m[0x0403] = number(127, 4);  // tenths of a millimetre: half an inch
    m[0x0404] = text("LTO-CVE", 8, kAscii, true);
    m[0x0405] = number(model.densityCode, 1);
    m[0x0406] = text(dateText(model.firstYear, seed), 8, kAscii, true);
    m[0x0407] = number(mamCapacity, 8);
    m[0x0408] = number(c.worm ? 0x80 : 0x00, 1);
    m[0x0409] = number(0, 2);

    // Host attributes, written by the application that wrote the tape.
    if (!c.barcode.empty())
        m[0x0806] = text(c.barcode, 32);
    // An LTFS cartridge gets the whole host block; any other cartridge gets only its volume name,
    // and only when it has one.
    if (c.ltfsFormatted) {
        m[0x0800] = text("IBM", 8);
        m[0x0801] = text("LTFS", 32);
        m[0x0802] = text("2.4.5.1", 8);
        m[0x0803] = text(c.ltfsVolumeName, 160, kText);
        // Eight date digits plus 1207 make the 12-character value.
        m[0x0804] = text(dateText(2026, seed >> 12) + "1207", 12);
        m[0x0805] = number(kUtf8Localization, 1, false);
        m[0x0807] = text("korvane-mac", 80, kText);
    } else if (!c.ltfsVolumeName.empty()) {
        m[0x0803] = text(c.ltfsVolumeName, 160, kText);
    }

    // Vendor attributes: end-of-data validity, media optimisation (LTO-9 and
    // later), tape motion.
    m[0x0C00] = number(written ? 1 : 0, 2);
    // These two exist only for generation 9 and later, the same generations for which
    // makeCartridge can set newMedia.
    if (g >= 9) {
        m[0x1010] = number(std::uint64_t(c.mediaOptimisation), 1);
        m[0x1011] = number(c.newMedia ? 0 : 1, 1);
    }
    m[0x1100] = number(u.motionMetres, 4);

    // Stored attributes are applied last, so they replace any derived value that has the same
    // identifier.
    for (const auto &[id, a] : c.mam)
        m[id] = a;
    return m;
}

}  // namespace korvane::sim

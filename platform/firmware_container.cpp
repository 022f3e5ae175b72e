#include "firmware_container.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace korvane::platform {
namespace {

constexpr std::uint8_t kMagic = 0x48;
constexpr std::uint32_t kTocOffset = 0x50;
constexpr std::uint32_t kTocLength = 0x200;
constexpr std::uint32_t kDataBase = 0x250;
constexpr std::uint32_t kTocEntrySize = 32;
constexpr std::uint32_t kMaxTocEntries = 16;
// WRITE BUFFER carries 24-bit offsets: a larger image cannot be addressed.
constexpr std::uint64_t kMaxImageSize = 0x1000000;

std::uint32_t be32(const std::uint8_t *p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Sets the container's error line; always false, for `return fail(...)`.
bool fail(FirmwareContainer &c, const char *format, ...) __attribute__((format(printf, 2, 3)));
bool fail(FirmwareContainer &c, const char *format, ...)
{
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    c.error = line;
    return false;
}

// The checks in their order; all offset arithmetic is 64-bit, so no crafted
// length can point outside the file.
bool check(FirmwareContainer &c, const std::uint8_t *d, std::size_t headerSize, std::uint64_t fileSize)
{
    if (fileSize < kDataBase || headerSize < kDataBase)
        return fail(c, "fmrz: file too small (%llu bytes)", static_cast<unsigned long long>(fileSize));
    if (d[0] != kMagic)
        return fail(c, "fmrz: bad magic byte 0x%02X (expected 0x%02X)", d[0], kMagic);
    if (std::memcmp(d + 0x20, "IBMTpDrv", 8) != 0)
        return fail(c, "fmrz: missing 'IBMTpDrv' signature at 0x20");
    const std::uint32_t tocOffset = be32(d + 0x38);
    const std::uint32_t tocLength = be32(d + 0x3C);
    if (tocOffset != kTocOffset || tocLength != kTocLength)
        return fail(c, "fmrz: unexpected TOC geometry (off=0x%X len=0x%X)", tocOffset, tocLength);
    const std::uint32_t base = be32(d + 0x40);
    if (base != kDataBase)
        return fail(c, "fmrz: segment data base mismatch (expected 0x%X, got 0x%X)", kDataBase, base);
    const std::uint32_t used = be32(d + 0x44);
    if (used > kTocLength)
        return fail(c, "fmrz: toc_used (%u) exceeds toc_len (%u)", used, kTocLength);
    if (used < kTocEntrySize)
        return fail(c, "fmrz: no TOC entries found");

    c.version.assign(reinterpret_cast<const char *>(d + 0x0C), 4);
    const std::uint32_t entries = used / kTocEntrySize < kMaxTocEntries ? used / kTocEntrySize : kMaxTocEntries;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint8_t *e = d + kTocOffset + i * kTocEntrySize;
        if (e[0] == 0 && e[1] == 0 && e[2] == 0 && e[3] == 0)
            break;
        FirmwareSegment s;
        s.name.assign(reinterpret_cast<const char *>(e), strnlen(reinterpret_cast<const char *>(e), 4));
        s.offset = std::uint64_t(kDataBase) + be32(e + 8);
        s.size = be32(e + 12);
        if (s.offset + s.size > fileSize)
            return fail(c, "fmrz: segment '%s' out of bounds (off=0x%llX size=%u file=%llu)", s.name.c_str(),
                        static_cast<unsigned long long>(s.offset), s.size, static_cast<unsigned long long>(fileSize));
        c.segments.push_back(s);
    }
    if (c.segments.empty())
        return fail(c, "fmrz: 'ramf' segment not found — cannot flash");
    c.segmentsRead = true;
    for (std::size_t i = 0; i < c.segments.size() && c.ramf < 0; ++i)
        if (c.segments[i].name == "ramf")
            c.ramf = int(i);
    if (c.ramf < 0)
        return fail(c, "fmrz: 'ramf' segment not found — cannot flash");
    const std::uint32_t size = c.segments[std::size_t(c.ramf)].size;
    if (size == 0)
        return fail(c, "fmrz: 'ramf' segment is empty — cannot flash");
    if (size > kMaxImageSize)
        return fail(c, "fmrz: 'ramf' segment too large for WRITE BUFFER (%u bytes)", size);
    return true;
}

}  // namespace

FirmwareContainer readFirmwareContainer(const std::uint8_t *header, std::size_t headerSize, std::uint64_t fileSize)
{
    FirmwareContainer c;
    check(c, header, headerSize, fileSize);
    return c;
}

}  // namespace korvane::platform

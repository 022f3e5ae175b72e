/*
 * Computes the CRC-32 that guards a microcode image and writes it into the image's header; the
 * same function serves a whole image or a running sum over pieces.
 */
#include "microcode_image.h"

#include <array>

namespace korvane::sim {
namespace {

// Built at compile time, one entry per byte value.
constexpr std::array<std::uint32_t, 256> kCrcTable = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}();

}  // namespace

std::uint32_t microcodeChecksum(std::uint32_t crc, std::uint64_t at, const std::uint8_t *data, std::size_t size)
{
    // Inverting on entry and on exit lets a returned value be passed back as `crc` for the next
    // piece.
    std::uint32_t c = crc ^ 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint64_t offset = at + i;
        // The absolute offset decides this, so the checksum field reads as zero however the image
        // is split.
        const bool field = offset >= kMicrocodeChecksumOffset && offset < kMicrocodeChecksumOffset + 4;
        const std::uint8_t byte = field ? 0 : data[i];
        c = kCrcTable[(c ^ byte) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

void sealMicrocodeImage(std::uint8_t *image, std::size_t length)
{
    // Because the field reads as zero, sealing an image again writes the same four bytes, most
    // significant first.
    const std::uint32_t crc = microcodeChecksum(0, 0, image, length);
    for (int i = 0; i < 4; ++i)
        image[kMicrocodeChecksumOffset + std::size_t(i)] = std::uint8_t(crc >> (24 - 8 * i));
}

}  // namespace korvane::sim

// A microcode image as the virtual drives take it through WRITE BUFFER mode
// 07h. A 16-byte header, big-endian: bytes 0-3 the image length, bytes 8-11
// the firmware revision it carries, bytes 12-15 the image's checksum; the
// code follows. The checksum is the CRC-32 (the one of zlib and Ethernet) of
// the whole image, its own four bytes read as zero: a drive keeps it running
// over the pieces it receives and refuses an image that does not match.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane::sim {

inline constexpr std::size_t kMicrocodeHeaderLength = 16;
inline constexpr std::size_t kMicrocodeChecksumOffset = 12;

// The running checksum `crc` (0 before the first byte) carried over `size`
// bytes that lie at image offset `at`.
std::uint32_t microcodeChecksum(std::uint32_t crc, std::uint64_t at, const std::uint8_t *data, std::size_t size);

// Writes the checksum into the header of a complete image of `length` bytes
// (at least the header's).
void sealMicrocodeImage(std::uint8_t *image, std::size_t length);

}  // namespace korvane::sim

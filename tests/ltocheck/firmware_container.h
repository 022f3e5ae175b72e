// Builds firmware container files (".fmrz") for the microcode download
// tests: well-formed ones and the malformed shapes the tool must refuse.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace korvane::test {

using Bytes = std::vector<std::uint8_t>;

// A microcode image as the simulated drives take it: a 16-byte header with
// the image length (bytes 0-3), the firmware revision (bytes 8-11) and the
// image's checksum (bytes 12-15), then a byte pattern.
Bytes microcodeImage(std::size_t length, const std::string &revision);

struct FirmwareContainer {
    std::string version = "S9B2";
    std::vector<std::pair<std::string, Bytes>> segments;  // name, data

    // Magic 48h, version at 0Ch, "IBMTpDrv" at 20h, table of contents at
    // 50h (200h long, data base 250h, bytes in use at 44h), 32-byte entries
    // (name, -, offset from the data base, size), segment data from 250h.
    Bytes build() const;
};

void putBE32(Bytes &b, std::size_t offset, std::uint32_t value);

// Offsets of the container fields the malformed variants change.
inline constexpr std::size_t kTocOffsetField = 0x38;
inline constexpr std::size_t kTocLengthField = 0x3C;
inline constexpr std::size_t kDataBaseField = 0x40;
inline constexpr std::size_t kTocUsedField = 0x44;
inline constexpr std::size_t kFirstEntry = 0x50;
inline constexpr std::size_t kEntrySize = 32;
inline constexpr std::size_t kDataBase = 0x250;

}  // namespace korvane::test

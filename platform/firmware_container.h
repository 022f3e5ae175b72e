// The drive vendor's firmware container (".fmrz"): its layout and the checks
// a container must pass before any byte of it goes to a drive. Read by
// korvane-ltocheck's ucode before it downloads the image and by the
// application's firmware upgrade sheet before it offers the flash.
//
// Layout, big-endian: magic byte 48h at 00h, the firmware version (4 ASCII
// characters) at 0Ch, "IBMTpDrv" at 20h, the table of contents' offset (50h),
// length (200h), segment data base (250h) and bytes in use at 38h, 3Ch, 40h
// and 44h; 32-byte entries from 50h (name, -, offset from the data base,
// size), at most 16; segment data from 250h. The "ramf" segment is the image
// a drive takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvane::platform {

// The bytes at the start of a container that hold everything but the
// segment data: enough to check a container without reading it whole.
inline constexpr std::size_t kFirmwareContainerHeaderSize = 0x250;

struct FirmwareSegment {
    std::string name;         // 4 characters
    std::uint64_t offset = 0;  // from the start of the file
    std::uint32_t size = 0;
};

struct FirmwareContainer {
    std::string version;                   // bytes 0Ch-0Fh
    std::vector<FirmwareSegment> segments;  // in table order
    int ramf = -1;                          // index of the image to send; -1: none
    // The first check that failed, as one line without its line feed
    // ("fmrz: bad magic byte 0x00 (expected 0x48)"); empty: the container
    // can be flashed.
    std::string error;
    // Whether the table of contents was read whole before the failure (the
    // segment listing can be shown even though the container is refused).
    bool segmentsRead = false;

    bool usable() const { return error.empty(); }
};

// Checks the container whose first `headerSize` bytes are `header` (at least
// kFirmwareContainerHeaderSize of them when the file has that many) and whose
// whole size is `fileSize`.
FirmwareContainer readFirmwareContainer(const std::uint8_t *header, std::size_t headerSize, std::uint64_t fileSize);

}  // namespace korvane::platform

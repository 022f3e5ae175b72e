#include "firmware_container.h"

#include <algorithm>
#include <cstring>

#include "sim/microcode_image.h"

namespace korvane::test {

void putBE32(Bytes &b, std::size_t offset, std::uint32_t value)
{
    if (b.size() < offset + 4)
        b.resize(offset + 4, 0);
    for (int i = 0; i < 4; ++i)
        b[offset + std::size_t(i)] = std::uint8_t(value >> (24 - 8 * i));
}

Bytes microcodeImage(std::size_t length, const std::string &revision)
{
    Bytes image(length, 0);
    for (std::size_t i = 16; i < length; ++i)
        image[i] = std::uint8_t(i * 13 + 7);
    Bytes header;
    putBE32(header, 0, std::uint32_t(length));
    header.resize(16, 0);
    std::memcpy(header.data() + 8, revision.data(), std::min<std::size_t>(revision.size(), 4));
    std::copy_n(header.begin(), std::min(length, header.size()), image.begin());
    if (length >= sim::kMicrocodeHeaderLength)
        sim::sealMicrocodeImage(image.data(), image.size());
    return image;
}

Bytes FirmwareContainer::build() const
{
    Bytes b(kDataBase, 0);
    b[0] = 0x48;
    std::memcpy(b.data() + 0x0C, version.data(), std::min<std::size_t>(version.size(), 4));
    std::memcpy(b.data() + 0x20, "IBMTpDrv", 8);
    putBE32(b, kTocOffsetField, 0x50);
    putBE32(b, kTocLengthField, 0x200);
    putBE32(b, kDataBaseField, std::uint32_t(kDataBase));
    putBE32(b, kTocUsedField, std::uint32_t(segments.size() * kEntrySize));
    std::size_t offset = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto &[name, data] = segments[i];
        const std::size_t entry = kFirstEntry + i * kEntrySize;
        std::memcpy(b.data() + entry, name.data(), std::min<std::size_t>(name.size(), 4));
        putBE32(b, entry + 8, std::uint32_t(offset));
        putBE32(b, entry + 12, std::uint32_t(data.size()));
        offset += data.size();
    }
    for (const auto &segment : segments)
        b.insert(b.end(), segment.second.begin(), segment.second.end());
    return b;
}

}  // namespace korvane::test

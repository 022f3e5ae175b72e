#include "mam.h"

namespace korvane::sim {
namespace {

MamAttribute text(const std::string &value, std::size_t width, std::uint8_t format = 1,
                  bool readOnly = false)
{
    MamAttribute a;
    a.format = format;
    a.readOnly = readOnly;
    putText(a.value, 0, value, width);
    return a;
}

MamAttribute number(std::uint64_t value, std::size_t width, bool readOnly = true)
{
    MamAttribute a;
    a.format = 0;
    a.readOnly = readOnly;
    putBE(a.value, 0, value, width);
    return a;
}

}  // namespace

std::map<std::uint16_t, MamAttribute> cartridgeAttributes(const DriveState &d)
{
    std::map<std::uint16_t, MamAttribute> m;
    if (!d.cartridge)
        return m;
    const Cartridge &c = *d.cartridge;
    m[0x0806] = text(c.barcode, 32);
    m[0x0803] = text(c.ltfsVolumeName, 160, 2);
    m[0x1010] = number(std::uint64_t(c.mediaOptimisation), 1);
    for (const auto &[id, a] : c.mam)
        m[id] = a;
    return m;
}

}  // namespace korvane::sim

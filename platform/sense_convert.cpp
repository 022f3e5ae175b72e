#include "sense_convert.h"

#include <algorithm>

namespace korvane::platform {

SenseBuffer toFixedSense(const std::uint8_t *sense, std::size_t length)
{
    SenseBuffer fixed{};
    if (!sense || length == 0)
        return fixed;
    const std::uint8_t code = sense[0] & 0x7F;
    if (code != 0x72 && code != 0x73) {
        std::copy_n(sense, std::min(length, fixed.size()), fixed.begin());
        return fixed;
    }
    fixed[0] = code == 0x72 ? 0x70 : 0x71;
    fixed[7] = 10;
    if (length > 1)
        fixed[2] = sense[1] & 0x0F;
    if (length > 2)
        fixed[12] = sense[2];
    if (length > 3)
        fixed[13] = sense[3];
    const std::size_t total = std::min<std::size_t>(length, 8 + (length > 7 ? sense[7] : 0));
    std::size_t off = 8;
    while (off + 2 <= total) {
        const std::uint8_t type = sense[off];
        const std::size_t len = sense[off + 1];
        if (off + 2 + len > total)
            break;
        const std::uint8_t *d = sense + off;
        if (type == 0x00 && len >= 0x0A) {  // information
            if (d[2] & 0x80)
                fixed[0] |= 0x80;
            // Fixed format holds the low four bytes of the 8-byte field.
            std::copy_n(d + 8, 4, fixed.begin() + 3);
        } else if (type == 0x01 && len >= 0x0A) {  // command-specific information
            std::copy_n(d + 8, 4, fixed.begin() + 8);
        } else if (type == 0x03 && len >= 2) {  // field replaceable unit
            fixed[14] = d[3];
        } else if ((type == 0x04 || type == 0x05) && len >= 2) {  // stream commands, block commands
            fixed[2] |= d[3] & (type == 0x04 ? 0xE0 : 0x20);
        } else if (type == 0x02 && len >= 6) {  // sense-key specific
            std::copy_n(d + 4, 3, fixed.begin() + 15);
        }
        off += 2 + len;
    }
    return fixed;
}

}  // namespace korvane::platform

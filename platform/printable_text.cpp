#include "printable_text.h"

#include <cstdio>

namespace korvane::platform {

std::string printableText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t length = text.size();
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = p[i];
        // C1 controls arrive UTF-8 encoded as C2 80 to C2 9F.
        const bool c1 = c == 0xC2 && i + 1 < length && p[i + 1] >= 0x80 && p[i + 1] <= 0x9F;
        if (c >= 0x20 && c != 0x7F && !c1) {
            out.push_back(char(c));
            continue;
        }
        char escape[16];
        switch (c) {
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        default: break;
        }
        if (c1) {
            std::snprintf(escape, sizeof escape, "\\x%02x\\x%02x", c, p[i + 1]);
            ++i;
        } else {
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
        }
        out += escape;
    }
    return out;
}

}  // namespace korvane::platform

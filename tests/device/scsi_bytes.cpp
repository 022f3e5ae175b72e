#include "scsi_bytes.h"

#include <cstdlib>

namespace korvane::test {

std::vector<std::uint8_t> hexBytes(const char *text)
{
    std::vector<std::uint8_t> out;
    const char *p = text;
    while (*p) {
        char *end = nullptr;
        const unsigned long v = std::strtoul(p, &end, 16);
        if (end == p)
            break;
        out.push_back(std::uint8_t(v));
        p = end;
    }
    return out;
}

QByteArray byteArray(const std::vector<std::uint8_t> &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

QByteArray byteArray(const char *hexText)
{
    return byteArray(hexBytes(hexText));
}

std::vector<std::uint8_t> logPage(std::uint8_t page, std::uint8_t subpage,
                                  const std::vector<std::pair<std::uint16_t, const char *>> &params)
{
    std::vector<std::uint8_t> b = {std::uint8_t(page | (subpage ? 0x40 : 0)), subpage, 0, 0};
    for (const auto &[code, value] : params) {
        const auto v = hexBytes(value);
        b.insert(b.end(), {std::uint8_t(code >> 8), std::uint8_t(code), 0x03, std::uint8_t(v.size())});
        b.insert(b.end(), v.begin(), v.end());
    }
    b[2] = std::uint8_t((b.size() - 4) >> 8);
    b[3] = std::uint8_t(b.size() - 4);
    return b;
}

}  // namespace korvane::test

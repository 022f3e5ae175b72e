// Byte helpers for the tests of SCSI-level code: hexadecimal text, log pages
// (fixed sense: support/test_env.h).
#pragma once

#include <QByteArray>
#include <cstdint>
#include <utility>
#include <vector>

#include "support/test_env.h"

namespace korvane::test {

// Hexadecimal byte pairs ("4D 00 40") to bytes.
std::vector<std::uint8_t> hexBytes(const char *text);
QByteArray byteArray(const char *hexText);
QByteArray byteArray(const std::vector<std::uint8_t> &bytes);

// A log page holding the given parameters, each a code and its value bytes
// in hexadecimal.
std::vector<std::uint8_t> logPage(std::uint8_t page, std::uint8_t subpage,
                                  const std::vector<std::pair<std::uint16_t, const char *>> &params);

}  // namespace korvane::test

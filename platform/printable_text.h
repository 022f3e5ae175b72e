// Text from a drive, a cartridge or a file made safe to print on one line.
#pragma once

#include <string>
#include <string_view>

namespace korvane::platform {

// `text` with its control characters as escapes ("\n", "\r", "\t", "\x1b",
// a C1 control's two UTF-8 bytes as "\xc2\x9b"): such text can never start
// a line of its own or drive the terminal. Every other byte stays.
std::string printableText(std::string_view text);

}  // namespace korvane::platform

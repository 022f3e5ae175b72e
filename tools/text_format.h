// Small text helpers shared by the runners' parsers and formatters.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "device/text.h"  // trimBlanks: blanks and tabs only

// printf-style formatting; numbers read the same on every machine because the
// application runs with LC_NUMERIC "C".
QString cFormat(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The usual text-to-integer rule: an optional sign, then decimal digits only
// (no blanks, no overflow).
std::optional<std::int64_t> readInteger(const QString &text);
std::optional<std::uint64_t> readUnsigned(const QString &text);

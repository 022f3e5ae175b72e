// Small text helpers shared by the runners' parsers and formatters.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

// printf-style formatting; numbers read the same on every machine because the
// application runs with LC_NUMERIC "C".
QString cFormat(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Trims blanks and tabs (only those) at both ends.
QString trimBlanks(const QString &text);

// The usual text-to-integer rule: an optional sign, then decimal digits only
// (no blanks, no overflow).
std::optional<std::int64_t> readInteger(const QString &text);
std::optional<std::uint64_t> readUnsigned(const QString &text);

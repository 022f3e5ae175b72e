// Small text helpers shared by the runners' parsers and formatters.
#pragma once

#include <QString>
#include <locale.h>
#include <cstdint>
#include <optional>

#include "device/text.h"  // trimBlanks: blanks and tabs only

// The C locale, for number conversions that must not follow the process's
// locale (strtod_l, uselocale).
locale_t cNumericLocale();

// printf-style formatting in the C locale: numbers read the same on every
// machine and under any locale the process runs in.
QString cFormat(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The usual text-to-integer rule: an optional sign, then decimal digits only
// (no blanks, no overflow).
std::optional<std::int64_t> readInteger(const QString &text);
std::optional<std::uint64_t> readUnsigned(const QString &text);

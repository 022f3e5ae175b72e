// One active TapeAlert flag of a drive (log page 2Eh), with the label and
// severity the application shows for it.
#pragma once

#include <QString>
#include <cstdint>

struct TapeAlertFlag {
    enum class Severity { info, warning, critical };

    std::uint16_t id = 0;  // the flag number, the log parameter code
    QString label;
    Severity severity = Severity::warning;

    // The flag with its label and severity from the TapeAlert table; a number
    // without an entry reads "Alert 0x000D" and is a warning.
    explicit TapeAlertFlag(std::uint16_t id);

    bool operator==(const TapeAlertFlag &) const = default;
};

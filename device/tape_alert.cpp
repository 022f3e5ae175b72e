/*
 * Gives a TapeAlert flag number its label and severity from a fixed table. The constructor scans
 * kTapeAlertTable for the number. A number the table lacks gets a generated hexadecimal label and
 * warning severity.
 */
#include "tape_alert.h"

#include <cstdio>

namespace {

using Severity = TapeAlertFlag::Severity;

// One row of the table: the flag number, its label as Latin-1 text and the severity shown for it.
struct Entry {
    std::uint16_t id;
    const char *label;
    Severity severity;
};

// Every flag the application names; other numbers are unnamed warnings.
const Entry kTapeAlertTable[] = {
    {1, "Read Warning", Severity::warning},
    {2, "Write Warning", Severity::warning},
    {3, "Hard Error", Severity::warning},
    {4, "Media", Severity::critical},
    {5, "Read Failure", Severity::critical},
    {6, "Write Failure", Severity::critical},
    {7, "Media Life", Severity::warning},
    {8, "Not Data Grade", Severity::warning},
    {9, "Write Protect", Severity::critical},
    {10, "No Removal", Severity::info},
    {11, "Cleaning Media", Severity::info},
    {12, "Unsupported Format", Severity::info},
    {14, "Unrecoverable Snapped Tape", Severity::critical},
    {15, "Memory Chip in Cartridge Failure", Severity::warning},
    {16, "Forced Eject", Severity::critical},
    {17, "Read Only Format", Severity::warning},
    {18, "Tape Directory Corrupted", Severity::warning},
    {19, "Nearing Media Life", Severity::info},
    {20, "Clean Now", Severity::critical},
    {21, "Clean Periodic", Severity::warning},
    {22, "Expired Cleaning Media", Severity::critical},
    {23, "Invalid Cleaning Tape", Severity::critical},
    {25, "Host Channel Failure", Severity::warning},
    {26, "Cooling Fan Failure", Severity::warning},
    {27, "Power Supply Failure", Severity::warning},
    {30, "Hardware A", Severity::critical},
    {31, "Hardware B", Severity::critical},
    {32, "Interface", Severity::warning},
    {33, "Eject Media", Severity::critical},
    {34, "Download Fault", Severity::warning},
    {35, "Humidity", Severity::warning},
    {36, "Drive Temperature", Severity::warning},
    {37, "Drive Voltage", Severity::warning},
    {38, "Predictive Failure", Severity::critical},
    {39, "Diagnostics Required", Severity::warning},
    {49, "Diminished Native Capacity", Severity::info},
    {50, "Lost Statistics", Severity::warning},
    {51, "Tape Directory Invalid at Unload", Severity::warning},
    {52, "Tape System Area Write Failure", Severity::critical},
    {53, "Tape System Area Read Failure", Severity::critical},
    {54, "No Start of Data", Severity::critical},
    {55, "Loading Failure", Severity::critical},
    {56, "Unrecoverable Unload Failure", Severity::critical},
    {57, "Automation Interface Failure", Severity::critical},
    {58, "Firmware Failure", Severity::warning},
    {59, "WORM Medium - Integrity Check Failed", Severity::warning},
    {60, "WORM Medium - Overwrite Attempted", Severity::warning},
    {61, "Encryption Policy Violation", Severity::warning},
};

}  // namespace

// A linear scan over the 48 rows, so the rows need no order, and the first row with the number
// wins. The table skips some numbers, for example 13, 24, 28, 29 and 40 through 48, and those take
// the fallback below.
TapeAlertFlag::TapeAlertFlag(std::uint16_t flagID) : id(flagID)
{
    for (const Entry &e : kTapeAlertTable)
        if (e.id == flagID) {
            label = QString::fromLatin1(e.label);
            severity = e.severity;
            return;
        }
    // The fallback writes the number as four upper-case hex digits: 13 gives "Alert 0x000D" and
    // 65535 gives "Alert 0xFFFF". That is twelve characters, well inside the 24-byte buffer.
    char buf[24];
    std::snprintf(buf, sizeof buf, "Alert 0x%04X", unsigned(flagID));
    label = QString::fromLatin1(buf);
    // An unnamed flag is a warning, so it is neither hidden as info nor raised to critical.
    severity = Severity::warning;
}

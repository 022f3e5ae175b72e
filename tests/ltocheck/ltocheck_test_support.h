// Runs korvane-ltocheck against a simulated chassis and reads what the
// simulator saw.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_env.h"

namespace korvane::test {

// Every test gets the demo chassis: drive0 LTO-9 loaded, drive1 LTO-8
// seated, drive2 LTO-7 empty, and the tool's waits shortened as the
// simulator's time.
class LtocheckTest : public ::testing::Test {
protected:
    LtocheckTest();
    ~LtocheckTest() override;

    ProcessResult ltocheck(const std::vector<std::string> &args) const;
    // The simulator appends each command block to commands.log from now on.
    void captureCommands() const;
    // The command blocks sent to a unit, upper-case hexadecimal, in order.
    std::vector<std::string> commandsSentTo(const std::string &unit) const;
    std::vector<std::string> allCommandsSent() const;
    void clearCommandLog() const;
    // Gives the unit's cartridge a small writable area (a real one takes
    // hours to fill), unpartitioned, for the commands that write to its end.
    void smallTape(const std::string &unit = "drive0", std::uint64_t mib = 64) const;
    // Injects a CHECK CONDITION with fixed-format sense (byte 2, ASC, ASCQ)
    // into the next `count` commands with that operation code, after `skip`.
    void injectCheckCondition(const std::string &unit, int opcode, std::uint8_t byte2, std::uint8_t asc,
                              std::uint8_t ascq, int count = 1, int skip = 0) const;

    TestEnvironment env{"demo", 1000.0};
};

// A text with typographic characters as the tool prints it.
inline std::string str(const char8_t *text)
{
    return reinterpret_cast<const char *>(text);
}

// The error line of a drive held by another program.
inline const std::string kDriveInUse =
    str(u8"ERROR: kSCSIBridgeErrorPluginCreation (drive in use or permission denied — 0xE00002C5)\n");

// True when `actual` matches `expected`, where "{#}" in `expected` stands
// for a number (digits, a fraction) and the blanks that pad it.
::testing::AssertionResult matchesTemplate(const std::string &actual, const std::string &expected);

}  // namespace korvane::test

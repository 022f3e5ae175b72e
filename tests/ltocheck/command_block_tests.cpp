// The command blocks korvane-ltocheck sends, as the simulator captured them:
// their fields, and their names as sg3-utils decodes them.
#include <map>
#include <set>

#include "firmware_container.h"
#include "ltocheck_test_support.h"

using namespace korvane;
using korvane::test::LtocheckTest;

namespace {

const std::string kInquiry = "120000006000";
const std::string kSerialNumber = "120180004000";

// The blocks a command sent after opening its drive (INQUIRY and the unit
// serial number page).
std::vector<std::string> afterOpen(const std::vector<std::string> &cdbs)
{
    EXPECT_GE(cdbs.size(), 2u);
    if (cdbs.size() < 2)
        return {};
    EXPECT_EQ(cdbs[0], kInquiry);
    EXPECT_EQ(cdbs[1], kSerialNumber);
    return {cdbs.begin() + 2, cdbs.end()};
}

std::vector<std::string> bytesOf(const std::string &hex)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(hex.substr(i, 2));
    return out;
}

}  // namespace

TEST_F(LtocheckTest, CommandBlocksCarryTheirFields)
{
    captureCommands();
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> cdbs;  // after the two INQUIRY commands
    } cases[] = {
        {{"tur", "0"}, {"000000000000"}},
        // Page words: decimal, hexadecimal letters, a 0x prefix after LP and
        // octal (words that are no number are refused: safety tests).
        {{"logsense", "0", "17"}, {"4D0051000000001000" "00"}},
        {{"logsense", "0", "2E", "01"}, {"4D006E010000001000" "00"}},
        {{"logsense", "0", "LP0x0d"}, {"4D004D000000001000" "00"}},
        {{"logsense", "0", "017"}, {"4D004F000000001000" "00"}},
        // Attribute identifiers and mode pages in automatic base.
        {{"readattr", "0", "2054"}, {"8C000000000000000806000002000000"}},
        {{"readattr", "0", "0x0010"}, {"8C000000000000000010000002000000"}},
        {{"modepage", "0", "0x11"}, {"1A001100FF00"}},
        {{"density", "0"}, {"44000000000000020000"}},
        {{"qrymon", "0"}, {"8C000000000000001010000000400000"}},
        {{"unthread", "0"}, {"1B0000000800"}},
        {{"load", "0"}, {"1B0000000100"}},
        {{"unload", "0"}, {"1B0000000000"}},
        {{"load", "0"}, {"1B0000000100"}},
        {{"rewind", "0"}, {"010000000000"}},
        {{"selftest", "0"}, {"1D0400000000"}},
        {{"rmp", "0"}, {"1A0011004000", "000000000000", "010000000000", "040000000000"}},
        {{"dump", "0", env.root() + "/dump"},
         {"3C030100000000000400", "3C020100000004000000", "1D1000000800", "3C030100000000000400",
          "3C020100000004000000"}},
    };
    for (const auto &c : cases) {
        clearCommandLog();
        const auto r = ltocheck(c.args);
        EXPECT_EQ(afterOpen(commandsSentTo("drive0")), c.cdbs) << c.args[0] << "\n" << r.out << r.err;
    }

    // Host validation: capacity page, counter reset, then per block size a
    // rewind, writes of that size and two filemarks.
    smallTape();
    clearCommandLog();
    ASSERT_EQ(ltocheck({"systemtest", "0"}).exitCode, 0);
    const auto sent = afterOpen(commandsSentTo("drive0"));
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent[0], "000000000000");
    EXPECT_EQ(sent[1], "4D0071000000000100" "00");
    EXPECT_EQ(sent[2], "4C024000000000000000");
    std::map<std::string, int> counts;
    for (const auto &cdb : sent)
        ++counts[cdb];
    // 64 MB remaining: 16 MiB per block size.
    EXPECT_EQ(counts["0A0001000000"], 256);
    EXPECT_EQ(counts["0A0004000000"], 64);
    EXPECT_EQ(counts["0A0008000000"], 32);
    EXPECT_EQ(counts["0A0010000000"], 16);
    EXPECT_EQ(counts["100000000200"], 4);
    EXPECT_EQ(counts["010000000000"], 5);
}

// Every distinct command block the tool sends, decoded by sg3-utils. Without a
// device type sg3-utils names 1Bh, 01h and 04h by their disk names (START
// STOP UNIT, REZERO UNIT, FORMAT UNIT); on a tape drive they are LOAD
// UNLOAD, REWIND and FORMAT MEDIUM.
TEST_F(LtocheckTest, Sg3UtilsDecodesTheCommandBlocks)
{
    if (!test::haveProgram("sg_decode_sense"))
        GTEST_SKIP() << "sg3-utils is not installed";
    smallTape();
    captureCommands();
    test::FirmwareContainer container;
    container.segments = {{"ramf", test::microcodeImage(1000, "S9B2")}};
    const auto bytes = container.build();
    const std::string firmware =
        test::writeTempFile(env.root(), "fw.fmrz", std::string(bytes.begin(), bytes.end()));
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"devinfo", "0"}, {"density", "0"}, {"readattr", "0", "0x0806"}, {"unthread", "0"},
             {"load", "0"}, {"rmp", "0"}, {"selftest", "0"}, {"standardtest", "0", env.root()},
             {"ucode", "0", firmware}}) {
        const auto r = ltocheck(args);
        ASSERT_EQ(r.exitCode, 0) << args[0] << "\n" << r.out << r.err;
    }
    const std::map<std::string, std::string> names = {
        {"00", "Test Unit Ready"},
        {"01", "Rezero Unit"},
        {"04", "Format Unit"},
        {"0A", "Write(6)"},
        {"10", "Write filemarks(6)"},
        {"11", "Space(6)"},
        {"12", "Inquiry"},
        {"15", "Mode select(6)"},
        {"1A", "Mode sense(6)"},
        {"1B", "Start stop unit"},
        {"1C", "Receive diagnostic results"},
        {"1D", "Send diagnostic"},
        {"3B07", "Write buffer, download microcode with offsets, save, and activate"},
        {"3C02", "Read buffer(10), data"},
        {"3C03", "Read buffer(10), descriptor"},
        {"44", "Report density support"},
        {"4C", "Log select"},
        {"4D", "Log sense"},
        {"8C00", "Read attribute, attribute values"},
    };
    std::set<std::string> seen, decoded;
    for (const auto &cdb : commandsSentTo("drive0")) {
        if (!seen.insert(cdb).second)
            continue;
        const std::string opcode = cdb.substr(0, 2);
        const std::string key = names.count(opcode) ? opcode : cdb.substr(0, 4);
        ASSERT_TRUE(names.count(key)) << "unexpected command block " << cdb;
        std::vector<std::string> argv{"sg_decode_sense", "--cdb"};
        for (const auto &b : bytesOf(cdb))
            argv.push_back(b);
        const auto r = test::runProcess(argv);
        EXPECT_EQ(r.exitCode, 0) << cdb;
        EXPECT_EQ(r.out, names.at(key) + "\n") << cdb;
        decoded.insert(key);
    }
    EXPECT_EQ(decoded.size(), names.size());
}

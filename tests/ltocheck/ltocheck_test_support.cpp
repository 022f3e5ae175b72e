#include "ltocheck_test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace korvane::test {

namespace {
constexpr const char *kTimeScaleVariable = "KORVANE_LTOCHECK_TIME_SCALE";
constexpr const char *kTimeScale = "1000";
}  // namespace

LtocheckTest::LtocheckTest()
{
    ::setenv(kTimeScaleVariable, kTimeScale, 1);
}

LtocheckTest::~LtocheckTest()
{
    ::unsetenv(kTimeScaleVariable);
}

ProcessResult LtocheckTest::ltocheck(const std::vector<std::string> &args) const
{
    std::vector<std::string> argv{builtProgram("korvane-ltocheck")};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv);
}

void LtocheckTest::smallTape(const std::string &unit, std::uint64_t mib) const
{
    env.update(unit, [mib](sim::DriveState &s) {
        s.cartridge->ltfsFormatted = false;
        s.cartridge->partitions = 1;
        s.cartridge->writableMiB = mib;
    });
}

void LtocheckTest::captureCommands() const
{
    sim::ChassisConfig config = env.chassis().config();
    config.captureCommands = true;
    env.chassis().saveConfig(config);
}

std::vector<std::string> LtocheckTest::allCommandsSent() const
{
    std::vector<std::string> lines;
    std::ifstream in(env.simDir() + "/commands.log");
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> LtocheckTest::commandsSentTo(const std::string &unit) const
{
    std::vector<std::string> cdbs;
    for (const auto &line : allCommandsSent())
        if (line.rfind(unit + " ", 0) == 0)
            cdbs.push_back(line.substr(unit.size() + 1));
    return cdbs;
}

void LtocheckTest::clearCommandLog() const
{
    std::filesystem::remove(env.simDir() + "/commands.log");
}

void LtocheckTest::injectCheckCondition(const std::string &unit, int opcode, std::uint8_t byte2,
                                        std::uint8_t asc, std::uint8_t ascq, int count, int skip) const
{
    env.update(unit,
               [&](sim::DriveState &s) { injectStatus(s, 0x02, fixedSense(byte2, asc, ascq), count, opcode, skip); });
}

namespace {

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);)
        out.push_back(line);
    return out;
}

bool lineMatches(const std::string &actual, const std::string &expected)
{
    if (expected.find("{#}") == std::string::npos)
        return actual == expected;
    static const std::regex special(R"([.^$|()\[\]*+?{}\\])");
    std::string pattern;
    std::size_t at = 0;
    for (;;) {
        const std::size_t hole = expected.find("{#}", at);
        pattern += std::regex_replace(expected.substr(at, hole - at), special, R"(\$&)");
        if (hole == std::string::npos)
            break;
        pattern += R"(-?[0-9]+(\.[0-9]+)? *)";
        at = hole + 3;
    }
    return std::regex_match(actual, std::regex(pattern));
}

}  // namespace

::testing::AssertionResult matchesTemplate(const std::string &actual, const std::string &expected)
{
    const auto a = lines(actual);
    const auto e = lines(expected);
    bool same = a.size() == e.size() && (actual.empty() || actual.back() == '\n') == (expected.empty() || expected.back() == '\n');
    for (std::size_t i = 0; same && i < a.size(); ++i)
        same = lineMatches(a[i], e[i]);
    if (same)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "actual:\n" << actual << "\nexpected:\n" << expected;
}

}  // namespace korvane::test

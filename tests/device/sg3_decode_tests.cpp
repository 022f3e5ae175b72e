// What the simulated drives serve must read as a real drive's replies to an
// outside decoder: every log page through sg_logs, every cartridge memory
// through sg_read_attr, and the values those tools print must be the ones our
// parsers read.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <cstdio>
#include <set>

#include "device/log_sense_service.h"
#include "device/scsi_task_executor.h"
#include "scsi_bytes.h"
#include "sim/mam.h"
#include "sim/media.h"
#include "sim/presets.h"
#include "support/sim_command.h"
#include "support/test_env.h"

using namespace korvane;

namespace {

constexpr std::uint32_t kAllocation = 8192;

std::string hexFile(const std::vector<std::uint8_t> &data)
{
    std::string s;
    for (std::size_t i = 0; i < data.size(); ++i) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02x%c", data[i], i % 16 == 15 ? '\n' : ' ');
        s += buf;
    }
    return s + "\n";
}

QStringList lines(const std::string &text)
{
    return QString::fromStdString(text).split(u'\n', Qt::SkipEmptyParts);
}

// The number after "label" and up to the next blank in sg_logs' output.
std::optional<int> numberAfter(const std::string &out, const QString &label)
{
    for (const QString &l : lines(out)) {
        const qsizetype at = l.indexOf(label);
        if (at >= 0)
            return l.mid(at + label.size()).section(u' ', 0, 0).toInt();
    }
    return std::nullopt;
}

struct Decoded {
    test::ProcessResult result;
    std::string file;
};

Decoded decodeLogPage(const test::TestEnvironment &env, const std::string &name, const std::vector<std::uint8_t> &page)
{
    Decoded d;
    d.file = test::writeTempFile(env.root(), name, hexFile(page));
    d.result = test::runProcess({"sg_logs", "--in=" + d.file, "--pdt=1", "--vendor=lto5"});
    return d;
}

}  // namespace

TEST(Sg3Utils, DecodesEveryLogPageAndAgreesOnTheValues)
{
    if (!test::haveProgram("sg_logs"))
        GTEST_SKIP() << "sg_logs is not installed";
    test::TestEnvironment env;
    env.chassis().save(sim::makeTapeDrive("drive3", 6, "FH", 3));  // before environmental reporting
    env.update("drive0", [](sim::DriveState &s) {
        s.tapeAlerts = {3, 39, 64};
        s.headElementFaults = {1, 0, 2, 0, 0};
        s.temperatureC = 44;
        s.humidityPercent = 52;
    });
    env.update("drive1", [](sim::DriveState &s) {
        s.cartridgeState = "loaded";
        s.cartridge->writtenBytes = 5'000'000'000ULL;
        s.cleaningRequested = true;
        s.activity = "calibrating";
        s.activityUntilMs = sim::nowMs() + 3'600'000;
    });
    for (std::size_t unit = 0; unit < 4; ++unit) {
        SCOPED_TRACE("unit " + std::to_string(unit));
        const auto uc = test::userClientOf(unit);
        const auto list = test::sendCommand(uc, LogSenseService::logSenseCDB(0x00, 0xFF, 0xFFFF), 0xFFFF);
        ASSERT_EQ(list.status, platform::kTaskStatusGood);
        const Decoded listed = decodeLogPage(env, "list.hex", list.data);
        EXPECT_EQ(listed.result.exitCode, 0);
        EXPECT_EQ(listed.result.err, "");

        DriveHealthData ours;
        LogSenseService::readTemperature(uc, ours);
        std::size_t pageCount = 0;
        for (std::size_t i = 4; i + 1 < list.data.size(); i += 2) {
            const std::uint8_t page = list.data[i], subpage = list.data[i + 1];
            char name[32];
            std::snprintf(name, sizeof name, "page-%02X-%02X.hex", page, subpage);
            SCOPED_TRACE(name);
            const auto reply = test::sendCommand(uc, LogSenseService::logSenseCDB(page, subpage, kAllocation), kAllocation);
            ASSERT_EQ(reply.status, platform::kTaskStatusGood);
            ++pageCount;
            const Decoded d = decodeLogPage(env, name, reply.data);
            EXPECT_EQ(d.result.exitCode, 0);
            EXPECT_EQ(d.result.err, "") << d.file;
            // sg_logs names the vendor pages (30h and up) but has no decoder
            // for them; every other page it must decode.
            if (page < 0x30) {
                EXPECT_EQ(d.result.out.find("nable to decode"), std::string::npos) << d.result.out;
            }
            // Our parser's walk over the parameters ends exactly at the
            // page's end (the lists of page 00h hold no parameters).
            const auto params = LogSenseService::parseParameters(test::byteArray(reply.data));
            std::size_t walked = 4;
            for (const auto &[code, value] : params)
                walked += 4 + std::size_t(value.size());
            if (page != 0x00) {
                EXPECT_EQ(walked, reply.data.size());
            }

            if (page == 0x0D && subpage == 0x00) {
                EXPECT_EQ(numberAfter(d.result.out, "Current temperature = "), 38 + (unit == 0 ? 6 : 0));
                EXPECT_EQ(numberAfter(d.result.out, "Reference temperature = "), 60);
                if (!ours.relativeHumidityPercent) {  // the fallback read this page
                    EXPECT_EQ(ours.temperatureCelsius, numberAfter(d.result.out, "Current temperature = "));
                    EXPECT_EQ(ours.referenceTemperatureCelsius, numberAfter(d.result.out, "Reference temperature = "));
                }
            }
            if (page == 0x0D && subpage == 0x01) {
                EXPECT_EQ(ours.temperatureCelsius, numberAfter(d.result.out, "Temperature: "));
                EXPECT_EQ(ours.relativeHumidityPercent, numberAfter(d.result.out, "Relative humidity: "));
                // The extremes, as SPC-5 lays them out.
                EXPECT_EQ(ours.tempLifetimeMax, numberAfter(d.result.out, "Lifetime maximum temperature: "));
                EXPECT_EQ(ours.tempLifetimeMin, numberAfter(d.result.out, "Lifetime minimum temperature: "));
                EXPECT_EQ(ours.tempPowerOnMax, numberAfter(d.result.out, "Maximum temperature since power on: "));
                EXPECT_EQ(ours.tempPowerOnMin, numberAfter(d.result.out, "Minimum temperature since power on: "));
                EXPECT_EQ(ours.humidityLifetimeMax,
                          numberAfter(d.result.out, "Lifetime maximum relative humidity: "));
                EXPECT_EQ(ours.humidityLifetimeMin,
                          numberAfter(d.result.out, "Lifetime minimum relative humidity: "));
                EXPECT_EQ(ours.humidityPowerOnMax,
                          numberAfter(d.result.out, "Maximum relative humidity since power on: "));
                EXPECT_EQ(ours.humidityPowerOnMin,
                          numberAfter(d.result.out, "Minimum relative humidity since power on: "));
                EXPECT_TRUE(ours.tempLifetimeMax && ours.humidityPowerOnMin);
            }
            if (page == 0x31 && unit < 2) {
                // The native capacity of the cartridge in MiB: 18 TB for the
                // LTO-9 tape (LTFS: index partition 0 and data partition 1),
                // 12 TB for the LTO-8 one with 5 GB written.
                const auto main = numberAfter(d.result.out, "Main partition maximum capacity (in MiB): ");
                const auto alternate = numberAfter(d.result.out, "Alternate partition maximum capacity (in MiB): ");
                ASSERT_TRUE(main && alternate) << d.result.out;
                EXPECT_EQ(*main + *alternate, unit == 0 ? 17166137 : 11444091) << d.result.out;
                if (unit == 1) {
                    EXPECT_EQ(numberAfter(d.result.out, "Main partition remaining capacity (in MiB): "), 11439323)
                        << d.result.out;
                }
            }
            if (page == 0x2E) {
                // One line per flag in parameter order; the set ones end in ": 1".
                std::vector<int> printed;
                const QStringList out = lines(d.result.out);
                for (qsizetype k = 1; k < out.size(); ++k)
                    if (out[k].endsWith(QStringLiteral(": 1")))
                        printed.push_back(int(k));
                std::vector<int> parsed;
                for (const auto &f : LogSenseService::tapeAlertFlags(params))
                    parsed.push_back(f.id);
                EXPECT_EQ(printed, parsed);
                const std::vector<int> expected = unit == 0   ? std::vector<int>{3, 39, 64}
                                                  : unit == 1 ? std::vector<int>{20}
                                                              : std::vector<int>{};
                EXPECT_EQ(parsed, expected);
            }
            if (page == 0x11) {
                EXPECT_NE(d.result.out.find(unit == 1 ? "Calibrating" : "No DT device activity"), std::string::npos)
                    << d.result.out;
            }
        }
        EXPECT_GE(pageCount, 15u);
        // Environmental reporting came with LTO-7.
        EXPECT_EQ(ours.relativeHumidityPercent.has_value(), unit != 3);
    }
}

TEST(Sg3Utils, DecodesEveryCartridgeMemoryAndAgreesOnTheAttributes)
{
    if (!test::haveProgram("sg_read_attr"))
        GTEST_SKIP() << "sg_read_attr is not installed";
    test::TestEnvironment env;
    env.chassis().save(sim::makeTapeDrive("drive3", 10, "HH", 3));
    env.update("drive3", [](sim::DriveState &s) {
        s.cartridge = sim::makeCartridge(10, "KZ0300LA", true);
        s.cartridge->worm = true;
        s.cartridgeState = "seated";
    });
    env.update("drive1", [](sim::DriveState &s) { s.cartridge->ltfsVolumeName = "B\xC3\xA4nder 2026"; });
    std::size_t decoded = 0;
    for (std::size_t unit : {0, 1, 3}) {
        SCOPED_TRACE("unit " + std::to_string(unit));
        const std::vector<std::uint8_t> cdb = {0x8C, 0x00, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0, 0};
        const auto reply = test::sendCommand(test::userClientOf(unit), cdb, kAllocation);
        ASSERT_EQ(reply.status, platform::kTaskStatusGood);
        const std::string file = test::writeTempFile(env.root(), "attributes.hex", hexFile(reply.data));
        const auto all = test::runProcess({"sg_read_attr", "--in=" + file});
        EXPECT_EQ(all.exitCode, 0);
        EXPECT_EQ(all.err, "");
        EXPECT_EQ(all.out.find("Unknown"), std::string::npos) << all.out;

        const auto state = env.chassis().load(env.chassis().unitNames()[unit]);
        const auto served = sim::cartridgeAttributes(*state);
        const auto parsed = SCSITaskExecutor::parseAttributes(test::byteArray(reply.data));
        ASSERT_EQ(std::size_t(parsed.size()), served.size());
        for (const auto &a : parsed) {
            char id[8];
            std::snprintf(id, sizeof id, "0x%04X", a.identifier);
            SCOPED_TRACE(id);
            const auto value = test::runProcess({"sg_read_attr", "--in=" + file, std::string("--filter=") + id, "-qq"});
            EXPECT_EQ(value.exitCode, 0);
            const QString printed = QString::fromStdString(value.out).trimmed();
            ASSERT_FALSE(printed.isEmpty());
            const sim::MamAttribute &raw = served.at(a.identifier);
            if (raw.format == 0 && raw.value.size() <= 8 && a.identifier < 0x0C00) {
                std::uint64_t number = 0;
                for (auto b : raw.value)
                    number = number << 8 | b;
                // sg_read_attr prints codes and references in hexadecimal.
                const bool hex = printed.startsWith(u"0x");
                EXPECT_EQ(printed.toULongLong(nullptr, hex ? 16 : 10), number) << printed.toStdString();
            } else if (raw.format != 0) {
                EXPECT_EQ(printed, a.value);
            }
            ++decoded;
        }
        if (unit == 0) {
            EXPECT_EQ(SCSITaskExecutor::readBarcode(test::unitOf(0)), "KZ0001L9");
        }
    }
    EXPECT_GT(decoded, 60u);
    // The LTO-8 cartridge's label in UTF-8, as both read it.
    EXPECT_EQ(SCSITaskExecutor::readUserMediumTextLabel(test::unitOf(1)), QStringLiteral(u"Bänder 2026"));
}

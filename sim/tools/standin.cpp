#include "standin.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "sim/drive.h"

namespace fs = std::filesystem;

namespace korvane::sim::standin {

namespace {
constexpr std::int64_t kHangPollMs = 100;
}

std::optional<Chassis> chassisFromEnvironment()
{
    const char *dir = std::getenv("KORVANE_SIM_DIR");
    if (!dir || !*dir)
        return std::nullopt;
    return Chassis(dir);
}

void logCall(const Chassis &chassis, const std::string &tool, const std::vector<std::string> &args)
{
    std::string line = tool;
    for (const auto &a : args) {
        line.push_back('\t');
        for (char c : a) {
            if (c == '\t')
                line += "\\t";
            else if (c == '\n')
                line += "\\n";
            else
                line.push_back(c);
        }
    }
    FileLock lock((fs::path(chassis.folder()) / "tool-calls.log.lock").string(), true, true);
    std::ofstream(fs::path(chassis.folder()) / "tool-calls.log", std::ios::app) << line << "\n";
}

void sleepScaled(const Chassis &chassis, std::int64_t realMs)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(chassis.scaled(realMs)));
}

void hangWhenAsked(const Chassis &chassis, const std::string &tool)
{
    const fs::path marker = fs::path(chassis.folder()) / ("hang-" + tool);
    if (!fs::exists(marker))
        return;
    std::string how;
    std::ifstream(marker) >> how;
    if (how == "ignore-term")
        ::signal(SIGTERM, SIG_IGN);
    std::printf("%s: working...\n", tool.c_str());
    std::fflush(stdout);
    while (fs::exists(marker))
        std::this_thread::sleep_for(std::chrono::milliseconds(kHangPollMs));
}

void holdWhenAsked(const Chassis &chassis, const std::string &tool)
{
    const fs::path marker = fs::path(chassis.folder()) / ("hold-" + tool);
    // Also ends when the chassis folder is gone: a test that stopped half
    // way leaves no stand-in behind.
    while (fs::exists(marker) && fs::exists(chassis.folder()))
        std::this_thread::sleep_for(std::chrono::milliseconds(kHangPollMs));
}

std::optional<int> driveNumber(const std::string &text)
{
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoi(text);
}

Claim claimDrive(const Chassis &chassis, int index, HeldDrive &out, const std::string &work)
{
    const auto unit = chassis.tapeUnit(index);
    if (!unit)
        return Claim::noSuchDrive;
    auto lock = std::make_unique<FileLock>(chassis.exclusivePath(*unit), true, false);
    if (!lock->held())
        return Claim::inUse;
    out.unit = *unit;
    out.lock = std::move(lock);
    if (chassis.config().captureCommands)
        chassis.appendCommandLog(*unit + " " + work);
    return Claim::ok;
}

std::vector<MountRecord> loadMounts(const Chassis &chassis)
{
    std::vector<MountRecord> out;
    std::ifstream in(fs::path(chassis.folder()) / "mounts.json");
    if (!in)
        return out;
    try {
        const auto j = nlohmann::json::parse(in);
        for (const auto &e : j)
            out.push_back({e.value("pid", 0L), e.value("device", ""), e.value("path", ""),
                           e.value("volume", "")});
    } catch (const std::exception &) {
    }
    return out;
}

void updateMounts(const Chassis &chassis, const std::function<void(std::vector<MountRecord> &)> &fn)
{
    FileLock lock((fs::path(chassis.folder()) / "mounts.lock").string(), true, true);
    auto mounts = loadMounts(chassis);
    fn(mounts);
    nlohmann::json j = nlohmann::json::array();
    for (const auto &m : mounts)
        j.push_back({{"pid", m.pid}, {"device", m.device}, {"path", m.path}, {"volume", m.volume}});
    const fs::path tmp = fs::path(chassis.folder()) / ("mounts.json.tmp." + std::to_string(::getpid()));
    std::ofstream(tmp) << j.dump(2) << "\n";
    fs::rename(tmp, fs::path(chassis.folder()) / "mounts.json");
}

void writeLtfsLabel(Cartridge &c, const std::string &volumeName)
{
    auto text = [&](std::uint16_t id, const std::string &value, std::size_t width, std::uint8_t format) {
        MamAttribute a;
        a.format = format;
        putText(a.value, 0, value, width);
        c.mam[id] = a;
    };
    text(0x0800, "KORVANE", 8, 1);       // application vendor
    text(0x0801, "LTFS", 32, 1);         // application name
    text(0x0802, kLtfsVersion, 8, 1);    // application version
    text(0x0803, volumeName, 160, 2);    // user medium text label
}

}  // namespace korvane::sim::standin

int main(int argc, char **argv)
{
    using namespace korvane::sim::standin;
    const std::string path = argv[0];
    const std::string name = path.substr(path.find_last_of('/') + 1);
    std::vector<std::string> args(argv + 1, argv + argc);

    if (name == "ltfs" && args.size() == 1 && args[0] == "--version") {
        std::printf("LTFS version %s (Korvane stand-in)\n", kLtfsVersion);
        return 0;
    }
    const auto chassis = chassisFromEnvironment();
    // The host's network commands answer with or without a chassis.
    if (name == "sysctl" || name == "ip" || name == "networkctl") {
        if (chassis) {
            logCall(*chassis, name, args);
            hangWhenAsked(*chassis, name);
        }
        return *networkToolMain(name, chassis, args);
    }
    if (!chassis) {
        std::fprintf(stderr, "%s: no simulated chassis (KORVANE_SIM_DIR is not set)\n", name.c_str());
        return 2;
    }
    logCall(*chassis, name, args);
    hangWhenAsked(*chassis, name);
    if (name == "itdt")
        return itdtMain(*chassis, args);
    if (name == "ltfs")
        return ltfsMain(*chassis, args);
    if (name == "mkltfs")
        return mkltfsMain(*chassis, args);
    if (name == "ltfsck")
        return ltfsckMain(*chassis, args);
    if (name == "mount")
        return mountMain(*chassis, args);
    if (name == "fusermount3")
        return fusermountMain(*chassis, args);
    if (name == "system_profiler")
        return systemProfilerMain(*chassis, args);
    if (name == "xtendsancli")
        return xtendsancliMain(*chassis, args);
    std::fprintf(stderr, "%s: not a stand-in tool\n", name.c_str());
    return 2;
}

// korvane-sim: creates, lists and changes a simulated tape chassis.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "media.h"
#include "presets.h"
#include "serve_command.h"
#include "state.h"

using namespace korvane::sim;
namespace fs = std::filesystem;

namespace {

// How long "hold" keeps a drive when no duration is given.
constexpr double kDefaultHoldSeconds = 10.0;

const char *kUsage =
    "Usage: korvane-sim COMMAND DIR [ARGS]\n"
    "  init DIR [--preset demo|empty] [--time-scale X] [--capture]  create a chassis\n"
    "  list DIR                                   list the units and their state\n"
    "  add DIR UNIT [--generation N] [--ff HH|FH] [--target N]   add a tape drive\n"
    "  insert DIR UNIT [--barcode B] [--generation N] [--new] [--loaded]\n"
    "                                             put a cartridge in (seated)\n"
    "  seat DIR UNIT                              unthread a loaded cartridge, keep it seated\n"
    "  load DIR UNIT                              thread a seated cartridge\n"
    "  remove DIR UNIT                            take the cartridge out\n"
    "  hold DIR UNIT SECONDS|-                    hold exclusive access for a while\n"
    "                                             (-: until standard input closes)\n"
    "  alert DIR UNIT FLAG...                     raise TapeAlert flags (1-64)\n"
    "  fault DIR UNIT STEP [VALUE] [--sense HEX] [--count N] [--transfer N]\n"
    "        [--opcode OP] [--skip N]  (status: only that operation code, after N of them)\n"
    "        steps: noUserClient plugIn plugInMissing interfaceQuery exclusiveAccess\n"
    "               taskCreation cdb scatterGather status clear\n"
    "  set DIR UNIT KEY=VALUE...                  change state fields (dotted keys, JSON values)\n"
    "  show DIR UNIT                              print a unit's state file\n"
    "  serve DIR [--port N]                       play the maker's web services on 127.0.0.1\n";

int fail(const std::string &message)
{
    std::fprintf(stderr, "korvane-sim: %s\n", message.c_str());
    return 1;
}

std::string option(std::vector<std::string> &args, const std::string &name, const std::string &def = "")
{
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name) {
            std::string v = args[i + 1];
            args.erase(args.begin() + long(i), args.begin() + long(i) + 2);
            return v;
        }
    return def;
}

bool flag(std::vector<std::string> &args, const std::string &name)
{
    for (std::size_t i = 0; i < args.size(); ++i)
        if (args[i] == name) {
            args.erase(args.begin() + long(i));
            return true;
        }
    return false;
}

std::int32_t parseCode(const std::string &text)
{
    return std::int32_t(std::strtoul(text.c_str(), nullptr, 0));
}

int cmdInit(const std::string &dir, std::vector<std::string> args)
{
    const std::string preset = option(args, "--preset", "demo");
    const std::string scale = option(args, "--time-scale", "1");
    const bool capture = flag(args, "--capture");
    std::vector<DriveState> units;
    if (!presetUnits(preset, units))
        return fail("unknown preset: " + preset);
    Chassis chassis(dir);
    std::error_code ec;
    fs::create_directories(fs::path(dir) / "units", ec);
    for (const auto &name : chassis.unitNames())
        fs::remove(chassis.statePath(name), ec);
    ChassisConfig config;
    config.timeScale = std::atof(scale.c_str());
    if (!(config.timeScale > 0))
        return fail("the time scale must be a positive number");
    config.captureCommands = capture;
    chassis.saveConfig(config);
    for (const auto &u : units)
        chassis.save(u);
    std::string error;
    if (!initWebServices(dir, &error))
        return fail(error);
    std::printf("Created chassis %s with %zu unit(s).\n", dir.c_str(), units.size());
    return 0;
}

int cmdList(const Chassis &chassis)
{
    for (const auto &name : chassis.unitNames()) {
        auto s = chassis.load(name);
        if (!s) {
            std::printf("%-14s (unreadable state)\n", name.c_str());
            continue;
        }
        std::string cart = s->cartridgeState;
        if (s->cartridge && s->cartridgeState != "none")
            cart += " " + (s->cartridge->barcode.empty() ? std::string("(no barcode)") : s->cartridge->barcode);
        if (s->activity != "idle")
            cart += " [" + s->activity + "]";
        std::printf("%-14s type %d  target %-2d %-8s %-16s %-4s S/N %-12s %s  %s\n", name.c_str(),
                    s->peripheralType, s->targetID, s->vendor.c_str(), s->product.c_str(),
                    s->revision.c_str(), s->serial.c_str(), s->pciTunnelled ? "TB " : "SAS",
                    s->peripheralType == 1 ? cart.c_str() : "");
    }
    return 0;
}

bool setPath(nlohmann::json &j, const std::string &key, const std::string &value)
{
    nlohmann::json *node = &j;
    std::size_t start = 0;
    while (true) {
        const auto dot = key.find('.', start);
        const std::string part = key.substr(start, dot - start);
        if (dot == std::string::npos) {
            nlohmann::json parsed = nlohmann::json::parse(value, nullptr, false);
            (*node)[part] = parsed.is_discarded() ? nlohmann::json(value) : parsed;
            return true;
        }
        if (!node->contains(part) || !(*node)[part].is_object())
            (*node)[part] = nlohmann::json::object();
        node = &(*node)[part];
        start = dot + 1;
    }
}

int cmdSet(const Chassis &chassis, const std::string &unit, const std::vector<std::string> &args)
{
    bool ok = true;
    const bool found = chassis.update(unit, [&](DriveState &s) {
        nlohmann::json j = nlohmann::json::parse(toJson(s));
        for (const auto &a : args) {
            const auto eq = a.find('=');
            if (eq == std::string::npos) {
                ok = false;
                return false;
            }
            setPath(j, a.substr(0, eq), a.substr(eq + 1));
        }
        auto updated = fromJson(j.dump(), s.name);
        if (!updated) {
            ok = false;
            return false;
        }
        s = *updated;
        return true;
    });
    if (!found)
        return fail("no unit named " + unit);
    return ok ? 0 : fail("could not apply the changes (expected KEY=VALUE with a value of the field's type)");
}

int cmdFault(const Chassis &chassis, const std::string &unit, std::vector<std::string> args)
{
    if (args.empty())
        return fail("fault needs a step");
    const std::string sense = option(args, "--sense");
    const std::string count = option(args, "--count", "-1");
    const std::string transfer = option(args, "--transfer", "0");
    const std::string opcode = option(args, "--opcode", "-1");
    const std::string skip = option(args, "--skip", "0");
    const std::string step = args[0];
    const std::string value = args.size() > 1 ? args[1] : "1";
    bool known = true;
    const bool found = chassis.update(unit, [&](DriveState &s) {
        Faults &f = s.faults;
        const std::int32_t code = parseCode(value);
        if (step == "clear") f = Faults{};
        else if (step == "noUserClient") f.noUserClient = code != 0;
        else if (step == "plugIn") f.plugIn = code;
        else if (step == "plugInMissing") f.plugInMissing = code != 0;
        else if (step == "interfaceQuery") f.interfaceQuery = code;
        else if (step == "exclusiveAccess") f.exclusiveAccess = code;
        else if (step == "taskCreation") f.taskCreation = code != 0;
        else if (step == "cdb") f.cdb = code;
        else if (step == "scatterGather") f.scatterGather = code;
        else if (step == "status") {
            f.status = std::uint32_t(std::strtoul(value.c_str(), nullptr, 0));
            f.statusSense = hexBytes(sense);
            f.statusCount = std::atoi(count.c_str());
            f.statusTransfer = std::strtoull(transfer.c_str(), nullptr, 0);
            f.statusOpcode = int(std::strtol(opcode.c_str(), nullptr, 0));
            f.statusSkip = std::atoi(skip.c_str());
        } else {
            known = false;
            return false;
        }
        return true;
    });
    if (!found)
        return fail("no unit named " + unit);
    return known ? 0 : fail("unknown fault step: " + step);
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 2 || args[0] == "--help" || args[0] == "-h") {
        std::fputs(kUsage, args.empty() || args[0].rfind("-", 0) != 0 ? stderr : stdout);
        return args.empty() || args[0].rfind("-", 0) != 0 ? 2 : 0;
    }
    const std::string command = args[0];
    const std::string dir = args[1];
    args.erase(args.begin(), args.begin() + 2);
    if (command == "init")
        return cmdInit(dir, args);
    Chassis chassis(dir);
    if (!fs::exists(fs::path(dir) / "units"))
        return fail("no chassis at " + dir + " (create one with korvane-sim init)");
    if (command == "list")
        return cmdList(chassis);
    if (command == "serve")
        return serveChassis(dir, args);
    if (args.empty())
        return fail(command + " needs a unit name");
    const std::string unit = args[0];
    args.erase(args.begin());
    if (command == "add") {
        if (chassis.load(unit))
            return fail("a unit named " + unit + " exists already");
        const int gen = std::atoi(option(args, "--generation", "9").c_str());
        if (gen < 5 || gen > 10)
            return fail("the generation must be 5 to 10");
        DriveState d = makeTapeDrive(unit, gen, option(args, "--ff", "HH"),
                                     std::atoi(option(args, "--target", "0").c_str()));
        chassis.save(d);
        return 0;
    }
    if (command == "set")
        return cmdSet(chassis, unit, args);
    if (command == "fault")
        return cmdFault(chassis, unit, args);
    if (command == "show") {
        auto s = chassis.load(unit);
        if (!s)
            return fail("no unit named " + unit);
        std::fputs(toJson(*s).c_str(), stdout);
        return 0;
    }
    if (command == "hold") {
        if (!chassis.load(unit))
            return fail("no unit named " + unit);
        FileLock lock(chassis.exclusivePath(unit), true, false);
        if (!lock.held())
            return fail(unit + " is in use");
        if (!args.empty() && args[0] == "-") {
            // Until standard input ends: lets another program decide how long.
            std::printf("Holding %s until standard input closes\n", unit.c_str());
            std::fflush(stdout);
            char buf[256];
            while (std::fread(buf, 1, sizeof buf, stdin) > 0) {
            }
            return 0;
        }
        const double seconds = args.empty() ? kDefaultHoldSeconds : std::atof(args[0].c_str());
        std::printf("Holding %s for %.1f s\n", unit.c_str(), seconds);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::int64_t(seconds * 1000)));
        return 0;
    }
    std::string problem;
    const bool found = chassis.update(unit, [&](DriveState &s) {
        if (command == "insert") {
            const std::string barcode = option(args, "--barcode");
            const std::string gen = option(args, "--generation");
            const bool isNew = flag(args, "--new");
            const bool loaded = flag(args, "--loaded");
            if (s.cartridgeState != "none") {
                problem = unit + " holds a cartridge already";
                return false;
            }
            if (!barcode.empty() || !gen.empty() || isNew || !s.cartridge)
                s.cartridge = makeCartridge(gen.empty() ? s.generation : std::atoi(gen.c_str()),
                                            barcode, isNew);
            insertCartridge(s, loaded ? "loaded" : "seated", chassis);
            return true;
        }
        if (command == "seat") {
            if (s.cartridgeState != "loaded") {
                problem = unit + " has no loaded cartridge";
                return false;
            }
            unthreadCartridge(s, "seated");
            return true;
        }
        if (command == "load") {
            if (s.cartridgeState != "seated") {
                problem = unit + " has no seated cartridge";
                return false;
            }
            threadCartridge(s, chassis.scaled(kLoadMs));
            return true;
        }
        if (command == "remove") {
            removeCartridge(s);
            return true;
        }
        if (command == "alert") {
            for (const auto &a : args) {
                const int n = std::atoi(a.c_str());
                if (n < 1 || n > 64) {
                    problem = "TapeAlert flags are 1 to 64";
                    return false;
                }
                s.tapeAlerts.insert(n);
            }
            return true;
        }
        problem = "unknown command: " + command;
        return false;
    });
    if (!found)
        return fail("no unit named " + unit);
    return problem.empty() ? 0 : fail(problem);
}

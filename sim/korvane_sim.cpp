// korvane-sim: creates, lists and changes a simulated tape chassis.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cartridge_model.h"
#include "media.h"
#include "presets.h"
#include "serve_command.h"
#include "state.h"

using namespace korvane::sim;
namespace fs = std::filesystem;

namespace {

// How long "hold" keeps a drive when no duration is given.
constexpr double kDefaultHoldSeconds = 10.0;

// Printed to standard output for --help or -h (exit 0) and to standard error when no words are
// given (exit 2). The options named here must match what each cmd function below takes out of its
// arguments.
const char *kUsage =
    "Usage: korvane-sim COMMAND DIR [ARGS]\n"
    "  init DIR [--preset demo|empty] [--time-scale X] [--capture] [--force]\n"
    "                                             create a chassis (--force: replace one)\n"
    "  list DIR                                   list the units, their state, faults and holders\n"
    "  add DIR UNIT [--generation N] [--ff HH|FH] [--target N] [--host N] [--sas | --iscsi IP]\n"
    "                                             plug a tape drive in (Thunderbolt chassis unless\n"
    "                                             --sas; --iscsi: behind the iSCSI bridge at IP)\n"
    "  unplug DIR UNIT                            take a drive out of the chassis (hot unplug)\n"
    "  insert DIR UNIT [--barcode B] [--generation N] [--new] [--loaded] [--writable-mib N]\n"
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
    "        status VALUE: a status byte 00h-FFh, or \"timeout\"\n"
    "  set DIR UNIT KEY=VALUE...                  change state fields (dotted keys, JSON values)\n"
    "  show DIR UNIT                              print a unit's state file\n"
    "  serve DIR [--port N]                       play the maker's web services on 127.0.0.1\n"
    "                                             (port 47801, or a free one when it is taken;\n"
    "                                             --port 0: a free one; the address in DIR/serve.url)\n";

// Ties the port written in the usage text to the constant, so changing kDefaultServePort stops the
// build until the text is updated too.
static_assert(korvane::sim::kDefaultServePort == 47801, "the usage text names the default port");

// Reports on standard error with the program's prefix and returns 1, so a command can end with
// `return fail(...)` and that becomes the exit status.
int fail(const std::string &message)
{
    std::fprintf(stderr, "korvane-sim: %s\n", message.c_str());
    return 1;
}

// A command's words after the command, the folder and the unit.
struct Invocation {
    // The chassis folder exactly as given on the command line, the word after the command.
    std::string dir;
    Chassis chassis;
    // Empty for commands whose table entry has needsUnit false; otherwise the first word after the
    // folder, already taken out of args.
    std::string unit;
    // What remains; option and flag erase the words they consume, and leftover rejects whatever is
    // still here afterwards.
    std::vector<std::string> args;
};

// Takes the first `name value` pair out of args and returns the value; nullopt when the name is
// absent. A name that is the last word gives an empty string, which the callers' own checks then
// reject as malformed. Only the first occurrence is taken, so a repeated option such as `--count 3
// --count 4` leaves `--count 4` behind for leftover to reject.
std::optional<std::string> option(std::vector<std::string> &args, const std::string &name)
{
    for (std::size_t i = 0; i < args.size(); ++i)
        if (args[i] == name) {
            if (i + 1 >= args.size())
                return std::string();
            std::string v = args[i + 1];
            args.erase(args.begin() + long(i), args.begin() + long(i) + 2);
            return v;
        }
    return std::nullopt;
}

// Removes only the first occurrence of the flag and says whether it was there; a second copy stays
// in args and leftover reports it.
bool flag(std::vector<std::string> &args, const std::string &name)
{
    for (std::size_t i = 0; i < args.size(); ++i)
        if (args[i] == name) {
            args.erase(args.begin() + long(i));
            return true;
        }
    return false;
}

// The whole text as an integer (decimal, 0x hexadecimal) within the bounds.
std::optional<long long> integer(const std::string &text, long long min, long long max)
{
    // Checked first because strtoll reads "" as 0 with `end` already at the terminator, which the
    // checks below would accept.
    if (text.empty())
        return std::nullopt;
    char *end = nullptr;
    errno = 0;
    // Base 0 reads "0x1F" as 31, and also takes a leading 0 as octal, so "010" gives 8, not 10.
    const long long v = std::strtoll(text.c_str(), &end, 0);
    // errno catches overflow (ERANGE), and `*end` rejects trailing text such as "12abc"; both,
    // like an out-of-bounds value, give nullopt.
    if (errno != 0 || *end != '\0' || v < min || v > max)
        return std::nullopt;
    return v;
}

// The whole text as a finite number.
std::optional<double> number(const std::string &text)
{
    if (text.empty())
        return std::nullopt;
    char *end = nullptr;
    // strtod also reads "inf", "nan" and exponents such as "1e3" (1000); the isfinite check below
    // rejects the first two.
    const double v = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// An integer option: its default when absent, an error text when malformed.
bool integerOption(std::vector<std::string> &args, const std::string &name, long long min, long long max,
                   long long &out, std::string &error)
{
    // When the option is absent, `out` is left untouched, so the caller's starting value is the
    // default: cmdFault's count stays -1 without --count.
    const auto text = option(args, name);
    if (!text)
        return true;
    const auto v = integer(*text, min, max);
    if (!v) {
        // For example `--opcode 300` gives "--opcode needs a whole number from -1 to 255, not
        // "300"".
        error = name + " needs a whole number from " + std::to_string(min) + " to " + std::to_string(max)
                + ", not \"" + *text + "\"";
        return false;
    }
    out = *v;
    return true;
}

// Words left over once a command took what it knows.
int leftover(const std::vector<std::string> &args)
{
    if (args.empty())
        return 0;
    // `rfind("--", 0) == 0` tests whether the word starts with "--", which picks the wording; the
    // exit status is 1 either way, and 0 only when nothing is left.
    return fail((args[0].rfind("--", 0) == 0 ? "unknown option: " : "unexpected argument: ") + args[0]);
}

// A chassis counts as present when its config file exists or its units folder holds anything;
// filesystem errors land in `ec` and count as absent.
bool chassisExists(const std::string &dir)
{
    std::error_code ec;
    if (fs::exists(fs::path(dir) / "chassis.json", ec))
        return true;
    const fs::path units = fs::path(dir) / "units";
    return fs::is_directory(units, ec) && !fs::is_empty(units, ec);
}

// All options are read and checked, and leftover words rejected, before anything is written, so
// bad arguments leave the folder as it was.
int cmdInit(Invocation &in)
{
    auto &args = in.args;
    const std::string preset = option(args, "--preset").value_or("demo");
    const auto scaleText = option(args, "--time-scale");
    const bool capture = flag(args, "--capture");
    const bool force = flag(args, "--force");
    if (const int rc = leftover(args))
        return rc;
    std::vector<DriveState> units;
    if (!presetUnits(preset, units))
        return fail("unknown preset: " + preset + " (demo or empty)");
    ChassisConfig config;
    if (scaleText) {
        const auto scale = number(*scaleText);
        // `!(*scale > 0)` rejects zero and negative values; number() has already turned away NaN
        // and infinities.
        if (!scale || !(*scale > 0))
            return fail("the time scale must be a positive number, not \"" + *scaleText + "\"");
        config.timeScale = *scale;
    }
    config.captureCommands = capture;
    // The existence check comes before any file change, so without --force an existing chassis is
    // never touched.
    if (chassisExists(in.dir) && !force)
        return fail("a chassis exists already at " + in.dir + " (use --force to replace it)");
    std::error_code ec;
    if (fs::exists(in.dir, ec) && !fs::is_directory(in.dir, ec))
        return fail(in.dir + " is not a folder");
    // Creates the folder and its units subfolder as needed; it does nothing when they already
    // exist, which is the --force case.
    fs::create_directories(fs::path(in.dir) / "units", ec);
    if (ec)
        return fail("cannot create " + in.dir + ": " + ec.message());
    // With --force the old state files are deleted first, so units missing from the new preset do
    // not survive the replacement; failed removals are ignored through `ec`.
    for (const auto &name : in.chassis.unitNames())
        fs::remove(in.chassis.statePath(name), ec);
    // Config, then units, then web services: if initWebServices fails, the config and unit files
    // written before it stay on disk.
    in.chassis.saveConfig(config);
    for (const auto &u : units)
        in.chassis.save(u);
    std::string error;
    if (!initWebServices(in.dir, &error))
        return fail(error);
    std::printf("Created chassis %s with %zu unit(s).\n", in.dir.c_str(), units.size());
    return 0;
}

// The programs holding an exclusive lock on the file, from /proc/locks.
std::string holderOf(const std::string &path)
{
    // Returns "" when the file cannot be stat'ed. Otherwise it names the first active lock whose
    // inode matches; the device part of the id is not compared.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return "";
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"
        std::istringstream fields(line);
        // Lines with fewer than six fields are skipped rather than misread.
        std::string number, kind, mode, access, pid, id;
        if (!(fields >> number >> kind >> mode >> access >> pid >> id))
            continue;
        // A waiting request shows "->" in the second field, which shifts every later field one
        // place, so such lines are dropped.
        if (kind == "->")  // a waiting request
            continue;
        // The id field has the form `major:minor:inode`; only the part after the last colon is
        // compared, against st_ino in decimal.
        const auto last = id.rfind(':');
        if (last == std::string::npos || id.substr(last + 1) != std::to_string(st.st_ino))
            continue;
        // The holder's program name comes from /proc/PID/comm; when that cannot be read, for
        // example because the process has ended, the answer falls back to "pid (pid N)".
        std::ifstream comm("/proc/" + pid + "/comm");
        std::string program;
        std::getline(comm, program);
        return (program.empty() ? std::string("pid") : program) + " (pid " + pid + ")";
    }
    // Locks of other process namespaces are not listed; try the lock itself.
    FileLock probe(path, true, false);
    return probe.held() ? "" : "another process";
}

// The value is cut to 32 bits before printing, so a negative return code stored as int32 shows in
// two's complement: -1 prints 0xFFFFFFFF.
std::string hexCode(std::int64_t v)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(std::uint32_t(v)));
    return buf;
}

// The injected failures of a unit in words; empty when there are none.
std::string activeFaults(const Faults &f)
{
    // Faults are listed in a fixed order, the order of the pipeline steps; zero or false fields
    // are left out.
    std::vector<std::string> out;
    if (f.noUserClient) out.push_back("noUserClient");
    if (f.plugIn) out.push_back("plugIn " + hexCode(f.plugIn));
    if (f.plugInMissing) out.push_back("plugInMissing");
    if (f.interfaceQuery) out.push_back("interfaceQuery " + hexCode(f.interfaceQuery));
    if (f.exclusiveAccess) out.push_back("exclusiveAccess " + hexCode(f.exclusiveAccess));
    if (f.taskCreation) out.push_back("taskCreation");
    if (f.cdb) out.push_back("cdb " + hexCode(f.cdb));
    if (f.scatterGather) out.push_back("scatterGather " + hexCode(f.scatterGather));
    // A status fault is shown only while its count is non-zero; count 0 means it has run out. For
    // example status 2 on opcode 08h after 3 commands with 2 left reads "status 02h on 08h after 3
    // (2 left)".
    if (f.status && f.statusCount != 0) {
        char buf[96];
        // Real status bytes print as two hex digits with an h; values above 0xFF are the time-out
        // marker that cmdFault stores, or else shown as a hex code.
        if (*f.status <= 0xFF)
            std::snprintf(buf, sizeof buf, "status %02Xh", unsigned(*f.status));
        else
            std::snprintf(buf, sizeof buf, "status %s", *f.status == 0xFFFFFFFEu ? "timeout" : hexCode(*f.status).c_str());
        std::string text = buf;
        if (f.statusOpcode >= 0) {
            std::snprintf(buf, sizeof buf, " on %02Xh", unsigned(f.statusOpcode));
            text += buf;
        }
        if (f.statusSkip > 0)
            text += " after " + std::to_string(f.statusSkip);
        // A negative count, -1 when cmdFault is given no --count, means the fault stays for every
        // matching command.
        text += f.statusCount > 0 ? " (" + std::to_string(f.statusCount) + " left)" : " (every command)";
        out.push_back(text);
    }
    std::string joined;
    for (const auto &o : out)
        joined += (joined.empty() ? "" : ", ") + o;
    return joined;
}

// A config problem is reported but the units are still listed, and the exit status becomes 1.
int cmdList(Invocation &in)
{
    if (const int rc = leftover(in.args))
        return rc;
    int status = 0;
    if (const std::string why = in.chassis.configProblem(); !why.empty()) {
        std::fprintf(stderr, "korvane-sim: %s\n", why.c_str());
        status = 1;
    }
    for (const auto &name : in.chassis.unitNames()) {
        std::string problem;
        // A unit whose state cannot be loaded is printed with its problem in place of its details,
        // and the listing goes on.
        auto s = in.chassis.load(name, &problem);
        if (!s) {
            std::printf("%-14s %s\n", name.c_str(), problem.c_str());
            continue;
        }
        std::string cart = s->cartridgeState;
        // The cartridge record can outlive an eject, so its details are shown only while
        // cartridgeState says one is present.
        if (s->cartridge && s->cartridgeState != "none") {
            cart += " " + (s->cartridge->barcode.empty() ? std::string("(no barcode)") : s->cartridge->barcode);
            // The media generation is printed only when it differs from the drive's own, for
            // example an LTO-8 cartridge in an LTO-9 drive.
            if (s->cartridge->mediaGeneration != s->generation)
                cart += " LTO-" + std::to_string(s->cartridge->mediaGeneration);
            if (writeProtectedInDrive(*s))
                cart += " write-protected";
        }
        if (s->activity != "idle")
            cart += " [" + s->activity + "]";
        std::string extra;
        if (const std::string holder = holderOf(in.chassis.exclusivePath(name)); !holder.empty())
            extra += "  held by " + holder;
        if (const std::string faults = activeFaults(s->faults); !faults.empty())
            extra += "  faults: " + faults;
        if (s->iscsiLoggedOut)
            extra += "  iSCSI session logged out";
        // An iSCSI bridge address wins over the Thunderbolt flag; a drive with neither counts as
        // SAS.
        const char *attachment = !s->iscsiBridge.empty() ? "iSCSI" : s->pciTunnelled ? "TB" : "SAS";
        // The cartridge column is filled only for peripheral type 1, the type cmdChange accepts as
        // a tape drive.
        std::printf("%-14s type %d  target %-2d %-8s %-16s %-4s S/N %-12s %-5s  %s%s\n", name.c_str(),
                    s->peripheralType, s->targetID, s->vendor.c_str(), s->product.c_str(),
                    s->revision.c_str(), s->serial.c_str(), attachment,
                    s->peripheralType == 1 ? cart.c_str() : "", extra.c_str());
    }
    return status;
}

// Walks a dotted key, creating each missing step as an object and replacing any step that is not
// an object. For example "faults.cdb"=5 sets j["faults"]["cdb"]. "serial.x"=1 would turn a string
// serial into {"x":1}; cmdSet's checks then reject that result.
void setPath(nlohmann::json &j, const std::string &key, const nlohmann::json &value)
{
    nlohmann::json *node = &j;
    std::size_t start = 0;
    while (true) {
        // On the last part `dot` is npos, so `dot - start` is huge and substr takes the rest of
        // the key.
        const auto dot = key.find('.', start);
        const std::string part = key.substr(start, dot - start);
        if (dot == std::string::npos) {
            (*node)[part] = value;
            return;
        }
        if (!node->contains(part) || !(*node)[part].is_object())
            (*node)[part] = nlohmann::json::object();
        node = &(*node)[part];
        start = dot + 1;
    }
}

// The read-only twin of setPath: it creates nothing and returns nullptr as soon as a step is
// missing or its parent is not an object.
const nlohmann::json *findPath(const nlohmann::json &j, const std::string &key)
{
    const nlohmann::json *node = &j;
    std::size_t start = 0;
    while (true) {
        const auto dot = key.find('.', start);
        const std::string part = key.substr(start, dot - start);
        if (!node->is_object() || !node->contains(part))
            return nullptr;
        node = &(*node)[part];
        if (dot == std::string::npos)
            return node;
        start = dot + 1;
    }
}

// Each edit goes to a JSON copy of the state; the unit's state is assigned only after the whole
// set has parsed and every key has been checked, so one bad KEY=VALUE leaves s unchanged.
int cmdSet(Invocation &in)
{
    if (in.args.empty())
        return fail("set needs KEY=VALUE");
    std::string problem;
    std::string loadProblem;
    const bool found = in.chassis.update(
        in.unit,
        [&](DriveState &s) {
            // Round-tripping through toJson gives the complete field tree, so dotted keys meet the
            // existing structure rather than an empty object.
            nlohmann::json j = nlohmann::json::parse(toJson(s));
            std::vector<std::pair<std::string, nlohmann::json>> wanted;
            for (const auto &a : in.args) {
                const auto eq = a.find('=');
                if (eq == std::string::npos || eq == 0) {
                    problem = "expected KEY=VALUE, not \"" + a + "\"";
                    return false;
                }
                // Parsed without exceptions (third argument false). Text that is not valid JSON is
                // kept as a string, so vendor=ACME stores "ACME", while 5 stores a number, true a
                // boolean and "5" in quotes a string.
                nlohmann::json parsed = nlohmann::json::parse(a.substr(eq + 1), nullptr, false);
                if (parsed.is_discarded())
                    parsed = a.substr(eq + 1);
                wanted.emplace_back(a.substr(0, eq), parsed);
                // Repeated keys are applied in order, so the last one wins in j, and wanted holds
                // both for the check below.
                setPath(j, a.substr(0, eq), parsed);
            }
            std::string why;
            // fromJson decides whether the edited tree is still a valid state; its reason is
            // passed on to the user.
            auto updated = fromJson(j.dump(), s.name, &why);
            if (!updated) {
                problem = "cannot set that: " + why;
                return false;
            }
            // Every key must have landed in a field of the state.
            const nlohmann::json stored = nlohmann::json::parse(toJson(*updated));
            for (const auto &[key, value] : wanted) {
                const nlohmann::json *now = findPath(stored, key);
                // The stored value must equal the requested one; numbers are compared by value, so
                // an integer given for a floating field still counts as set.
                if (!now || (*now != value && !(now->is_number() && value.is_number() && *now == value))) {
                    problem = key + " is not a field that can be set";
                    return false;
                }
            }
            s = *updated;
            return true;
        },
        &loadProblem);
    if (!found)
        return fail(in.unit + ": " + (loadProblem == "no state file" ? "no such unit" : loadProblem));
    return problem.empty() ? 0 : fail(problem);
}

// Options are taken out first, so the step and its value are whatever positional words remain, in
// that order.
int cmdFault(Invocation &in)
{
    auto &args = in.args;
    const auto sense = option(args, "--sense");
    // Defaults: count -1 (every command), opcode -1 (any operation code), skip 0, transfer 0.
    long long count = -1, transfer = 0, opcode = -1, skip = 0;
    std::string error;
    if (!integerOption(args, "--count", -1, 1'000'000'000, count, error)
        || !integerOption(args, "--transfer", 0, 0xFFFFFFFFLL, transfer, error)
        || !integerOption(args, "--opcode", -1, 0xFF, opcode, error)
        || !integerOption(args, "--skip", 0, 1'000'000'000, skip, error))
        return fail(error);
    if (args.empty())
        return fail("fault needs a step");
    const std::string step = args[0];
    // Without a value, "1" is used, so `fault U taskCreation` switches that fault on and `fault U
    // taskCreation 0` switches it off.
    const std::string value = args.size() > 1 ? args[1] : "1";
    if (args.size() > 2)
        return leftover({args.begin() + 2, args.end()});
    // The sense text must be an even, non-zero number of hex digits, one pair per byte: "700005"
    // is accepted, "7" and "7G" are not.
    if (sense && (sense->empty() || sense->size() % 2
                  || sense->find_first_not_of("0123456789abcdefABCDEF") != std::string::npos))
        return fail("--sense needs hexadecimal bytes, not \"" + *sense + "\"");

    // The step name is checked before its value is parsed, so an unknown step is reported as such
    // and not as a bad number.
    static const char *kSteps[] = {"clear", "noUserClient", "plugIn", "plugInMissing", "interfaceQuery",
                                   "exclusiveAccess", "taskCreation", "cdb", "scatterGather", "status"};
    if (std::find(std::begin(kSteps), std::end(kSteps), step) == std::end(kSteps))
        return fail("unknown fault step: " + step);
    std::optional<std::uint32_t> status;
    std::int32_t code = 0;
    if (step == "status") {
        if (value == "timeout") {
            status = 0xFFFFFFFEu;  // the task never completes: a time-out
        } else if (const auto byte = integer(value, 0, 0xFF)) {
            status = std::uint32_t(*byte);
        } else {
            return fail("a status is a byte from 00h to FFh (or \"timeout\"), not \"" + value + "\"");
        }
    } else if (step != "clear") {
        // Both signed and unsigned 32-bit return codes are accepted; the cast wraps the unsigned
        // ones, so 4294967295 is stored as -1.
        const auto v = integer(value, -0x80000000LL, 0xFFFFFFFFLL);
        if (!v)
            return fail("the value of " + step + " must be a whole number (a return code), not \"" + value + "\"");
        code = std::int32_t(std::uint32_t(*v));
    }
    std::string loadProblem;
    const bool found = in.chassis.update(
        in.unit,
        [&](DriveState &s) {
            Faults &f = s.faults;
            // Every step except clear sets only its own field, so faults build up over several
            // calls until `fault U clear` resets them all.
            if (step == "clear") f = Faults{};
            else if (step == "noUserClient") f.noUserClient = code != 0;
            else if (step == "plugIn") f.plugIn = code;
            else if (step == "plugInMissing") f.plugInMissing = code != 0;
            else if (step == "interfaceQuery") f.interfaceQuery = code;
            else if (step == "exclusiveAccess") f.exclusiveAccess = code;
            else if (step == "taskCreation") f.taskCreation = code != 0;
            else if (step == "cdb") f.cdb = code;
            else if (step == "scatterGather") f.scatterGather = code;
            else {
                // The status step rewrites every status field at once; with no --sense an empty
                // text is passed, and an earlier count, opcode or skip is replaced by the
                // defaults.
                f.status = status;
                f.statusSense = hexBytes(sense.value_or(""));
                f.statusCount = int(count);
                f.statusTransfer = std::uint64_t(transfer);
                f.statusOpcode = int(opcode);
                f.statusSkip = int(skip);
            }
            return true;
        },
        &loadProblem);
    if (!found)
        return fail(in.unit + ": " + (loadProblem == "no state file" ? "no such unit" : loadProblem));
    return 0;
}

// Defaults are LTO generation 9, half height, host adapter 0, and an automatic target (-1).
int cmdAdd(Invocation &in)
{
    auto &args = in.args;
    long long generation = 9, target = -1;
    std::string error;
    if (!integerOption(args, "--generation", 5, 10, generation, error)
        || !integerOption(args, "--target", 0, 0xFFFF, target, error))
        return fail(error);
    long long host = 0;
    if (!integerOption(args, "--host", 0, 255, host, error))
        return fail(error);
    const bool sas = flag(args, "--sas");
    const std::string iscsi = option(args, "--iscsi").value_or("");
    if (sas && !iscsi.empty())
        return fail("--sas and --iscsi exclude each other: a drive is either on the SAS bus or behind the bridge");
    const std::string formFactor = option(args, "--ff").value_or("HH");
    if (formFactor != "HH" && formFactor != "FH")
        return fail("--ff is HH or FH, not \"" + formFactor + "\"");
    if (const int rc = leftover(args))
        return rc;
    // Checked after the options: an empty name, a slash or a leading dot would let the unit name
    // act as a path rather than a plain word.
    if (in.unit.empty() || in.unit.find('/') != std::string::npos || in.unit[0] == '.')
        return fail("a unit name is a plain word, not \"" + in.unit + "\"");
    std::error_code ec;
    if (fs::exists(in.chassis.statePath(in.unit), ec))
        return fail("a unit named " + in.unit + " exists already");
    // Without --target the drive takes the lowest target no unit uses, which
    // also gives it a serial number and SAS address of its own.
    std::vector<DriveState> others;
    // Units whose state fails to load are skipped here, so their targets and serials count as
    // free.
    for (const auto &name : in.chassis.unitNames())
        if (auto other = in.chassis.load(name))
            others.push_back(std::move(*other));
    const auto targetTaken = [&](long long t) {
        return std::any_of(others.begin(), others.end(), [&](const DriveState &o) { return o.targetID == t; });
    };
    // The lowest target in use by no unit: with targets 0, 1 and 3 taken, the new drive gets 2.
    if (target < 0)
        for (target = 0; targetTaken(target); ++target) {
        }
    DriveState d = makeTapeDrive(in.unit, int(generation), formFactor, int(target));
    // makeTapeDrive derives the serial, so a clash is caught here, before anything is saved.
    for (const DriveState &o : others)
        if (o.serial == d.serial)
            return fail("a unit with serial number " + d.serial + " exists already (" + o.name
                        + "): give another --target");
    d.hostAdapter = int(host);
    d.iscsiBridge = iscsi;
    // A new drive is Thunderbolt-tunnelled by default; --sas or --iscsi clears that, and an iSCSI
    // drive also loses its SAS address.
    if (sas || !iscsi.empty())
        d.pciTunnelled = false;
    if (!iscsi.empty())
        d.sasAddress.clear();
    in.chassis.save(d);
    return 0;
}

int cmdUnplug(Invocation &in)
{
    if (const int rc = leftover(in.args))
        return rc;
    std::string problem;
    // The chassis does the unplugging and fills in the problem text when it fails.
    if (!in.chassis.unplug(in.unit, problem))
        return fail(problem);
    return 0;
}

int cmdShow(Invocation &in)
{
    if (const int rc = leftover(in.args))
        return rc;
    std::string problem;
    auto s = in.chassis.load(in.unit, &problem);
    if (!s)
        return fail(in.unit + ": " + (problem == "no state file" ? "no such unit" : problem));
    // Prints the state as toJson renders it, the same form that `set` edits.
    std::fputs(toJson(*s).c_str(), stdout);
    return 0;
}

int cmdHold(Invocation &in)
{
    auto &args = in.args;
    // At most one word, the duration; without one the drive is held for kDefaultHoldSeconds.
    if (args.size() > 1)
        return leftover({args.begin() + 1, args.end()});
    std::optional<double> seconds = kDefaultHoldSeconds;
    const bool untilInputCloses = !args.empty() && args[0] == "-";
    if (!args.empty() && !untilInputCloses) {
        seconds = number(args[0]);
        // Capping at 1e7 seconds keeps the conversion to milliseconds well inside int64; zero is
        // allowed and releases at once.
        if (!seconds || *seconds < 0 || *seconds > 1e7)
            return fail("hold needs a number of seconds (0 or more) or -, not \"" + args[0] + "\"");
    }
    std::error_code ec;
    // The unit is checked before its lock is touched, so a misspelled name gets "no such unit" and
    // not a lock result.
    if (!fs::exists(in.chassis.statePath(in.unit), ec))
        return fail(in.unit + ": no such unit");
    FileLock lock(in.chassis.exclusivePath(in.unit), true, false);
    // When the lock is not held, someone else has it; holderOf adds who, when it can tell.
    if (!lock.held()) {
        const std::string holder = holderOf(in.chassis.exclusivePath(in.unit));
        return fail(in.unit + " is in use" + (holder.empty() ? "" : " (held by " + holder + ")"));
    }
    if (untilInputCloses) {
        // Until standard input ends: lets another program decide how long.
        std::printf("Holding %s until standard input closes\n", in.unit.c_str());
        std::fflush(stdout);
        char buf[256];
        // Reads and discards standard input until end of file or an error; the lock stays held for
        // the whole wait.
        while (std::fread(buf, 1, sizeof buf, stdin) > 0) {
        }
        return 0;
    }
    std::printf("Holding %s for %.1f s\n", in.unit.c_str(), *seconds);
    std::fflush(stdout);
    // Sub-millisecond parts are cut off: 2.5 s sleeps 2500 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::int64_t(*seconds * 1000)));
    return 0;
}

// The cartridge movements and alerts: one change of the unit's state.
int cmdChange(Invocation &in, const std::string &command)
{
    auto &args = in.args;
    std::string problem;
    std::string note;
    std::optional<std::string> barcode;
    // Zero generation and negative writableMiB mean that option was not given; the insert code
    // below relies on that.
    long long generation = 0, writableMiB = -1;
    bool isNew = false, loaded = false;
    if (command == "insert") {
        barcode = option(args, "--barcode");
        std::string error;
        // The cartridge generation is bounded by the oldest and newest generations the media model
        // knows.
        if (!integerOption(args, "--generation", kOldestCartridgeGeneration, kNewestGeneration, generation, error)
            || !integerOption(args, "--writable-mib", 0, 1LL << 40, writableMiB, error))
            return fail(error);
        isNew = flag(args, "--new");
        loaded = flag(args, "--loaded");
    }
    std::vector<int> flags;
    if (command == "alert") {
        if (args.empty())
            return fail("alert needs TapeAlert flags (1-64)");
        for (const auto &a : args) {
            const auto n = integer(a, 1, 64);
            if (!n)
                return fail("TapeAlert flags are 1 to 64, not \"" + a + "\"");
            flags.push_back(int(*n));
        }
        // The flags are consumed here so that leftover does not reject them as unexpected
        // arguments.
        args.clear();
    }
    if (const int rc = leftover(args))
        return rc;
    std::string loadProblem;
    const bool found = in.chassis.update(
        in.unit,
        [&](DriveState &s) {
            // Every cartridge command and alert needs a tape drive, peripheral type 1.
            if (s.peripheralType != 1) {
                problem = in.unit + " is not a tape drive";
                return false;
            }
            if (command == "insert") {
                if (s.cartridgeState != "none") {
                    problem = in.unit + " holds a cartridge already";
                    return false;
                }
                // The cartridge ejected last stays in the slot's record unless a new one is asked for.
                const int gen = generation ? int(generation)
                                : s.cartridge ? s.cartridge->mediaGeneration
                                              : s.generation;
                // For example `insert U` into an LTO-9 drive whose last cartridge was LTO-8 reuses
                // generation 8, and then asks the media model whether the drive can read and write
                // it.
                const MediaAccess access = mediaAccess(s.generation, gen);
                if (access == MediaAccess::none) {
                    problem = "an LTO-" + std::to_string(s.generation) + " drive cannot take an LTO-"
                              + std::to_string(gen) + " cartridge";
                    return false;
                }
                if (access == MediaAccess::readOnly)
                    note = "the LTO-" + std::to_string(gen) + " cartridge is read-only in this LTO-"
                           + std::to_string(s.generation) + " drive (write-protected to it)";
                // A fresh cartridge is made when any cartridge option is given or the slot has no
                // record; otherwise the ejected cartridge, with its barcode and other fields, goes
                // back in.
                if (barcode || generation || isNew || writableMiB >= 0 || !s.cartridge)
                    s.cartridge = makeCartridge(gen, barcode.value_or(""), isNew);
                if (writableMiB >= 0) {
                    // The bound of 1<<40 MiB keeps the byte product within 64 bits (at most 2^60)
                    // before it is compared with the native capacity.
                    if (std::uint64_t(writableMiB) * 1024 * 1024 > nativeCapacityBytes(*s.cartridge)) {
                        problem = "--writable-mib is more than the cartridge's native capacity";
                        return false;
                    }
                    s.cartridge->writableMiB = std::uint64_t(writableMiB);
                }
                // --loaded puts the cartridge straight into the threaded state; otherwise it is
                // only seated.
                insertCartridge(s, loaded ? "loaded" : "seated", in.chassis);
                return true;
            }
            if (command == "seat") {
                if (s.cartridgeState != "loaded") {
                    problem = in.unit + " has no loaded cartridge";
                    return false;
                }
                // Only a loaded cartridge can be unthreaded; a seated one stays as it is and gets
                // an error.
                unthreadCartridge(s, "seated");
                return true;
            }
            if (command == "load") {
                if (s.cartridgeState != "seated") {
                    problem = in.unit + " has no seated cartridge";
                    return false;
                }
                // The load time is passed through the chassis's scaled() before threading.
                threadCartridge(s, in.chassis.scaled(kLoadMs));
                return true;
            }
            if (command == "remove") {
                // No state check: remove is accepted whatever the cartridge state.
                removeCartridge(s);
                return true;
            }
            // Only alert reaches this point; the new flags join any already raised, and none are
            // cleared here.
            s.tapeAlerts.insert(flags.begin(), flags.end());
            return true;
        },
        &loadProblem);
    if (!found)
        return fail(in.unit + ": " + (loadProblem == "no state file" ? "no such unit" : loadProblem));
    if (!problem.empty())
        return fail(problem);
    // The read-only note is printed only after the update has succeeded.
    if (!note.empty())
        std::printf("Note: %s\n", note.c_str());
    return 0;
}

// One row of the command table: whether the command takes a unit name, whether a chassis must
// already exist, and the function that runs it.
struct Command {
    bool needsUnit;
    bool needsChassis;
    int (*run)(Invocation &);
};

// Every command word; a new command adds its line here.
const std::map<std::string, Command> &commands()
{
    // The lambdas capture nothing, so they convert to the plain function pointer in Command; init
    // is the only command that does not need an existing chassis.
    static const std::map<std::string, Command> table = {
        {"init", {false, false, cmdInit}},
        {"list", {false, true, cmdList}},
        {"add", {true, true, cmdAdd}},
        {"unplug", {true, true, cmdUnplug}},
        {"set", {true, true, cmdSet}},
        {"fault", {true, true, cmdFault}},
        {"show", {true, true, cmdShow}},
        {"hold", {true, true, cmdHold}},
        {"insert", {true, true, [](Invocation &in) { return cmdChange(in, "insert"); }}},
        {"seat", {true, true, [](Invocation &in) { return cmdChange(in, "seat"); }}},
        {"load", {true, true, [](Invocation &in) { return cmdChange(in, "load"); }}},
        {"remove", {true, true, [](Invocation &in) { return cmdChange(in, "remove"); }}},
        {"alert", {true, true, [](Invocation &in) { return cmdChange(in, "alert"); }}},
        {"serve", {false, true, [](Invocation &in) { return serveChassis(in.dir, in.args); }}},
    };
    return table;
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // Help is checked before the table, so --help never needs a folder.
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // No words at all is a usage error with exit 2; every other error exits 1.
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const auto command = commands().find(args[0]);
    if (command == commands().end()) {
        fail("unknown command: " + args[0] + " (korvane-sim --help lists the commands)");
        return 1;
    }
    // Every command needs a folder word, even those without a unit.
    if (args.size() < 2)
        return fail(args[0] + " needs a chassis folder");
    // The Chassis is built from the folder before any check, including for init, where the folder
    // may not exist yet.
    Invocation in{args[1], Chassis(args[1]), "", {args.begin() + 2, args.end()}};
    // The chassis check only looks for the units folder; a missing or broken config is left for
    // each command to find.
    if (command->second.needsChassis && !fs::is_directory(fs::path(in.dir) / "units"))
        return fail("no chassis at " + in.dir + " (create one with korvane-sim init)");
    if (command->second.needsUnit) {
        if (in.args.empty())
            return fail(args[0] + " needs a unit name");
        // The unit is the first word after the folder, taken before the command sees its
        // arguments, so options may only follow it.
        in.unit = in.args.front();
        in.args.erase(in.args.begin());
    }
    // The command's return value becomes the program's exit status.
    return command->second.run(in);
}

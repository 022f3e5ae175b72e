// Shared pieces of the stand-in outside tools: the chassis they act on, the
// call log, scaled waits, the mount table and the drive lookup.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/state.h"

namespace korvane::sim::standin {

// The chassis of $KORVANE_SIM_DIR; nothing when the variable is unset.
std::optional<Chassis> chassisFromEnvironment();

// Appends "TOOL<TAB>ARG<TAB>..." to DIR/tool-calls.log (tabs and line feeds
// inside an argument are written as \t and \n).
void logCall(const Chassis &chassis, const std::string &tool, const std::vector<std::string> &args);

// Sleeps `realMs` of drive time, scaled by the chassis's time scale.
void sleepScaled(const Chassis &chassis, std::int64_t realMs);

// A test can make a tool hang: while DIR/hang-TOOL exists the tool sleeps
// (ignoring SIGTERM when the file holds "ignore-term").
void hangWhenAsked(const Chassis &chassis, const std::string &tool);

// A test can hold an LTFS tool once it has claimed its drive (the command
// log names the unit by then): while DIR/hold-TOOL exists the tool keeps the
// drive and waits, so the chassis can change under a run in progress.
void holdWhenAsked(const Chassis &chassis, const std::string &tool);

// A drive number given on a command line ("0", "12"); nothing when the text
// is not a plain decimal number.
std::optional<int> driveNumber(const std::string &text);

// A drive held for the length of a tool's work, as the real tools open the
// device exclusively.
struct HeldDrive {
    std::string unit;
    std::unique_ptr<FileLock> lock;
};
enum class Claim { ok, noSuchDrive, inUse };
// Claims drive `index` for `work` ("itdt rmp", "mkltfs", ...). While the
// chassis captures commands, a claimed drive's line "UNIT WORK" joins the
// command blocks in DIR/commands.log: the log then shows every drive a tool
// acted on, as it shows every drive a command block reached.
Claim claimDrive(const Chassis &chassis, int index, HeldDrive &out, const std::string &work);

// The simulated mount table, DIR/mounts.json.
struct MountRecord {
    long pid = 0;        // the serving ltfs process; 0: none
    std::string device;  // devname
    std::string path;
    std::string volume;
};
std::vector<MountRecord> loadMounts(const Chassis &chassis);
// Runs `fn` on the table under its lock and saves what it leaves.
void updateMounts(const Chassis &chassis, const std::function<void(std::vector<MountRecord> &)> &fn);

// The tool entry points (argv without the program name).
int itdtMain(const Chassis &chassis, const std::vector<std::string> &args);
int ltfsMain(const Chassis &chassis, const std::vector<std::string> &args);
int mkltfsMain(const Chassis &chassis, const std::vector<std::string> &args);
int ltfsckMain(const Chassis &chassis, const std::vector<std::string> &args);
int mountMain(const Chassis &chassis, const std::vector<std::string> &args);
int fusermountMain(const Chassis &chassis, const std::vector<std::string> &args);
int systemProfilerMain(const Chassis &chassis, const std::vector<std::string> &args);
int xtendsancliMain(const Chassis &chassis, const std::vector<std::string> &args);
// The host's network state commands ("sysctl", "ip", "networkctl"); nothing
// for another name.
std::optional<int> networkToolMain(const std::string &name, const std::optional<Chassis> &chassis,
                                   const std::vector<std::string> &args);

// Writes the LTFS label attributes of a freshly formatted cartridge.
void writeLtfsLabel(Cartridge &c, const std::string &volumeName);

inline constexpr const char *kLtfsVersion = "2.4.8.1";

}  // namespace korvane::sim::standin

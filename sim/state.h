// The state of one virtual unit of the simulated chassis, kept as a JSON file
// in the chassis folder, and the locks that guard it across processes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace korvane::sim {

using Bytes = std::vector<std::uint8_t>;

// One cartridge-memory attribute as READ ATTRIBUTE returns it.
struct MamAttribute {
    std::uint8_t format = 0;  // 0 binary, 1 ASCII, 2 text
    bool readOnly = false;
    Bytes value;

    bool operator==(const MamAttribute &) const = default;
};

struct Cartridge {
    std::string barcode;          // e.g. "ABC123L9"
    // What is physical about the cartridge: its maker and serial number as
    // the maker wrote them into the cartridge memory, and how often drives
    // have threaded it (the load in progress counted). What is written to
    // the tape changes none of them; a format rewrites the barcode, not
    // these. A cartridge recorded before they were kept has none: it takes
    // them from its barcode once (keepCartridgeIdentity).
    std::string manufacturer;
    std::string cartridgeSerial;
    std::optional<std::uint64_t> loadCount;
    int mediaGeneration = 9;      // 5..10, the generation the medium was made for
    bool worm = false;
    bool writeProtected = false;
    bool newMedia = false;        // a never-characterised cartridge (LTO-9 and later)
    // The writable area of this cartridge in MiB; none: the generation's whole
    // native capacity. Tests that fill a tape quickly set a small one, which
    // every report of capacity then shows.
    std::optional<std::uint64_t> writableMiB;
    std::uint64_t writtenBytes = 0;
    std::uint64_t blockPosition = 0;
    std::uint64_t filemarks = 0;
    // Where the head is: bytes of data and filemarks between the beginning
    // of the medium and the current position (the data ends at writtenBytes).
    std::uint64_t positionBytes = 0;
    std::uint64_t positionFilemarks = 0;
    // The recorded data as runs of equal blocks from the beginning of the
    // medium: (block length, count), a length of 0 being filemarks. The block
    // contents are not kept. Used while its totals agree with writtenBytes
    // and filemarks; a cartridge recorded otherwise (set by hand, filled by a
    // tool) reads as 512 KiB blocks followed by its filemarks.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> recordedBlocks;
    int partitions = 1;
    int mediaOptimisation = 0;     // 0 not needed, 1 needed, 2 in progress
    bool ltfsFormatted = false;
    std::string ltfsVolumeName;
    std::string ltfsVolumeUuid;
    std::map<std::uint16_t, MamAttribute> mam;
    // ltfsck behaviour: "clean", "inconsistent", "unrecoverable".
    std::string ltfsConsistency = "clean";
    // The newest LTFS index generation (1: the initial index of a format).
    int ltfsGeneration = 0;

    bool operator==(const Cartridge &) const = default;
};

// A failure injected at one step of the SCSI task path, or into the status.
struct Faults {
    bool noUserClient = false;       // the unit has no task user-client child
    std::int32_t plugIn = 0;         // non-zero: plug-in creation fails with it
    bool plugInMissing = false;      // creation "succeeds" without a plug-in
    std::int32_t interfaceQuery = 0; // non-zero: the query fails with it
    std::int32_t exclusiveAccess = 0;
    bool taskCreation = false;
    std::int32_t cdb = 0;
    std::int32_t scatterGather = 0;
    // Status override for the next `statusCount` commands (-1: every command).
    std::optional<std::uint32_t> status;
    Bytes statusSense;  // fixed sense for an injected CHECK CONDITION
    int statusCount = -1;
    std::uint64_t statusTransfer = 0;
    int statusOpcode = -1;  // only commands with this operation code (-1: any)
    int statusSkip = 0;     // let this many matching commands pass first

    bool operator==(const Faults &) const = default;
};

// The longest fixed block a drive takes (READ BLOCK LIMITS of LTO drives).
inline constexpr std::uint32_t kMaxFixedBlockLength = 0x800000;

struct DriveState {
    std::string name;  // the file's stem; stable within the chassis
    // Identity as INQUIRY and the registry give it.
    int peripheralType = 1;       // 1 tape; 0 disk and 5 optical units are ignored
    std::string vendor = "IBM";
    std::string product = "ULTRIUM-HH9";
    std::string revision = "S9A1";
    std::string serial;
    std::string partNumber;       // FRU part number
    std::string manufactureDate;  // MMDDYYYY, as the drive reports it
    std::string ecLevel;
    int generation = 9;
    std::string formFactor = "HH";  // "HH" or "FH"
    bool omitProductIdentification = false;  // a broken unit, for discovery tests
    // Registry placement.
    int targetID = 0;
    std::string sasAddress;  // 16 hexadecimal digits; empty: no SAS address
    std::string wwn;         // NAA designator, 16 hexadecimal digits
    bool pciTunnelled = true;
    bool pciHasTunnelProperty = true;
    int pciDepth = 2;        // registry levels between PCI device and unit
    int hostAdapter = 0;     // which simulated HBA the unit hangs below
    // IPv4 address of the iSCSI bridge the unit sits behind (ATTO XtendSAN);
    // empty: attached by SAS, directly or through a Thunderbolt chassis.
    std::string iscsiBridge;
    // The unit's iSCSI session has ended (the drive reset after a microcode
    // download): the host does not see the unit until the initiator logs in
    // to the bridge again ("xtendsancli loginTargets").
    bool iscsiLoggedOut = false;
    // Cartridge.
    std::string cartridgeState = "none";  // "none", "seated", "loaded"
    std::optional<Cartridge> cartridge;   // kept while ejected (state "none")
    // Activity: "idle", "loading", "calibrating" (media characterisation),
    // "formatting"; it ends at activityUntilMs (see advanceActivity).
    std::string activity = "idle";
    std::int64_t activityUntilMs = 0;
    // Pending unit attentions (ASC/ASCQ pairs), reported first-in first-out.
    std::vector<std::pair<std::uint8_t, std::uint8_t>> unitAttentions;
    // Sense of the last failed command, for REQUEST SENSE.
    Bytes lastSense;
    // Health and logs.
    double temperatureC = 38.0;
    double humidityPercent = 40.0;
    std::map<std::string, std::uint64_t> counters;  // "page.param" -> value
    std::set<int> tapeAlerts;
    // Faulty head elements: counts of open data readers, open servo readers,
    // shorted data readers, shorted servo readers, open data writers.
    std::vector<int> headElementFaults;
    bool cleaningRequested = false;
    std::int64_t powerOnHours = 1200;
    // Firmware image last downloaded (WRITE BUFFER mode 7) and the dump buffers.
    std::uint64_t microcodeBytes = 0;
    std::uint64_t dumpSize = 256 * 1024;
    // A microcode download in progress: the image length its header gives,
    // the firmware revision and the checksum it carries, and the checksum of
    // the bytes received so far.
    std::uint64_t microcodeLength = 0;
    std::string microcodeRevision;
    std::uint32_t microcodeChecksum = 0;
    std::uint32_t microcodeReceivedChecksum = 0;
    // How the drive restarts once it has taken an image: "reset" (the piece
    // that completes the image ends with the reset's unit attention), "away"
    // (that piece ends GOOD; the drive then drops off the bus for
    // microcodeRestartAwayMs and comes back reporting its reset) or "quiet"
    // (as "away", but another host took the reset: it comes back with no
    // attention to report).
    std::string microcodeRestart = "reset";
    std::int64_t microcodeRestartAwayMs = 30'000;  // unscaled
    // Off the bus, restarting, until this time (0: on the bus).
    std::int64_t offBusUntilMs = 0;
    int dumpCaptures = 0;           // dump captures taken (buffer 01h content)
    // How many bytes of the drive_ec vital product data record lie before the
    // first 64 KiB boundary of buffer 03h (the record straddles it).
    int vpdStraddleBytes = 24;
    bool dataCompression = true;    // mode page 0Fh DCE
    // The block length of the mode parameter block descriptor: 0 variable
    // blocks, else the length of each block READ and WRITE move when FIXED.
    std::uint32_t blockLength = 0;
    // What RECEIVE DIAGNOSTIC RESULTS returns: "" (supported pages),
    // "selftest", "thermal", "capture" or "post" (the power-on self-test an
    // eject starts, running until diagnosticUntilMs).
    std::string diagnosticResults;
    std::int64_t diagnosticUntilMs = 0;
    bool simMimPending = false;     // service messages keep the POST result busy
    // Per-step failures.
    Faults faults;

    bool operator==(const DriveState &) const = default;
};

// Everything about the chassis as a whole.
struct ChassisConfig {
    double timeScale = 1.0;      // 100: everything takes a hundredth of the time
    bool captureCommands = false;  // append each CDB to commands.log
};

// A unit's state as read from its file; one parsed copy is shared by every
// reader in the process until the file changes.
using SharedState = std::shared_ptr<const DriveState>;

class Chassis {
public:
    explicit Chassis(std::string folder);

    const std::string &folder() const { return folder_; }
    // Unit names in registry order (sorted by file name).
    std::vector<std::string> unitNames() const;
    // The chassis settings, read once per process unless chassis.json changes.
    // A chassis.json that cannot be read or parsed gives the defaults here and
    // its reason in configProblem(); a missing one is the defaults.
    ChassisConfig config() const;
    std::string configProblem() const;
    void saveConfig(const ChassisConfig &c) const;

    // A unit's state, or nothing with the reason ("unreadable state file: …",
    // "impossible value: …") in `problem` when given. Parsed once per change
    // of the file (its identity, size and modification time).
    std::optional<DriveState> load(const std::string &name, std::string *problem = nullptr) const;
    SharedState loadShared(const std::string &name, std::string *problem = nullptr) const;
    void save(const DriveState &state) const;
    // Runs `fn` on the unit's state under its state lock and saves it when `fn`
    // returns true and the state differs from what was read. False when there
    // is no such unit or its state cannot be read (the reason in `problem`).
    bool update(const std::string &name, const std::function<bool(DriveState &)> &fn,
                std::string *problem = nullptr) const;

    // The n-th tape unit in registry order: the number that korvane-ltocheck,
    // ITDT's "tapeN" names and the LTFS tools use. Units are numbered by name:
    // a unit whose state cannot be read keeps its number (it counts as a tape
    // drive unless its file still says otherwise).
    std::optional<std::string> tapeUnit(int index) const;
    std::vector<std::string> tapeUnitNames() const;

    // What numbering needs to know of each unit, in registry order.
    struct ListedUnit {
        std::string name;
        bool tape = false;      // a tape unit (or presumed one: see presumedTape)
        bool userClient = false;  // and the registry shows its task user client
    };
    // Kept in the chassis listing (units.listing beside the units folder) with
    // each state file's stamp: only a unit whose file changed since is read
    // again, so numbering the drives does not read every unit's state.
    std::vector<ListedUnit> listing() const;
    // Whether a unit counts as a tape drive although its state cannot be read
    // (true unless its file still names another device type).
    bool presumedTape(const std::string &name) const;

    std::string statePath(const std::string &name) const;
    std::string exclusivePath(const std::string &name) const;

    // Milliseconds of simulated duration for `realMs` of drive time.
    std::int64_t scaled(std::int64_t realMs) const;
    std::int64_t scaledUs(std::int64_t realUs) const { return scaled(realUs); }
    void appendCommandLog(const std::string &line) const;

    // Takes a unit out, as pulling its cable does: its state file goes; the
    // chassis (and its Thunderbolt bridge) stays attached. False, with the
    // reason in `problem`, when there is no such unit or it stays.
    bool unplug(const std::string &name, std::string &problem) const;
    // A test can change the chassis at one command: when DIR/unplug-at holds
    // "UNIT PREFIX OTHER", the first command block sent to UNIT whose hex text
    // (as in commands.log) begins with PREFIX unplugs OTHER once it has been
    // answered, and the file goes. `cdb` is that command's block.
    void unplugWhenAsked(const std::string &unit, const Bytes &cdb) const;

private:
    std::string folder_;
};

std::int64_t nowMs();

// Holds an advisory lock file; released on destruction.
class FileLock {
public:
    FileLock(const std::string &path, bool exclusive, bool wait);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    bool held() const { return fd_ >= 0; }
    void release();

private:
    int fd_ = -1;
};

// JSON text of a unit's state and back; used by the state files and korvane-sim.
// The reader rejects what does not fit a field (a number that is not an
// integer or is out of the field's range, a MAM key wider than 16 bits) and
// values no drive can have, with the reason in `problem`.
std::string toJson(const DriveState &s);
std::optional<DriveState> fromJson(const std::string &text, const std::string &name,
                                   std::string *problem = nullptr);
// What no drive can be in, or "" (the state passed the type checks already).
std::string implausibleState(const DriveState &s);

// Text taken from a command (bytes a host sent) as it can be stored: valid
// UTF-8 stays as it is, every other byte becomes "\xHH".
std::string storableText(const std::string &bytes);

// Hexadecimal text (upper case, no separators) and back.
std::string hexString(const Bytes &b);
Bytes hexBytes(const std::string &text);

}  // namespace korvane::sim

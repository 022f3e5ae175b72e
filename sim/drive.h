// A virtual LTO drive: answers one SCSI command against its state with the
// byte layouts of SPC, SSC and LTO drives.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "state.h"

namespace korvane::sim {

inline constexpr std::uint32_t kGood = 0x00;
inline constexpr std::uint32_t kCheckCondition = 0x02;
inline constexpr std::uint32_t kBusy = 0x08;

struct CommandContext {
    const Chassis &chassis;
    DriveState &drive;
    const std::uint8_t *cdb;
    std::size_t cdbLength;
    const Bytes &dataOut;      // host-to-drive data (empty for reads)
    std::uint32_t allocation;  // size of the host's data buffer

    std::uint8_t byte(std::size_t i) const { return i < cdbLength ? cdb[i] : 0; }
    std::uint32_t be(std::size_t offset, std::size_t count) const;
};

struct CommandOutcome {
    std::uint32_t status = kGood;
    Bytes sense;           // fixed format, 18 bytes, with CHECK CONDITION
    Bytes dataIn;          // cut to the allocation by the caller
    std::int64_t holdMs = 0;  // the command keeps the host waiting this long
    std::int64_t holdUs = 0;  // and this much more (data moving at the drive's rate)
    bool offBus = false;      // the drive is restarting and answers nothing

    // Fixed sense; `information` (a residue, negative for an overlength
    // block) sets the VALID bit and the information field.
    void checkCondition(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq,
                        std::uint8_t flags = 0, std::optional<std::int64_t> information = std::nullopt);
    void illegalRequest(std::uint8_t asc = 0x24, std::uint8_t ascq = 0x00)
    {
        checkCondition(0x05, asc, ascq);
    }
};

using CommandHandler = std::function<void(CommandContext &, CommandOutcome &)>;

class CommandTable {
public:
    void add(std::uint8_t opcode, CommandHandler handler) { handlers_[opcode] = std::move(handler); }
    const CommandHandler *find(std::uint8_t opcode) const;

private:
    std::map<std::uint8_t, CommandHandler> handlers_;
};

// The command families; each lives in its own source file.
void registerCoreCommands(CommandTable &table);
void registerModeCommands(CommandTable &table);
void registerDensityCommands(CommandTable &table);
void registerSequentialAccessCommands(CommandTable &table);
void registerFormatCommands(CommandTable &table);
void registerLogSelectCommands(CommandTable &table);
void registerDiagnosticCommands(CommandTable &table);
void registerBufferCommands(CommandTable &table);

// The table of every command a virtual drive answers.
const CommandTable &commandTable();

// Moves the drive's activity on when its time is up (loading ends, then a new
// cartridge characterises, ...). Returns true when something changed.
bool advanceActivity(const Chassis &chassis, DriveState &drive);

// A status the chassis was told to inject (Faults::status) into a command
// with this operation code: true with it in `out` and the data the host is
// told moved in `transfer`; the drive then never sees the command. Every
// host's commands meet it alike, whichever program sends them.
bool takeInjectedStatus(DriveState &drive, std::uint8_t opcode, CommandOutcome &out, std::uint64_t &transfer);

// Runs one command: a drive that is restarting answers nothing; then unit
// attentions, readiness and the command's handler.
CommandOutcome runCommand(CommandContext &ctx);

// Shared readiness rule: GOOD when a cartridge is loaded and ready, else fills
// the NOT READY sense the drive reports and returns false.
bool requireReady(const DriveState &drive, CommandOutcome &out);

// Big-endian helpers for building replies.
void putBE(Bytes &b, std::size_t offset, std::uint64_t value, std::size_t count);
void putText(Bytes &b, std::size_t offset, const std::string &text, std::size_t width,
             char pad = ' ');

}  // namespace korvane::sim

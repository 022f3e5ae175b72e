/*
 * Runs one SCSI command against a virtual drive's state and builds the fixed-format sense and
 * big-endian reply bytes. runCommand first holds back a drive that is off the bus. It then lets
 * advanceActivity move timed phases on. After that it either delivers the oldest queued unit
 * attention or hands the command to the handler the shared table holds for its operation code.
 * Handlers rely on requireReady, CommandOutcome::checkCondition and putBE/putText. runCommand
 * finally keeps the sense of a CHECK CONDITION in DriveState::lastSense.
 */
#include "drive.h"
#include "log_pages.h"
#include "mam.h"
#include "media.h"

#include <algorithm>

namespace korvane::sim {

// Reads `count` CDB bytes as one big-endian number. Bytes past the CDB read as 0 through byte(),
// so offset 3, count 2 over bytes 01h 02h gives 0102h = 258.
std::uint32_t CommandContext::be(std::size_t offset, std::size_t count) const
{
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < count; ++i)
        v = (v << 8) | byte(offset + i);
    return v;
}

void CommandOutcome::checkCondition(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq,
                                    std::uint8_t flags, std::optional<std::int64_t> information)
{
    // The sense layout is fixed. Byte 0 holds response code 70h. Byte 2 holds the sense key in its
    // low nibble with `flags` ORed into the upper bits. Byte 7 holds additional length 10, so the
    // sense is 18 bytes in all. ASC and ASCQ sit at bytes 12 and 13.
    status = kCheckCondition;
    sense.assign(18, 0);
    sense[0] = 0x70;
    sense[2] = std::uint8_t((key & 0x0F) | flags);
    sense[7] = 10;
    sense[12] = asc;
    sense[13] = ascq;
    // With a value, byte 0 gains the VALID bit and bytes 3 to 6 carry its low 32 bits, so a
    // residue of -4 is stored as FF FF FF FC.
    if (information) {
        sense[0] |= 0x80;
        putBE(sense, 3, std::uint64_t(*information) & 0xFFFFFFFF, 4);  // two's complement
    }
}

const CommandHandler *CommandTable::find(std::uint8_t opcode) const
{
    auto it = handlers_.find(opcode);
    return it == handlers_.end() ? nullptr : &it->second;
}

const CommandTable &commandTable()
{
    // Built once, on first use, as a function-local static. A later registration of the same
    // opcode replaces an earlier one, because add assigns into the map.
    static const CommandTable table = [] {
        CommandTable t;
        registerCoreCommands(t);
        registerLogCommands(t);
        registerAttributeCommands(t);
        registerModeCommands(t);
        registerDensityCommands(t);
        registerSequentialAccessCommands(t);
        registerFormatCommands(t);
        registerLogSelectCommands(t);
        registerDiagnosticCommands(t);
        registerBufferCommands(t);
        return t;
    }();
    return table;
}

// Grows `b` with zeros when needed. Only the low `count` bytes of `value` are written, most
// significant first, so 1234h with count 2 at offset 3 sets b[3]=12h and b[4]=34h.
void putBE(Bytes &b, std::size_t offset, std::uint64_t value, std::size_t count)
{
    if (b.size() < offset + count)
        b.resize(offset + count, 0);
    for (std::size_t i = 0; i < count; ++i)
        b[offset + i] = std::uint8_t(value >> (8 * (count - 1 - i)));
}

// Writes exactly `width` bytes: longer text is cut, and shorter text is followed by `pad`.
void putText(Bytes &b, std::size_t offset, const std::string &text, std::size_t width, char pad)
{
    if (b.size() < offset + width)
        b.resize(offset + width, 0);
    for (std::size_t i = 0; i < width; ++i)
        b[offset + i] = std::uint8_t(i < text.size() ? text[i] : pad);
}

bool advanceActivity(const Chassis &chassis, DriveState &d)
{
    bool changed = false;
    // Loops because one wait can cover several phases.
    while (d.activity != "idle" && nowMs() >= d.activityUntilMs) {
        changed = true;
        if (d.activity == "loading" && d.cartridge && d.cartridge->newMedia
            && d.cartridge->mediaGeneration >= 9) {
            // A new LTO-9 cartridge characterises after its first load.
            d.activity = "calibrating";
            d.cartridge->mediaOptimisation = 2;
            // The new deadline counts from when loading ended, not from now. So a drive left alone
            // past both phases reaches idle within this one call.
            d.activityUntilMs += chassis.scaled(kCharacterisationMs);
            continue;
        }
        if (d.activity == "calibrating" && d.cartridge) {
            d.cartridge->newMedia = false;
            d.cartridge->mediaOptimisation = 0;
        }
        // Every other finished activity, including the end of calibration, returns to idle.
        d.activity = "idle";
    }
    return changed;
}

// Checks run in this order, each with sense key 2 (NOT READY): no cartridge (3A/00), a seated
// cartridge that is not loaded (04/02), loading or calibrating (04/01), then formatting (04/04).
bool requireReady(const DriveState &d, CommandOutcome &out)
{
    if (d.cartridgeState == "none" || !d.cartridge) {
        out.checkCondition(0x02, 0x3A, 0x00);
        return false;
    }
    if (d.cartridgeState == "seated") {
        out.checkCondition(0x02, 0x04, 0x02);
        return false;
    }
    if (d.activity == "loading" || d.activity == "calibrating") {
        out.checkCondition(0x02, 0x04, 0x01);
        return false;
    }
    if (d.activity == "formatting") {
        out.checkCondition(0x02, 0x04, 0x04);
        return false;
    }
    return true;
}

bool takeInjectedStatus(DriveState &d, std::uint8_t opcode, CommandOutcome &out, std::uint64_t &transfer)
{
    Faults &f = d.faults;
    // A negative statusOpcode matches any opcode; a count of 0 means nothing is armed.
    if (!f.status || f.statusCount == 0 || (f.statusOpcode >= 0 && f.statusOpcode != opcode))
        return false;
    // statusSkip lets that many matching commands through before the injection begins.
    if (f.statusSkip > 0) {
        --f.statusSkip;
        return false;
    }
    out.status = *f.status;
    out.sense = f.statusSense;
    transfer = f.statusTransfer;
    // Only a positive count runs down; a negative count keeps injecting into every matching
    // command.
    if (f.statusCount > 0 && --f.statusCount == 0)
        f.status.reset();
    return true;
}

CommandOutcome runCommand(CommandContext &ctx)
{
    CommandOutcome out;
    DriveState &d = ctx.drive;
    if (d.offBusUntilMs != 0) {
        if (nowMs() < d.offBusUntilMs) {
            out.offBus = true;
            return out;
        }
        // Once the off-bus time has passed it is cleared, so later commands skip the clock check.
        d.offBusUntilMs = 0;
    }
    // Advancing first lets a handler's requireReady see the current phase.
    advanceActivity(ctx.chassis, d);
    const std::uint8_t op = ctx.byte(0);
    // INQUIRY, REQUEST SENSE and REPORT LUNS never report a unit attention.
    const bool reportsAttention = op != 0x12 && op != 0x03 && op != 0xA0;
    // One queued unit attention is delivered per command, oldest first, and that command itself is
    // not run.
    if (reportsAttention && !d.unitAttentions.empty()) {
        const auto [asc, ascq] = d.unitAttentions.front();
        d.unitAttentions.erase(d.unitAttentions.begin());
        out.checkCondition(0x06, asc, ascq);
    } else if (const CommandHandler *h = commandTable().find(op)) {
        (*h)(ctx, out);
    } else {
        out.illegalRequest(0x20, 0x00);  // invalid command operation code
    }
    // A successful REQUEST SENSE (03h) leaves the stored sense in place; any other successful
    // command clears it.
    if (out.status == kCheckCondition)
        d.lastSense = out.sense;
    else if (op != 0x03)
        d.lastSense.clear();
    return out;
}

}  // namespace korvane::sim

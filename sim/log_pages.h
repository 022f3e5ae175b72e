// LOG SENSE support of the virtual drives: each log page is built by a
// function registered in one table. Families of pages live in their own files.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "drive.h"

namespace korvane::sim {

struct LogParameter {
    std::uint16_t code = 0;
    std::uint8_t control = 0x00;  // DU, TSD, ETC, TMC, FORMAT AND LINKING
    Bytes value;
};

// A counter parameter: the value big-endian in `width` bytes, clamped to
// what the field can hold.
LogParameter counterParameter(std::uint16_t code, std::uint64_t value, std::size_t width = 4);
// An ASCII parameter (format 01b).
LogParameter asciiParameter(std::uint16_t code, const std::string &text, std::size_t width);

// Builds a page's parameters. It may refuse the read by setting a CHECK
// CONDITION on `out` (for example NOT READY without a cartridge) and may
// change the drive (reading page 2Eh clears the TapeAlert flags).
using LogPageBuilder = std::function<std::vector<LogParameter>(DriveState &, CommandOutcome &)>;

// Whether a drive has a page at all (some pages came with later generations);
// a page a drive lacks is neither listed nor served.
using LogPageSupport = std::function<bool(const DriveState &)>;

class LogPageTable {
public:
    void add(std::uint8_t page, std::uint8_t subpage, LogPageBuilder builder, LogPageSupport supported = {});
    // The builder of a page the drive has, or null.
    const LogPageBuilder *find(const DriveState &d, std::uint8_t page, std::uint8_t subpage) const;
    // The pages the drive has, in page and subpage order.
    std::vector<std::pair<std::uint8_t, std::uint8_t>> pages(const DriveState &d) const;

private:
    struct Entry {
        LogPageBuilder builder;
        LogPageSupport supported;
    };
    std::map<std::pair<std::uint8_t, std::uint8_t>, Entry> builders_;
};

// The health and usage pages (error counters, environment, volume statistics,
// TapeAlert, device activity, vendor pages).
void registerHealthLogPages(LogPageTable &table);
// Diagnostic pages that korvane-ltocheck reads besides those.
void registerDiagnosticLogPages(LogPageTable &table);

const LogPageTable &logPageTable();

// The counter "page.param" of the drive's state, or `fallback` when unset.
std::uint64_t counter(const DriveState &d, std::uint8_t page, std::uint16_t param,
                      std::uint64_t fallback = 0);

void registerLogCommands(CommandTable &table);

}  // namespace korvane::sim

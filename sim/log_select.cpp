// LOG SELECT (4Ch): the parameter code reset of the error counter pages.
#include <iterator>

#include "log_pages.h"

namespace korvane::sim {
namespace {

// Pages whose cumulative values a reset clears: write, read and verify errors.
bool resettable(const std::string &key)
{
    return key.rfind("02.", 0) == 0 || key.rfind("03.", 0) == 0 || key.rfind("05.", 0) == 0
           || key.rfind("06.", 0) == 0;
}

void logSelect(CommandContext &ctx, CommandOutcome &out)
{
    const bool pcr = ctx.byte(1) & 0x02;
    const bool sp = ctx.byte(1) & 0x01;
    const std::uint32_t length = ctx.be(7, 2);
    if (sp) {
        out.illegalRequest();
        return;
    }
    if (length != 0) {
        // Changing single parameters is not offered; a reset carries no list.
        out.illegalRequest(pcr ? 0x24 : 0x26, 0x00);
        return;
    }
    if (!pcr)
        return;
    auto &counters = ctx.drive.counters;
    for (auto it = counters.begin(); it != counters.end();)
        it = resettable(it->first) ? counters.erase(it) : std::next(it);
}

}  // namespace

void registerLogSelectCommands(CommandTable &t)
{
    t.add(0x4C, logSelect);
}

}  // namespace korvane::sim

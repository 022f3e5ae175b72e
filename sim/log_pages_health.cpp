// Health and usage log pages of the virtual drives.
#include "log_pages.h"

namespace korvane::sim {

void registerHealthLogPages(LogPageTable &t)
{
    // Temperature (0Dh): current and reference temperature.
    t.add(0x0D, 0x00, [](DriveState &d, CommandOutcome &) {
        LogParameter current = counterParameter(0x0000, 0, 2);
        current.value = {0x00, std::uint8_t(d.temperatureC)};
        LogParameter reference = counterParameter(0x0001, 0, 2);
        reference.value = {0x00, 60};
        return std::vector<LogParameter>{current, reference};
    });
}

}  // namespace korvane::sim

// korvane-system-profiler: the SAS and Thunderbolt listings of macOS's
// system_profiler, read from sysfs, for the system's topology probes on a
// Linux host. KORVANE_SYSFS_ROOT names another sysfs tree (tests).
#include <cstdio>
#include <cstring>

#include "paths.h"
#include "system_profile.h"

int main(int argc, char **argv)
{
    using namespace korvane::platform;
    const std::string root = envOr("KORVANE_SYSFS_ROOT", "/sys");
    if (argc == 2 && std::strcmp(argv[1], "SPSASDataType") == 0) {
        std::fputs(formatSASListing(readSysfsSASDomains(root)).c_str(), stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "SPThunderboltDataType") == 0) {
        std::fputs(formatThunderboltListing(readSysfsThunderbolt(root)).c_str(), stdout);
        return 0;
    }
    std::fprintf(stderr, "Usage: korvane-system-profiler SPSASDataType|SPThunderboltDataType\n");
    return 1;
}

// korvane-system-profiler: macOS's system_profiler for a Linux host, read
// from sysfs. With data type names it prints those listings (the topology
// probes ask for SPSASDataType and SPThunderboltDataType); without, the full
// report; `-xml` writes it as a property list, as the support bundle asks for
// with `-detailLevel full -xml`. KORVANE_SYSFS_ROOT names another sysfs tree
// and KORVANE_OS_RELEASE another os-release file (tests).
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "paths.h"
#include "system_profile.h"

namespace {

int usage()
{
    std::fprintf(stderr,
                 "Usage: korvane-system-profiler [-xml] [-detailLevel mini|basic|full] [DATATYPE ...]\n"
                 "Data types: SPHardwareDataType SPSoftwareDataType SPSCSIHostDataType SPTapeDataType "
                 "SPSASDataType SPThunderboltDataType\n");
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    using namespace korvane::platform;
    const std::vector<SystemReportSection> all =
        readSystemReport(envOr("KORVANE_SYSFS_ROOT", "/sys"), envOr("KORVANE_OS_RELEASE", "/etc/os-release"));
    std::set<std::string> known;
    for (const SystemReportSection &s : all)
        known.insert(s.dataType);

    bool xml = false;
    std::set<std::string> wanted;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-xml") {
            xml = true;
        } else if (arg == "-detailLevel") {
            // Every level gives the whole listing: sysfs holds nothing private.
            if (++i >= argc)
                return usage();
            const std::string level = argv[i];
            if (level != "mini" && level != "basic" && level != "full")
                return usage();
        } else if (known.count(arg)) {
            wanted.insert(arg);
        } else {
            std::fprintf(stderr, "korvane-system-profiler: unknown data type or option: %s\n", arg.c_str());
            return usage();
        }
    }
    std::vector<SystemReportSection> sections;
    for (const SystemReportSection &s : all)
        if (wanted.empty() || wanted.count(s.dataType))
            sections.push_back(s);
    if (xml) {
        std::fputs(formatSystemReportPlist(sections).c_str(), stdout);
    } else {
        for (const SystemReportSection &s : sections)
            std::fputs(s.text.c_str(), stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// Stand-ins for macOS's system_profiler (the SAS and Thunderbolt listings of
// the simulated chassis) and ATTO's xtendsancli (the iSCSI targets behind the
// chassis's iSCSI bridge).
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>

#include "platform/system_profile.h"
#include "standin.h"

namespace korvane::sim::standin {

namespace {

constexpr const char *kHostAdapterProduct = "ATTO ExpressSAS H1280 GT";
constexpr const char *kBridgeModel = "KorvaneBAYDECK";
constexpr int kISCSIPort = 3260;

std::vector<DriveState> tapeUnits(const Chassis &chassis)
{
    std::vector<DriveState> units;
    for (const auto &name : chassis.tapeUnitNames())
        if (auto s = chassis.load(name))
            units.push_back(*s);
    return units;
}

// One SAS domain per simulated host adapter; a unit behind an iSCSI bridge or
// without a SAS address is not on a SAS domain.
std::string sasListing(const Chassis &chassis)
{
    std::map<int, platform::SASDomainListing> domains;
    for (const DriveState &s : tapeUnits(chassis)) {
        if (!s.iscsiBridge.empty() || s.sasAddress.size() != 16)
            continue;
        auto &domain = domains[s.hostAdapter];
        if (domain.hbaProduct.empty()) {
            char address[17];
            std::snprintf(address, sizeof address, "5001086000A000%02X", s.hostAdapter & 0xFF);
            domain.hbaProduct = kHostAdapterProduct;
            domain.hbaSASAddress = address;
        }
        domain.targets.push_back({s.targetID, s.vendor, s.product, s.sasAddress, true});
    }
    std::vector<platform::SASDomainListing> list;
    for (auto &[adapter, domain] : domains)
        list.push_back(std::move(domain));
    return platform::formatSASListing(list);
}

// The chassis's Thunderbolt bridge shows while a tunnelled drive sits in it,
// and stays after its drives were unplugged (DIR/thunderbolt-bridge).
std::string thunderboltListing(const Chassis &chassis)
{
    std::vector<platform::ThunderboltDeviceListing> devices;
    std::string model;
    std::ifstream(chassis.folder() + "/thunderbolt-bridge") >> model;
    if (model.empty())
        for (const DriveState &s : tapeUnits(chassis))
            if (s.pciTunnelled && s.iscsiBridge.empty())
                model = kBridgeModel;
    if (!model.empty())
        devices.push_back({"Korvane", model});
    return platform::formatThunderboltListing(devices);
}

}  // namespace

int systemProfilerMain(const Chassis &chassis, const std::vector<std::string> &args)
{
    if (args.size() == 1 && args[0] == "SPSASDataType") {
        std::fputs(sasListing(chassis).c_str(), stdout);
        return 0;
    }
    if (args.size() == 1 && args[0] == "SPThunderboltDataType") {
        std::fputs(thunderboltListing(chassis).c_str(), stdout);
        return 0;
    }
    if (std::find(args.begin(), args.end(), "-xml") != args.end()) {
        // The full report as a property list: the two listings this chassis has.
        std::fputs(platform::formatSystemReportPlist({{"SPSASDataType", sasListing(chassis)},
                                                      {"SPThunderboltDataType", thunderboltListing(chassis)}})
                       .c_str(),
                   stdout);
        return 0;
    }
    std::fprintf(stderr, "system_profiler: unknown data type\n");
    return 1;
}

int xtendsancliMain(const Chassis &chassis, const std::vector<std::string> &args)
{
    if (args.size() == 2 && args[0] == "listTargetsStatus" && args[1] == "All") {
        int n = 0;
        for (const DriveState &s : tapeUnits(chassis)) {
            if (s.iscsiBridge.empty())
                continue;
            std::printf("Target: iqn.2004-11.com.korvane:xtendsan.%s\n", s.serial.c_str());
            std::printf("    Status: %s\n", s.iscsiLoggedOut ? "Logged Out" : "Logged In");
            std::printf("    IP Address: %s\n", s.iscsiBridge.c_str());
            std::printf("    Port: %d\n\n", kISCSIPort);
            ++n;
        }
        if (n == 0)
            std::printf("No iSCSI targets configured.\n");
        return 0;
    }
    if (args.size() == 4 && args[0] == "loginTargets" && args[1] == "-address" && args[3] == "All") {
        int n = 0;
        for (const auto &name : chassis.tapeUnitNames())
            chassis.update(name, [&](DriveState &d) {
                if (d.iscsiBridge != args[2])
                    return false;
                ++n;
                const bool changed = d.iscsiLoggedOut;
                d.iscsiLoggedOut = false;
                return changed;
            });
        if (n == 0) {
            std::fprintf(stderr, "loginTargets: no targets at %s\n", args[2].c_str());
            return 1;
        }
        std::printf("Logged in to %d target(s) at %s\n", n, args[2].c_str());
        return 0;
    }
    std::fprintf(stderr, "Usage: xtendsancli listTargetsStatus All | loginTargets -address IP All\n");
    return 2;
}

}  // namespace korvane::sim::standin

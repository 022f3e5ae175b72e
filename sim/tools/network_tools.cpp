// Stand-ins for the Linux network state commands (sysctl, ip, networkctl) of
// the host the simulated chassis is attached to: a loopback interface, a LAN
// port with the default route, and a storage port on the iSCSI bridge's
// network. They print what procps, iproute2 and systemd print.
#include <cstdio>
#include <string>
#include <vector>

#include "standin.h"

namespace korvane::sim::standin {

namespace {

// One host interface as every command prints it; the same fixed values feed ip, networkctl and the
// routes.
struct Interface {
    int index;
    std::string name;
    std::string flags;  // "LOOPBACK,UP,LOWER_UP"
    int mtu;
    std::string operstate;
    std::string linkType;  // "loopback", "ether"
    std::string mac;
    std::string address;  // IPv4 address
    // Prefix lengths are in bits; both non-loopback interfaces use 24, which network() and
    // broadcast() depend on.
    int prefix;
    std::string address6;  // IPv6 address
    int prefix6;
    std::string networkdType;   // networkctl's TYPE
    std::string networkdState;  // networkctl's OPERATIONAL
    std::string networkdSetup;  // networkctl's SETUP
    bool dhcp;
    // The counters are printed only by "ip -s".
    unsigned long long rxBytes, rxPackets, txBytes, txPackets;
};

// The default route's gateway, on the LAN port's /24.
constexpr const char *kGateway = "192.168.1.1";

// The storage port takes an address on the /24 of the chassis's first iSCSI
// bridge (192.168.10.0/24 when there is none).
std::string storageAddress(const std::optional<Chassis> &chassis)
{
    // The first unit in tapeUnitNames order with a non-empty iscsiBridge decides the network.
    std::string bridge;
    if (chassis)
        for (const auto &name : chassis->tapeUnitNames())
            if (const auto s = chassis->load(name); s && !s->iscsiBridge.empty()) {
                bridge = s->iscsiBridge;
                break;
            }
    const auto dot = bridge.rfind('.');
    if (bridge.empty() || dot == std::string::npos)
        return "192.168.10.5";
    const std::string host = bridge.substr(dot + 1) == "5" ? "6" : "5";
    return bridge.substr(0, dot + 1) + host;
}

std::vector<Interface> interfaces(const std::optional<Chassis> &chassis)
{
    // Fixed order with indices 1 to 3; routes relies on the LAN port being element 1, and only the
    // storage address depends on the chassis.
    return {
        {1, "lo", "LOOPBACK,UP,LOWER_UP", 65536, "UNKNOWN", "loopback", "00:00:00:00:00:00", "127.0.0.1", 8, "::1",
         128, "loopback", "carrier", "unmanaged", false, 482133ULL, 5214ULL, 482133ULL, 5214ULL},
        {2, "enp3s0", "BROADCAST,MULTICAST,UP,LOWER_UP", 1500, "UP", "ether", "3c:ec:ef:4a:21:c6", "192.168.1.50",
         24, "fe80::3eec:efff:fe4a:21c6", 64, "ether", "routable", "configured", true, 918273645ULL, 912384ULL,
         102938475ULL, 401928ULL},
        {3, "enp4s0", "BROADCAST,MULTICAST,UP,LOWER_UP", 9000, "UP", "ether", "3c:ec:ef:4a:21:c7",
         storageAddress(chassis), 24, "fe80::3eec:efff:fe4a:21c7", 64, "ether", "routable", "configured", false,
         73728001234ULL, 9012345ULL, 68719476736ULL, 8123456ULL},
    };
}

std::string network(const Interface &i)
{
    const auto dot = i.address.rfind('.');
    return i.address.substr(0, dot + 1) + "0";
}

std::string broadcast(const Interface &i)
{
    const auto dot = i.address.rfind('.');
    // Replaces the last octet with 255, the broadcast address for a /24.
    return i.address.substr(0, dot + 1) + "255";
}

// ---- sysctl (procps) --------------------------------------------------------

const std::vector<std::pair<std::string, std::string>> &kernelParameters()
{
    // Built once on first call; the order here is the order "-a" prints. Multi-value entries are
    // tab-separated.
    static const std::vector<std::pair<std::string, std::string>> keys = {
        {"kernel.hostname", "tapehost"},
        {"kernel.osrelease", "6.1.0-28-amd64"},
        {"kernel.ostype", "Linux"},
        {"net.core.netdev_max_backlog", "1000"},
        {"net.core.rmem_default", "212992"},
        {"net.core.rmem_max", "212992"},
        {"net.core.somaxconn", "4096"},
        {"net.core.wmem_default", "212992"},
        {"net.core.wmem_max", "212992"},
        {"net.ipv4.ip_forward", "0"},
        {"net.ipv4.tcp_congestion_control", "cubic"},
        {"net.ipv4.tcp_mtu_probing", "0"},
        {"net.ipv4.tcp_rmem", "4096\t131072\t6291456"},
        {"net.ipv4.tcp_sack", "1"},
        {"net.ipv4.tcp_timestamps", "1"},
        {"net.ipv4.tcp_window_scaling", "1"},
        {"net.ipv4.tcp_wmem", "4096\t16384\t4194304"},
        {"vm.swappiness", "60"},
    };
    return keys;
}

int sysctlMain(const std::vector<std::string> &args)
{
    bool valuesOnly = false;
    std::vector<std::string> keys;
    bool all = false;
    // Any other argument starting with '-' stops at once with status 1; the rest are keys.
    for (const auto &a : args) {
        if (a == "-a" || a == "--all" || a == "-A")
            all = true;
        else if (a == "-n" || a == "--values")
            valuesOnly = true;
        else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "sysctl: unknown option '%s'\n", a.c_str());
            return 1;
        } else
            keys.push_back(a);
    }
    const auto print = [&](const std::string &key, const std::string &value) {
        if (valuesOnly)
            std::printf("%s\n", value.c_str());
        else
            std::printf("%s = %s\n", key.c_str(), value.c_str());
    };
    // With -a any named keys are ignored.
    if (all) {
        for (const auto &[key, value] : kernelParameters())
            print(key, value);
        return 0;
    }
    if (keys.empty()) {
        std::fprintf(stderr, "sysctl: no variables specified\nTry `sysctl --help' for more information.\n");
        return 1;
    }
    int status = 0;
    // A missing key prints its /proc/sys path with dots as slashes, "net.ipv4.foo" becoming
    // "/proc/sys/net/ipv4/foo", and sets status 255, but the remaining keys are still looked up.
    for (const auto &key : keys) {
        bool found = false;
        for (const auto &[k, value] : kernelParameters())
            if (k == key) {
                print(k, value);
                found = true;
            }
        if (!found) {
            std::string path = key;
            for (char &c : path)
                if (c == '.')
                    c = '/';
            std::fprintf(stderr, "sysctl: cannot stat /proc/sys/%s: No such file or directory\n", path.c_str());
            status = 255;
        }
    }
    return status;
}

// ---- ip (iproute2) ----------------------------------------------------------

void addressListing(const std::vector<Interface> &list, bool statistics)
{
    for (const Interface &i : list) {
        // Loopback selects the noqueue qdisc, the zero broadcast, host scope, and no brd on its
        // inet line.
        const bool loopback = i.linkType == "loopback";
        std::printf("%d: %s: <%s> mtu %d qdisc %s state %s group default qlen 1000\n", i.index, i.name.c_str(),
                    i.flags.c_str(), i.mtu, loopback ? "noqueue" : "mq", i.operstate.c_str());
        std::printf("    link/%s %s brd %s\n", i.linkType.c_str(), i.mac.c_str(),
                    loopback ? "00:00:00:00:00:00" : "ff:ff:ff:ff:ff:ff");
        if (loopback)
            std::printf("    inet %s/%d scope host lo\n", i.address.c_str(), i.prefix);
        else
            std::printf("    inet %s/%d brd %s scope global %s%s\n", i.address.c_str(), i.prefix,
                        broadcast(i).c_str(), i.dhcp ? "dynamic " : "", i.name.c_str());
        // DHCP addresses show a fixed 85933 s lifetime; static ones show forever.
        std::printf("       valid_lft %s preferred_lft %s\n", i.dhcp ? "85933sec" : "forever",
                    i.dhcp ? "85933sec" : "forever");
        std::printf("    inet6 %s/%d scope %s noprefixroute \n", i.address6.c_str(), i.prefix6,
                    loopback ? "host" : "link");
        std::printf("       valid_lft forever preferred_lft forever\n");
        if (statistics) {
            std::printf("    RX:  bytes packets errors dropped  missed   mcast           \n");
            std::printf("    %10llu %7llu      0       0       0       0 \n", i.rxBytes, i.rxPackets);
            std::printf("    TX:  bytes packets errors dropped carrier collsns           \n");
            std::printf("    %10llu %7llu      0       0       0       0 \n", i.txBytes, i.txPackets);
        }
    }
}

void addressJson(const std::vector<Interface> &list)
{
    std::string out = "[";
    for (const Interface &i : list) {
        const bool loopback = i.linkType == "loopback";
        // Once out holds more than the opening "[", an object precedes this one and needs a comma.
        if (out.size() > 1)
            out += ",";
        std::string flags;
        // The <= bound takes the piece after the last comma too: "LOOPBACK,UP,LOWER_UP" gives
        // "LOOPBACK","UP","LOWER_UP". When find returns npos, min clamps it to the size, and at
        // moves past the end to stop the loop.
        for (std::size_t at = 0; at <= i.flags.size();) {
            const auto comma = std::min(i.flags.find(',', at), i.flags.size());
            flags += std::string(flags.empty() ? "" : ",") + "\"" + i.flags.substr(at, comma - at) + "\"";
            at = comma + 1;
        }
        // 4294967295 is 2^32 - 1, the JSON form of the lifetime the text listing shows as forever.
        const std::string life = i.dhcp ? "85933" : "4294967295";
        out += "{\"ifindex\":" + std::to_string(i.index) + ",\"ifname\":\"" + i.name + "\",\"flags\":[" + flags +
               "],\"mtu\":" + std::to_string(i.mtu) + ",\"qdisc\":\"" + (loopback ? "noqueue" : "mq") +
               "\",\"operstate\":\"" + i.operstate + "\",\"group\":\"default\",\"txqlen\":1000,\"link_type\":\"" +
               i.linkType + "\",\"address\":\"" + i.mac + "\",\"broadcast\":\"" +
               (loopback ? "00:00:00:00:00:00" : "ff:ff:ff:ff:ff:ff") + "\",\"addr_info\":[{\"family\":\"inet\"," +
               "\"local\":\"" + i.address + "\",\"prefixlen\":" + std::to_string(i.prefix) +
               (loopback ? "" : ",\"broadcast\":\"" + broadcast(i) + "\"") + ",\"scope\":\"" +
               (loopback ? "host" : "global") + "\"" + (i.dhcp ? ",\"dynamic\":true" : "") + ",\"label\":\"" +
               i.name + "\",\"valid_life_time\":" + life + ",\"preferred_life_time\":" + life +
               "},{\"family\":\"inet6\",\"local\":\"" + i.address6 + "\",\"prefixlen\":" +
               std::to_string(i.prefix6) + ",\"scope\":\"" + (loopback ? "host" : "link") +
               "\",\"noprefixroute\":true,\"valid_life_time\":4294967295,\"preferred_life_time\":4294967295}]}";
    }
    std::printf("%s]\n", out.c_str());
}

void routes(const std::vector<Interface> &list, bool allTables, bool defaultOnly)
{
    // Element 1 is the LAN port, which carries the default route.
    const Interface &lan = list[1];
    std::printf("default via %s dev %s proto dhcp src %s metric 100 \n", kGateway, lan.name.c_str(),
                lan.address.c_str());
    // "ip route show default" prints only the default route.
    if (defaultOnly)
        return;
    for (const Interface &i : list)
        if (i.linkType != "loopback")
            std::printf("%s/%d dev %s proto kernel scope link src %s %s\n", network(i).c_str(), i.prefix,
                        i.name.c_str(), i.address.c_str(), i.dhcp ? "metric 100 " : "");
    // The local-table IPv4 routes and every IPv6 route appear only for "table all".
    if (!allTables)
        return;
    for (const Interface &i : list) {
        if (i.linkType == "loopback") {
            std::printf("local 127.0.0.0/8 dev lo table local proto kernel scope host src 127.0.0.1 \n");
            std::printf("local 127.0.0.1 dev lo table local proto kernel scope host src 127.0.0.1 \n");
            std::printf("broadcast 127.255.255.255 dev lo table local proto kernel scope link src 127.0.0.1 \n");
            continue;
        }
        std::printf("local %s dev %s table local proto kernel scope host src %s \n", i.address.c_str(),
                    i.name.c_str(), i.address.c_str());
        std::printf("broadcast %s dev %s table local proto kernel scope link src %s \n", broadcast(i).c_str(),
                    i.name.c_str(), i.address.c_str());
    }
    std::printf("::1 dev lo proto kernel metric 256 pref medium\n");
    for (const Interface &i : list)
        if (i.linkType != "loopback")
            std::printf("fe80::/64 dev %s proto kernel metric 256 pref medium\n", i.name.c_str());
    std::printf("local ::1 dev lo table local proto kernel metric 0 pref medium\n");
    for (const Interface &i : list)
        if (i.linkType != "loopback")
            std::printf("local %s dev %s table local proto kernel metric 0 pref medium\n", i.address6.c_str(),
                        i.name.c_str());
    for (const Interface &i : list)
        if (i.linkType != "loopback")
            std::printf("multicast ff00::/8 dev %s table local proto kernel metric 256 pref medium\n",
                        i.name.c_str());
}

int ipMain(const std::optional<Chassis> &chassis, const std::vector<std::string> &args)
{
    const std::vector<Interface> list = interfaces(chassis);
    bool statistics = false, brief = false, json = false;
    std::size_t at = 0;
    // Options are read only before the first word without a leading dash; an unknown one exits
    // 255.
    for (; at < args.size() && !args[at].empty() && args[at][0] == '-'; ++at) {
        const std::string &o = args[at];
        if (o == "-s" || o == "-stats" || o == "-statistics")
            statistics = true;
        else if (o == "-br" || o == "-brief")
            brief = true;
        else if (o == "-j" || o == "-json")
            json = true;
        else {
            std::fprintf(stderr, "Option \"%s\" is unknown, try \"ip -help\".\n", o.c_str());
            return 255;
        }
    }
    const std::vector<std::string> rest(args.begin() + long(at), args.end());
    const std::string object = rest.empty() ? "" : rest[0];
    // command holds the words after the object, e.g. {"show"} for "ip addr show".
    const std::vector<std::string> command(rest.size() > 1 ? rest.begin() + 1 : rest.end(), rest.end());
    // No verb, "show" or "list" counts as showing.
    const bool show = command.empty() || command[0] == "show" || command[0] == "list";
    // At most one word may follow the object, so "ip a show" is served but "ip a show dev x" falls
    // through to the error.
    if ((object == "addr" || object == "address" || object == "a") && show && command.size() <= 1) {
        if (json)
            addressJson(list);
        else if (brief)
            for (const Interface &i : list)
                std::printf("%-16s %-14s %s/%d %s/%d \n", i.name.c_str(), i.operstate.c_str(), i.address.c_str(),
                            i.prefix, i.address6.c_str(), i.prefix6);
        else
            addressListing(list, statistics);
        return 0;
    }
    // Link listing is served only with -br; otherwise it reaches the unknown-object error.
    if ((object == "link" || object == "l") && show && command.size() <= 1 && brief) {
        for (const Interface &i : list)
            std::printf("%-16s %-14s %s <%s> \n", i.name.c_str(), i.operstate.c_str(), i.mac.c_str(), i.flags.c_str());
        return 0;
    }
    if ((object == "route" || object == "r") && show) {
        // The words after the verb select the table: "ip route show table all" gives
        // {"table","all"}.
        const std::vector<std::string> selector(command.empty() ? command.end() : command.begin() + 1, command.end());
        if (selector.empty())
            routes(list, false, false);
        else if (selector == std::vector<std::string>{"table", "all"})
            routes(list, true, false);
        else if (selector == std::vector<std::string>{"default"})
            routes(list, false, true);
        else {
            std::fprintf(stderr, "Error: either \"to\" is duplicate, or \"%s\" is a garbage.\n", selector[0].c_str());
            return 255;
        }
        return 0;
    }
    std::fprintf(stderr, "Object \"%s\" is unknown, try \"ip help\".\n", object.c_str());
    return 255;
}

// ---- networkctl (systemd) ---------------------------------------------------

int networkctlMain(const std::optional<Chassis> &chassis, const std::vector<std::string> &args)
{
    // No arguments or "list" print the table; extra words after "list" are ignored.
    if (!args.empty() && args[0] != "list") {
        std::fprintf(stderr, "Unknown command verb %s.\n", args[0].c_str());
        return 1;
    }
    const std::vector<Interface> list = interfaces(chassis);
    std::printf("IDX LINK   TYPE     OPERATIONAL SETUP     \n");
    for (const Interface &i : list)
        std::printf("%3d %-6s %-8s %-11s %-10s\n", i.index, i.name.c_str(), i.networkdType.c_str(),
                    i.networkdState.c_str(), i.networkdSetup.c_str());
    // The count is the number of interfaces printed.
    std::printf("\n%zu links listed.\n", list.size());
    return 0;
}

}  // namespace

// Gives nullopt for any name other than the three handled here.
std::optional<int> networkToolMain(const std::string &name, const std::optional<Chassis> &chassis,
                                   const std::vector<std::string> &args)
{
    if (name == "sysctl")
        return sysctlMain(args);
    if (name == "ip")
        return ipMain(chassis, args);
    if (name == "networkctl")
        return networkctlMain(chassis, args);
    return std::nullopt;
}

}  // namespace korvane::sim::standin

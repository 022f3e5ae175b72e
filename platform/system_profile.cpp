#include "system_profile.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace korvane::platform {

namespace {

std::string trimmed(const std::string &s)
{
    const auto begin = s.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    const auto end = s.find_last_not_of(" \t\r\n");
    return s.substr(begin, end - begin + 1);
}

// One attribute file's first line, trimmed; empty when it cannot be read.
std::string attribute(const fs::path &path)
{
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line))
        return {};
    return trimmed(line);
}

// "0x5000E11156A4E901" or "5000e111..." as 16 hexadecimal digits; empty when
// the text is not such an address.
std::string normalisedAddress(std::string text)
{
    text = trimmed(text);
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text = text.substr(2);
    text.erase(std::remove(text.begin(), text.end(), ':'), text.end());
    if (text.size() != 16 || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); }))
        return {};
    for (char &c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string colonBytes(const std::string &address)
{
    const std::string a = normalisedAddress(address);
    if (a.empty())
        return address;
    std::string out;
    for (std::size_t i = 0; i < a.size(); i += 2) {
        if (i)
            out += ':';
        out += a.substr(i, 2);
    }
    return out;
}

// The number after `prefix` in a name such as "host3"; none when the rest is
// not a plain decimal number.
std::optional<int> numberAfter(const std::string &name, const std::string &prefix, char end = '\0')
{
    if (name.rfind(prefix, 0) != 0)
        return std::nullopt;
    std::string rest = name.substr(prefix.size());
    if (end)
        rest = rest.substr(0, rest.find(end));
    if (rest.empty() || rest.size() > 9 || !std::all_of(rest.begin(), rest.end(), ::isdigit))
        return std::nullopt;
    return std::atoi(rest.c_str());
}

std::vector<std::string> entryNames(const fs::path &folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The SCSI device below an end device: the first folder (at most three
// levels down, links followed) that has a "type" and a "model" file.
std::optional<fs::path> scsiDeviceBelow(const fs::path &folder, int depth = 0)
{
    if (depth > 3)
        return std::nullopt;
    for (const std::string &name : entryNames(folder)) {
        const fs::path p = folder / name;
        std::error_code ec;
        if (!fs::is_directory(p, ec) || name == "subsystem" || name == "driver" || name == "power"
            || name == "port" || name == "firmware_node")
            continue;
        if (fs::exists(p / "type", ec) && fs::exists(p / "model", ec))
            return p;
        if (auto found = scsiDeviceBelow(p, depth + 1))
            return found;
    }
    return std::nullopt;
}

}  // namespace

std::string formatSASListing(const std::vector<SASDomainListing> &domains)
{
    std::ostringstream out;
    out << "SAS:\n\n";
    for (std::size_t d = 0; d < domains.size(); ++d) {
        const SASDomainListing &domain = domains[d];
        out << "    " << domain.hbaProduct << ":\n\n";
        out << "      SAS Domain " << d << ":\n\n";
        out << "          Product: " << domain.hbaProduct << "\n";
        if (!domain.hbaSASAddress.empty())
            out << "          SAS Address: " << colonBytes(domain.hbaSASAddress) << "\n";
        out << "\n";
        for (const SASTargetListing &t : domain.targets) {
            out << "          SCSI Target Device @ " << t.targetID << ":\n\n";
            if (!t.vendor.empty())
                out << "              Vendor: " << t.vendor << "\n";
            if (!t.product.empty())
                out << "              Product: " << t.product << "\n";
            out << "              SAS Address: " << colonBytes(t.sasAddress) << "\n";
            if (t.sequentialAccess)
                out << "              Peripheral Device Type: Sequential Access\n";
            out << "\n";
        }
    }
    return out.str();
}

std::string formatThunderboltListing(const std::vector<ThunderboltDeviceListing> &devices)
{
    std::ostringstream out;
    out << "Thunderbolt/USB4:\n\n";
    out << "    Thunderbolt/USB4 Bus 0:\n\n";
    for (const ThunderboltDeviceListing &d : devices) {
        out << "        " << (d.deviceName.empty() ? d.vendorName : d.deviceName) << ":\n\n";
        out << "          Vendor Name: " << d.vendorName << "\n";
        out << "          Device Name: " << d.deviceName << "\n\n";
    }
    return out.str();
}

std::vector<SASDomainListing> readSysfsSASDomains(const std::string &sysfsRoot)
{
    const fs::path root(sysfsRoot);
    std::vector<std::pair<int, std::string>> hosts;
    for (const std::string &name : entryNames(root / "class/sas_host"))
        if (const auto n = numberAfter(name, "host"))
            hosts.emplace_back(*n, name);
    std::sort(hosts.begin(), hosts.end());

    const std::vector<std::string> phys = entryNames(root / "class/sas_phy");
    const std::vector<std::string> endDevices = entryNames(root / "class/sas_end_device");
    std::vector<SASDomainListing> domains;
    for (const auto &[number, name] : hosts) {
        SASDomainListing domain;
        const fs::path scsiHost = root / "class/scsi_host" / name;
        for (const char *file : {"board_name", "version_product", "model_name", "proc_name"}) {
            domain.hbaProduct = attribute(scsiHost / file);
            if (!domain.hbaProduct.empty())
                break;
        }
        if (domain.hbaProduct.empty())
            domain.hbaProduct = "SAS host adapter " + std::to_string(number);
        domain.hbaSASAddress = normalisedAddress(attribute(scsiHost / "host_sas_address"));
        const std::string phyPrefix = "phy-" + std::to_string(number) + ":";
        for (const std::string &phy : phys) {
            if (!domain.hbaSASAddress.empty())
                break;
            if (phy.rfind(phyPrefix, 0) == 0)
                domain.hbaSASAddress = normalisedAddress(attribute(root / "class/sas_phy" / phy / "sas_address"));
        }

        const std::string endPrefix = "end_device-" + std::to_string(number) + ":";
        for (const std::string &end : endDevices) {
            if (end.rfind(endPrefix, 0) != 0)
                continue;
            const fs::path device = root / "class/sas_device" / end;
            SASTargetListing t;
            t.sasAddress = normalisedAddress(attribute(device / "sas_address"));
            if (t.sasAddress.empty())
                continue;
            const std::string target = attribute(device / "scsi_target_id");
            t.targetID = numberAfter(target, "").value_or(int(domain.targets.size()));
            if (const auto scsi = scsiDeviceBelow(device / "device")) {
                t.vendor = attribute(*scsi / "vendor");
                t.product = attribute(*scsi / "model");
                t.sequentialAccess = attribute(*scsi / "type") == "1";
            }
            domain.targets.push_back(t);
        }
        std::stable_sort(domain.targets.begin(), domain.targets.end(),
                         [](const SASTargetListing &a, const SASTargetListing &b) { return a.targetID < b.targetID; });
        domains.push_back(std::move(domain));
    }
    return domains;
}

std::vector<ThunderboltDeviceListing> readSysfsThunderbolt(const std::string &sysfsRoot)
{
    const fs::path folder = fs::path(sysfsRoot) / "bus/thunderbolt/devices";
    std::vector<ThunderboltDeviceListing> devices;
    for (const std::string &name : entryNames(folder)) {
        ThunderboltDeviceListing d;
        d.vendorName = attribute(folder / name / "vendor_name");
        d.deviceName = attribute(folder / name / "device_name");
        if (!d.vendorName.empty() || !d.deviceName.empty())
            devices.push_back(d);
    }
    return devices;
}

}  // namespace korvane::platform

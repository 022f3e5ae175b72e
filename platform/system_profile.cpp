/*
 * Builds a Linux host's system report from a sysfs tree and an os-release file, laid out like the
 * text of macOS system_profiler, and writes the report as a property list. Each listing walks one
 * sysfs class and reads attribute files through small helpers that turn an unreadable file into an
 * empty string. Lines come out through entry, which drops empty values, so a missing attribute
 * leaves no line rather than an error. Folder entries are read in name order and then sorted by
 * the number in their name, so host10 follows host2. readSystemReport runs the six listings in a
 * fixed order, and formatSystemReportPlist escapes their text for XML.
 */
#include "system_profile.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <sys/utsname.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace korvane::platform {

namespace {

// Strips spaces, tabs, CR and LF from both ends; a string made only of these gives an empty
// string.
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
    // A missing or unreadable file fails here or at getline, which is what makes absent attributes
    // come back empty.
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
    // The size check keeps a bare "0x" from being stripped to nothing; only a prefix followed by
    // more text is removed.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text = text.substr(2);
    // Colons are dropped so that "50:00:e1:11:56:a4:e9:01" and "0x5000E11156A4E901" both reduce to
    // "5000e11156a4e901".
    text.erase(std::remove(text.begin(), text.end(), ':'), text.end());
    if (text.size() != 16 || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); }))
        return {};
    for (char &c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The reverse of normalisedAddress for display: "5000e11156a4e901" becomes
// "50:00:e1:11:56:a4:e9:01". Text that is not an address is returned as given, not emptied.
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
    // rfind at position 0 checks for the prefix only at the start: "host3" with "host" passes, and
    // "scsi_host3" does not.
    if (name.rfind(prefix, 0) != 0)
        return std::nullopt;
    std::string rest = name.substr(prefix.size());
    // When `end` is absent from the rest, find gives npos and substr keeps the whole rest.
    if (end)
        rest = rest.substr(0, rest.find(end));
    // At most nine digits, so the number always fits an int before atoi. An empty rest, as in a
    // bare "host", or any non-digit, as in "host3a", gives none.
    if (rest.empty() || rest.size() > 9 || !std::all_of(rest.begin(), rest.end(), ::isdigit))
        return std::nullopt;
    return std::atoi(rest.c_str());
}

// A missing folder or a read error ends the loop quietly and returns whatever was collected, often
// nothing. Names are sorted as text, so callers that need numeric order sort again.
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
    // Limits the recursion, since is_directory follows links and sysfs links can lead back up the
    // tree.
    if (depth > 3)
        return std::nullopt;
    for (const std::string &name : entryNames(folder)) {
        const fs::path p = folder / name;
        std::error_code ec;
        // These entries are skipped so the search stays among the device's own children instead of
        // wandering into the bus, driver or power folders. Entries are visited in name order, so
        // the first match by name wins.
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

// Every line of an attribute file, trimmed and joined with "; ".
std::string attributeText(const fs::path &path)
{
    // Unlike attribute, keeps every line: a multi-line value such as "a\n\nb" becomes "a; b", with
    // blank lines skipped.
    std::ifstream in(path);
    std::string line, out;
    while (in && std::getline(in, line)) {
        line = trimmed(line);
        if (line.empty())
            continue;
        if (!out.empty())
            out += "; ";
        out += line;
    }
    return out;
}

// Two lower-case digits per byte, high nibble first: the bytes 01 AB give "01ab".
std::string hexBytes(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0x0F];
    }
    return out;
}

// Reads the whole file as binary; a missing file gives an empty string, which entry then leaves
// out.
std::string fileBytes(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A "Key: value" line at the indent; nothing for an empty value.
void entry(std::ostringstream &out, int indent, const std::string &key, const std::string &value)
{
    // Dropping empty values is what lets every listing print a fixed list of keys without checking
    // which attributes exist.
    if (!value.empty())
        out << std::string(std::size_t(indent), ' ') << key << ": " << value << "\n";
}

std::string hardwareListing(const fs::path &root)
{
    std::ostringstream out;
    out << "Hardware:\n\n    Hardware Overview:\n\n";
    const fs::path dmi = root / "class/dmi/id";
    const std::pair<const char *, const char *> fields[] = {
        {"Manufacturer", "sys_vendor"},     {"Model Name", "product_name"},  {"Model Version", "product_version"},
        {"Board Vendor", "board_vendor"},   {"Board Name", "board_name"},    {"Board Version", "board_version"},
        {"Firmware Vendor", "bios_vendor"}, {"Firmware Version", "bios_version"}, {"Firmware Date", "bios_date"},
    };
    for (const auto &[key, file] : fields)
        entry(out, 6, key, attribute(dmi / file));
    entry(out, 6, "Processors Present", attribute(root / "devices/system/cpu/present"));
    entry(out, 6, "Processors Online", attribute(root / "devices/system/cpu/online"));
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf gives -1 when it cannot answer, so the Memory line is left out rather than printing
    // a wrong size.
    if (pages > 0 && pageSize > 0)
        entry(out, 6, "Memory", std::to_string((static_cast<unsigned long long>(pages) * std::uint64_t(pageSize)) >> 20) + " MiB");
    out << "\n";
    return out.str();
}

std::string softwareListing(const std::string &osRelease)
{
    std::ostringstream out;
    out << "Software:\n\n    System Software Overview:\n\n";
    std::ifstream release(osRelease);
    std::string line;
    while (release && std::getline(release, line))
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            std::string name = line.substr(12);
            // A leading quote is taken to pair with a trailing one, and both ends are dropped:
            // PRETTY_NAME="Example Linux" gives Example Linux. An unquoted value is kept whole.
            if (name.size() >= 2 && (name.front() == '"' || name.front() == '\''))
                name = name.substr(1, name.size() - 2);
            entry(out, 6, "System Version", name);
        }
    struct utsname u {};
    // When uname fails, all four kernel and host lines are left out together.
    if (::uname(&u) == 0) {
        entry(out, 6, "Kernel Version", std::string(u.sysname) + " " + u.release);
        entry(out, 6, "Kernel Build", u.version);
        entry(out, 6, "Architecture", u.machine);
        entry(out, 6, "Computer Name", u.nodename);
    }
    out << "\n";
    return out.str();
}

std::string scsiHostListing(const fs::path &root)
{
    std::vector<std::pair<int, std::string>> hosts;
    // Names that are not "host" plus a decimal number are ignored, and the rest are sorted by that
    // number.
    for (const std::string &name : entryNames(root / "class/scsi_host"))
        if (const auto n = numberAfter(name, "host"))
            hosts.emplace_back(*n, name);
    std::sort(hosts.begin(), hosts.end());
    std::ostringstream out;
    out << "SCSI Host Adapters:\n\n";
    for (const auto &[number, name] : hosts) {
        const fs::path host = root / "class/scsi_host" / name;
        out << "    " << name << ":\n\n";
        // The attribute file names themselves serve as the keys; attributes that an adapter's
        // driver does not provide produce no line.
        for (const char *file : {"proc_name", "model_name", "board_name", "version_product", "version_fw",
                                 "version_bios", "host_sas_address", "state", "active_mode", "can_queue", "unique_id"})
            entry(out, 6, file, attributeText(host / file));
        out << "\n";
    }
    return out.str();
}

std::string tapeListing(const fs::path &root)
{
    std::vector<std::pair<int, std::string>> nodes;
    for (const std::string &name : entryNames(root / "class/scsi_generic"))
        if (const auto n = numberAfter(name, "sg"))
            nodes.emplace_back(*n, name);
    std::sort(nodes.begin(), nodes.end());
    std::ostringstream out;
    out << "Tape Devices:\n\n";
    for (const auto &[number, name] : nodes) {
        std::error_code ec;
        // The "device" link is resolved to its real folder, whose name, such as the SCSI address,
        // heads the block. A node whose link cannot be resolved is skipped.
        const fs::path device = fs::canonical(root / "class/scsi_generic" / name / "device", ec);
        if (ec)
            continue;
        const std::string type = attribute(device / "type");
        // SCSI peripheral device type 1 is a sequential-access device and 8 a medium changer.
        // Every other type, disks included, is left out of this listing.
        if (type != "1" && type != "8")
            continue;
        out << "    /dev/" << name << " (" << device.filename().string() << "):\n\n";
        entry(out, 6, "Kind", type == "1" ? "Sequential Access (tape drive)" : "Medium Changer");
        // When canonical fails for the root, or no relative path results, the full device path is
        // printed instead.
        const fs::path relative = device.lexically_relative(fs::canonical(root, ec));
        entry(out, 6, "sysfs Path", relative.empty() ? device.string() : relative.string());
        for (const char *file : {"vendor", "model", "rev", "type", "state", "sas_address", "timeout", "eh_timeout",
                                 "queue_depth", "device_blocked", "iorequest_cnt", "iodone_cnt", "ioerr_cnt"})
            entry(out, 6, file, attributeText(device / file));
        const std::string page80 = fileBytes(device / "vpd_pg80");
        // Reads the unit serial number VPD page: byte 1 must be the page code 80h, byte 3 gives
        // the length, and the serial starts at byte 4.
        if (page80.size() > 4 && static_cast<unsigned char>(page80[1]) == 0x80) {
            // The stated length is capped at the bytes actually read. A page of 8 bytes that
            // claims 10 yields only the 4 bytes present.
            const std::size_t length = std::min<std::size_t>(page80.size() - 4, static_cast<unsigned char>(page80[3]));
            std::string serial;
            for (char c : page80.substr(4, length))
                serial += (c >= 0x20 && c < 0x7F) ? c : ' ';
            entry(out, 6, "Serial Number (VPD 80h)", trimmed(serial));
        }
        entry(out, 6, "Device Identification (VPD 83h)", hexBytes(fileBytes(device / "vpd_pg83")));
        std::string tapeNodes;
        // Each entry under scsi_tape names a tape node, giving for example "/dev/st0, /dev/nst0"
        // in name order.
        for (const std::string &st : entryNames(device / "scsi_tape"))
            tapeNodes += (tapeNodes.empty() ? "/dev/" : ", /dev/") + st;
        entry(out, 6, "Tape Nodes", tapeNodes);
        out << "\n";
    }
    return out.str();
}

// The length of the UTF-8 sequence at `at` when it is well formed (shortest
// form, no surrogate, at most U+10FFFF) and its character is one XML can hold
// (not U+FFFE or U+FFFF); 0 otherwise. Only called for a lead byte of 80h or above.
std::size_t xmlCharacterLength(const std::string &text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t code = 0;
    // C0 and C1 are excluded because they could only encode a character below 80h, an overlong
    // form. Leads above F4 would exceed U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text is rejected rather than read past the end.
    if (text.size() - at < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits. For C3 A9, 03 shifted left 6 OR 29h gives E9h,
        // which is é, so the length is 2.
        code = (code << 6) | (byte(i) & 0x3F);
    }
    const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    // The smallest value per length rejects overlong forms: E0 80 80 decodes to 0, below 800h, so
    // it gives 0. ED A0 80 decodes to D800h, a surrogate, and is rejected too.
    if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF)
        return 0;
    return length;
}

}  // namespace

std::string formatSystemReportPlist(const std::vector<SystemReportSection> &sections)
{
    const auto escaped = [](const std::string &text) {
        std::string out;
        const auto hexEscape = [&out](unsigned char c) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        };
        // The index advances inside each branch because a valid multi-byte character consumes two
        // to four bytes at once.
        for (std::size_t i = 0; i < text.size();) {
            const char ch = text[i];
            const auto c = static_cast<unsigned char>(ch);
            if (c >= 0x80) {
                // Text from sysfs (DMI strings above all) is not always UTF-8:
                // a byte that starts no well-formed character is written as
                // \xNN like a control character.
                if (const std::size_t length = xmlCharacterLength(text, i)) {
                    out.append(text, i, length);
                    i += length;
                } else {
                    hexEscape(c);
                    ++i;
                }
                continue;
            }
            if (ch == '<')
                out += "&lt;";
            else if (ch == '>')
                out += "&gt;";
            else if (ch == '&')
                out += "&amp;";
            else if ((c < 0x20 && ch != '\n' && ch != '\t') || c == 0x7F)
                hexEscape(c);
            else
                out += ch;
            ++i;
        }
        return out;
    };
    // Sections appear in the array in the order given, each as a dictionary holding only the
    // escaped data type name and listing text.
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<array>\n";
    for (const SystemReportSection &s : sections)
        out += "<dict><key>_dataType</key><string>" + escaped(s.dataType) + "</string><key>_text</key><string>"
               + escaped(s.text) + "</string></dict>\n";
    out += "</array>\n</plist>\n";
    return out;
}

std::vector<SystemReportSection> readSystemReport(const std::string &sysfsRoot, const std::string &osRelease)
{
    const fs::path root(sysfsRoot);
    // The SAS and Thunderbolt sections use the same readers and formatters that produce those
    // listings on their own, so their text matches the standalone output.
    return {
        {"SPHardwareDataType", hardwareListing(root)},
        {"SPSoftwareDataType", softwareListing(osRelease)},
        {"SPSCSIHostDataType", scsiHostListing(root)},
        {"SPTapeDataType", tapeListing(root)},
        {"SPSASDataType", formatSASListing(readSysfsSASDomains(sysfsRoot))},
        {"SPThunderboltDataType", formatThunderboltListing(readSysfsThunderbolt(sysfsRoot))},
    };
}

std::string formatSASListing(const std::vector<SASDomainListing> &domains)
{
    std::ostringstream out;
    out << "SAS:\n\n";
    // Domains are numbered by their position in the vector, not by host number: adapters host2 and
    // host5 show as SAS Domain 0 and SAS Domain 1.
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
            // The target's address is printed even when empty. For a valid address colonBytes adds
            // the colons; other text passes through unchanged.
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
    // Every device is listed under a single bus, Bus 0.
    out << "    Thunderbolt/USB4 Bus 0:\n\n";
    for (const ThunderboltDeviceListing &d : devices) {
        // A device without a device name is headed by its vendor name. The Device Name line is
        // printed even when empty.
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
    // Only adapters that appear in class/sas_host form domains; SCSI hosts of other transports are
    // ignored here.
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
        // The first non-empty attribute in this order names the adapter. If all four are empty,
        // the host number is used.
        for (const char *file : {"board_name", "version_product", "model_name", "proc_name"}) {
            domain.hbaProduct = attribute(scsiHost / file);
            if (!domain.hbaProduct.empty())
                break;
        }
        if (domain.hbaProduct.empty())
            domain.hbaProduct = "SAS host adapter " + std::to_string(number);
        domain.hbaSASAddress = normalisedAddress(attribute(scsiHost / "host_sas_address"));
        // The trailing colon separates host numbers: "phy-1:" matches "phy-1:0" but not
        // "phy-10:0", which belongs to host 10.
        const std::string phyPrefix = "phy-" + std::to_string(number) + ":";
        for (const std::string &phy : phys) {
            // Phys are consulted only when host_sas_address gave no valid address. The first phy,
            // in name order, with a valid address wins.
            if (!domain.hbaSASAddress.empty())
                break;
            if (phy.rfind(phyPrefix, 0) == 0)
                domain.hbaSASAddress = normalisedAddress(attribute(root / "class/sas_phy" / phy / "sas_address"));
        }

        const std::string endPrefix = "end_device-" + std::to_string(number) + ":";
        for (const std::string &end : endDevices) {
            if (end.rfind(endPrefix, 0) != 0)
                continue;
            // The name found in class/sas_end_device is looked up in class/sas_device, which holds
            // the address and target ID.
            const fs::path device = root / "class/sas_device" / end;
            SASTargetListing t;
            t.sasAddress = normalisedAddress(attribute(device / "sas_address"));
            // An end device without a valid 16-digit address is left out entirely.
            if (t.sasAddress.empty())
                continue;
            const std::string target = attribute(device / "scsi_target_id");
            // A missing or non-numeric scsi_target_id falls back to the number of targets
            // collected so far, so the first such target gets 0.
            t.targetID = numberAfter(target, "").value_or(int(domain.targets.size()));
            if (const auto scsi = scsiDeviceBelow(device / "device")) {
                t.vendor = attribute(*scsi / "vendor");
                t.product = attribute(*scsi / "model");
                t.sequentialAccess = attribute(*scsi / "type") == "1";
            }
            domain.targets.push_back(t);
        }
        // Stable, so targets with equal IDs, including fallback IDs that coincide with real ones,
        // keep their name order.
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
        // A device with neither name would give an empty block, so it is skipped.
        if (!d.vendorName.empty() || !d.deviceName.empty())
            devices.push_back(d);
    }
    return devices;
}

}  // namespace korvane::platform

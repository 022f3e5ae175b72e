// Linux SCSI generic backend: the registry is built from sysfs, commands go
// through /dev/sgN, and exclusive access is an O_EXCL open of every path of the
// drive together with a hold on its st node.
//
// Registry entry IDs come from a table kept for the life of the process, keyed
// by the device's canonical sysfs path and its logical-unit designator: the
// kernel gives the lowest free sgN to the next device that appears, so a node
// name says nothing about which device is behind it. Before every open the
// node is checked again against the identity its ID was given for.
#include <fcntl.h>
#include <linux/fs.h>
#include <scsi/sg.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <regex>
#include <tuple>

#include "backend.h"
#include "diagnostics.h"
#include "sg_io.h"

namespace fs = std::filesystem;

namespace korvane::platform {
namespace {

constexpr EntryID kPciBase = 0x5C0000000000ULL;
constexpr EntryID kUnitBase = 0x5C1000000000ULL;
constexpr EntryID kUnitStride = 16;

constexpr int kTypeTape = 1;
constexpr int kTypeChanger = 8;
constexpr std::uint32_t kIdentityTimeoutMs = sg::kMinimumTimeoutMs;
constexpr std::uint8_t kInquiryLength = 96;
constexpr std::uint8_t kVpdLength = 252;
constexpr int kSectorAnswerBelow = 64 * 1024;

std::string readText(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return {};
    std::string s((std::istreambuf_iterator<char>(in)), {});
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\0'))
        s.pop_back();
    return s;
}

Bytes readBytes(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return {};
    return Bytes((std::istreambuf_iterator<char>(in)), {});
}

// "0x5000e11156a4e001" as eight bytes.
Bytes parseSasAddress(std::string text)
{
    if (text.rfind("0x", 0) == 0)
        text = text.substr(2);
    Bytes out;
    if (text.size() != 16)
        return out;
    for (std::size_t i = 0; i < 16; i += 2) {
        char *end = nullptr;
        const std::string pair = text.substr(i, 2);
        long v = std::strtol(pair.c_str(), &end, 16);
        if (!end || *end != '\0')
            return {};
        out.push_back(std::uint8_t(v));
    }
    return out;
}

// Designators of a device identification VPD page, as the registry lists them.
PropertyList parseDeviceIdentification(const Bytes &page)
{
    PropertyList out;
    if (page.size() < 4 || page[1] != 0x83)
        return out;
    const std::size_t end = std::min<std::size_t>(page.size(), 4 + ((page[2] << 8) | page[3]));
    std::size_t off = 4;
    while (off + 4 <= end) {
        const std::size_t len = page[off + 3];
        if (off + 4 + len > end)
            break;
        const int codeSet = page[off] & 0x0F;
        Dictionary d;
        d["Code Set"] = codeSet;
        d["Identifier Type"] = int(page[off + 1] & 0x0F);
        d["Association"] = int((page[off + 1] >> 4) & 0x03);
        const auto *id = page.data() + off + 4;
        if (codeSet == 2 || codeSet == 3)
            d["Identifier"] = std::string(reinterpret_cast<const char *>(id), len);
        else
            d["Identifier"] = Bytes(id, id + len);
        out.emplace_back(std::move(d));
        off += 4 + len;
    }
    return out;
}

std::string hexText(const std::uint8_t *p, std::size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 0x0F];
    }
    return out;
}

// The logical unit's own designator from a device identification page: of
// the designators associated with the logical unit, NAA first, then EUI-64,
// SCSI name string, T10 vendor identification, any other. Empty when none.
std::string unitDesignator(const Bytes &page)
{
    if (page.size() < 4 || page[1] != 0x83)
        return {};
    const std::size_t end = std::min<std::size_t>(page.size(), 4 + ((page[2] << 8) | page[3]));
    auto rank = [](int type) {
        switch (type) {
        case 3: return 0;
        case 2: return 1;
        case 8: return 2;
        case 1: return 3;
        default: return 4;
        }
    };
    std::string best;
    int bestRank = 99;
    for (std::size_t off = 4; off + 4 <= end;) {
        const std::size_t len = page[off + 3];
        if (off + 4 + len > end)
            break;
        const int type = page[off + 1] & 0x0F;
        const int association = (page[off + 1] >> 4) & 0x03;
        if (association == 0 && len > 0 && rank(type) < bestRank) {
            bestRank = rank(type);
            best = "83/" + std::to_string(type) + "/" + hexText(page.data() + off + 4, len);
        }
        off += 4 + len;
    }
    return best;
}

// The unit serial number page's serial, trimmed; empty when absent.
std::string unitSerial(const Bytes &page)
{
    if (page.size() < 4 || page[1] != 0x80)
        return {};
    const std::size_t n = std::min<std::size_t>(page.size() - 4, page[3]);
    std::string s(reinterpret_cast<const char *>(page.data()) + 4, n);
    // Drives pad the serial with blanks or with NUL bytes; a serial of
    // padding alone is no identity.
    static const std::string kPadding(" \t\0", 3);
    const auto first = s.find_first_not_of(kPadding);
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(kPadding) - first + 1);
}

bool isPciAddress(const std::string &name)
{
    // Domains are four hexadecimal digits, or more (VMD domains have five).
    static const std::regex re("^[0-9a-fA-F]{4,8}:[0-9a-fA-F]{2}:[0-9a-fA-F]{2}\\.[0-7]$");
    return std::regex_match(name, re);
}

bool isSgName(const std::string &n)
{
    return n.size() > 2 && n.rfind("sg", 0) == 0 && n.size() < 9
           && std::all_of(n.begin() + 2, n.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One /dev/sgN as sysfs describes it.
struct Node {
    std::string name;  // "sg2"
    int index = 0;
    fs::path device;        // canonical sysfs folder of the SCSI device
    std::string devNumber;  // "21:2", from the class entry
    int type = -1;
    bool hasHctl = false;
    int host = 0, channel = 0, target = 0, lun = 0;
    std::string state;  // empty when sysfs has none
    std::optional<std::string> vendor, model, revision;
    Bytes page83, page80;
    std::string designator;  // the identity: VPD 83h, else VPD 80h; empty for other devices
    bool designatorLive = false;
    Bytes sasAddress;
    fs::path pci;                      // nearest PCI function above, empty when none
    std::vector<std::string> stNodes;  // "nst0": the non-rewinding tape nodes
    std::string problem;               // why it gets no commands

    bool running() const { return state.empty() || state == "running"; }
    bool describedByVpd() const { return type == kTypeTape || type == kTypeChanger; }
    std::string key() const { return device.string() + "|" + designator; }
    auto order() const { return std::make_tuple(!hasHctl, host, channel, target, lun, index); }
};

void takeIdentity(Node &n)
{
    n.designator = unitDesignator(n.page83);
    if (n.designator.empty()) {
        const std::string serial = unitSerial(n.page80);
        if (!serial.empty())
            n.designator = "80/" + serial;
    }
}

// Without a T10 vendor identification designator (no VPD 83h page, or one
// with other designators only) the unit serial number page still names the
// drive: a designator of that type is made from the vendor, the product and
// that serial, as drives write it (8 and 16 characters padded with blanks).
void addSerialDesignator(PropertyList &ids, const Node &n)
{
    for (const PropertyValue &id : ids)
        if (const Dictionary *d = id.dictionary())
            if (const auto it = d->find("Identifier Type");
                it != d->end() && it->second.integer() && *it->second.integer() == 1)
                return;
    const std::string serial = unitSerial(n.page80);
    if (serial.empty())
        return;
    const auto padded = [](std::string text, std::size_t width) {
        const auto last = text.find_last_not_of(' ');
        text.erase(last == std::string::npos ? 0 : last + 1);
        if (text.size() < width)
            text.append(width - text.size(), ' ');
        return text;
    };
    Dictionary d;
    d["Code Set"] = 2;
    d["Identifier Type"] = 1;
    d["Association"] = 0;
    d["Identifier"] = padded(n.vendor.value_or(""), 8) + padded(n.model.value_or(""), 16) + serial;
    ids.emplace_back(std::move(d));
}

// Reads one node's sysfs entries; VPD pages only for tape drives and changers.
std::optional<Node> readNode(const fs::path &sysRoot, const std::string &name)
{
    std::error_code ec;
    const fs::path entry = sysRoot / "class" / "scsi_generic" / name;
    const fs::path dev = fs::canonical(entry / "device", ec);
    if (ec)
        return std::nullopt;
    const std::string typeText = readText(dev / "type");
    if (typeText.empty())
        return std::nullopt;
    Node n;
    n.name = name;
    n.index = std::atoi(name.c_str() + 2);
    n.device = dev;
    n.devNumber = readText(entry / "dev");
    n.type = std::atoi(typeText.c_str());
    n.hasHctl = std::sscanf(dev.filename().c_str(), "%d:%d:%d:%d", &n.host, &n.channel, &n.target, &n.lun) == 4;
    n.state = readText(dev / "state");
    auto text = [&](const char *file) -> std::optional<std::string> {
        if (!fs::exists(dev / file, ec))
            return std::nullopt;
        return readText(dev / file);
    };
    n.vendor = text("vendor");
    n.model = text("model");
    n.revision = text("rev");
    if (n.describedByVpd()) {
        n.page83 = readBytes(dev / "vpd_pg83");
        n.page80 = readBytes(dev / "vpd_pg80");
        takeIdentity(n);
    }
    n.sasAddress = parseSasAddress(readText(dev / "sas_address"));
    for (fs::path p = dev.parent_path(); p.has_relative_path(); p = p.parent_path()) {
        const std::string part = p.filename().string();
        // libsas publishes the end device's address in its sas_device entry.
        if (n.sasAddress.empty() && part.rfind("end_device-", 0) == 0)
            n.sasAddress = parseSasAddress(readText(p / "sas_device" / part / "sas_address"));
        if (isPciAddress(part)) {
            n.pci = p;
            break;
        }
    }
    for (const auto &e : fs::directory_iterator(dev / "scsi_tape", ec)) {
        const std::string st = e.path().filename().string();
        // Only the plain non-rewinding node: closing it never moves the tape.
        if (st.rfind("nst", 0) == 0 && st.size() > 3
            && std::all_of(st.begin() + 3, st.end(), [](char c) { return c >= '0' && c <= '9'; }))
            n.stNodes.push_back(st);
    }
    if (!n.running())
        n.problem = "/dev/" + name + " (" + dev.filename().string() + "): not responding, device state "
                    + n.state;
    return n;
}

// Whether the PCI function at `pci`, or a bridge above it, sits behind a
// removable (Thunderbolt) port. Absent on kernels without the attribute.
std::optional<bool> tunnelled(const fs::path &pci)
{
    std::optional<bool> answer;
    for (fs::path p = pci; p.has_relative_path() && isPciAddress(p.filename().string()); p = p.parent_path()) {
        const std::string removable = readText(p / "removable");
        if (removable == "removable")
            return true;
        if (removable == "fixed")
            answer = false;
    }
    return answer;
}

// Several nodes of one logical unit (a dual-ported drive, two fibre paths).
struct Unit {
    std::vector<Node> paths;  // in H:C:T:L order
    const Node &first() const { return paths.front(); }
    std::string key() const { return first().key(); }
};

std::vector<Unit> groupPaths(std::vector<Node> nodes)
{
    std::sort(nodes.begin(), nodes.end(), [](const Node &a, const Node &b) { return a.order() < b.order(); });
    std::vector<Unit> units;
    for (Node &n : nodes) {
        auto same = std::find_if(units.begin(), units.end(), [&](const Unit &u) {
            return !n.designator.empty() && u.first().designator == n.designator && u.first().type == n.type;
        });
        if (same != units.end())
            same->paths.push_back(std::move(n));
        else
            units.push_back(Unit{{std::move(n)}});
    }
    return units;
}

// A descriptor opened for a short look at the drive, never exclusively.
class ProbeDescriptor {
public:
    ProbeDescriptor(sg::System &system, const std::string &node) : system_(system)
    {
        fd_ = system_.open(node, O_RDWR | O_NONBLOCK);
        if (fd_ >= 0) {
            const int flags = system_.fcntl(fd_, F_GETFL, 0);
            if (flags >= 0)
                system_.fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
        }
    }
    ~ProbeDescriptor()
    {
        if (fd_ >= 0)
            system_.close(fd_);
    }
    int fd() const { return fd_; }
    int error() const { return fd_ < 0 ? -fd_ : 0; }

private:
    sg::System &system_;
    int fd_ = -1;
};

// INQUIRY data, empty when the command did not end GOOD.
Bytes inquire(sg::System &system, int fd, const std::string &node, bool vpd, std::uint8_t page,
              std::uint8_t length)
{
    const std::uint8_t cdb[6] = {0x12, std::uint8_t(vpd ? 1 : 0), vpd ? page : std::uint8_t(0), 0, length, 0};
    Bytes data(length);
    sg::Command c;
    c.cdb = cdb;
    c.cdbLength = sizeof cdb;
    c.buffer = data.data();
    c.length = data.size();
    c.direction = DataDirection::fromTarget;
    c.timeoutMs = kIdentityTimeoutMs;
    const sg::Outcome o = sg::run(system, fd, node, c);
    if (o.result != kIOReturnSuccess || o.status != kTaskStatusGood)
        return {};
    data.resize(std::min<std::size_t>(data.size(), o.transferred));
    return data;
}

struct LiveRead {
    int openError = 0;      // the shared open's errno
    bool answered = false;  // the drive gave its revision
};

// Reads the identity the drive gives now: sysfs keeps the revision from
// before a firmware update, and some hosts publish no VPD pages at all.
LiveRead readLiveIdentity(sg::System &system, const std::string &devRoot, Node &n)
{
    LiveRead r;
    if (!n.describedByVpd() || !n.running())
        return r;
    const std::string node = devRoot + "/" + n.name;
    ProbeDescriptor probe(system, node);
    if (probe.fd() < 0) {
        r.openError = probe.error();
        return r;
    }
    const Bytes standard = inquire(system, probe.fd(), node, false, 0, kInquiryLength);
    if (standard.size() >= 36) {
        std::string revision(reinterpret_cast<const char *>(standard.data()) + 32, 4);
        const bool printable = std::all_of(revision.begin(), revision.end(),
                                           [](char c) { return c >= 0x20 && c < 0x7F; });
        if (printable && revision.find_first_not_of(' ') != std::string::npos) {
            n.revision = revision;
            r.answered = true;
        }
    }
    if (n.page83.empty() && n.page80.empty()) {
        n.page83 = inquire(system, probe.fd(), node, true, 0x83, kVpdLength);
        n.page80 = inquire(system, probe.fd(), node, true, 0x80, kVpdLength);
        takeIdentity(n);
        n.designatorLive = !n.designator.empty();
    }
    if (n.revision)
        while (!n.revision->empty() && (n.revision->back() == ' ' || n.revision->back() == '\0'))
            n.revision->pop_back();
    return r;
}

// The most likely reasons a host shows no tape drive, from what sysfs says.
std::vector<std::string> noDriveCauses(const fs::path &sysRoot)
{
    std::vector<std::string> causes;
    std::error_code ec;
    auto hasEntries = [&](const fs::path &p) {
        return fs::exists(p, ec) && fs::directory_iterator(p, ec) != fs::directory_iterator();
    };
    if (hasEntries(sysRoot / "class/scsi_tape") && !hasEntries(sysRoot / "class/scsi_generic"))
        causes.push_back("No tape drive found: " + (sysRoot / "class/scsi_tape").string()
                         + " has entries but " + (sysRoot / "class/scsi_generic").string()
                         + " has none; the sg module is not loaded (modprobe sg)");
    std::vector<std::string> unauthorised;
    for (const auto &e : fs::directory_iterator(sysRoot / "bus/thunderbolt/devices", ec))
        if (readText(e.path() / "authorized") == "0")
            unauthorised.push_back(e.path().filename().string());
    std::sort(unauthorised.begin(), unauthorised.end());
    for (const std::string &name : unauthorised)
        causes.push_back("No tape drive found: Thunderbolt device " + name + " is not authorised ("
                         + (sysRoot / "bus/thunderbolt/devices" / name / "authorized").string() + " is 0)");
    return causes;
}

class SgTask final : public ScsiTaskBase {
public:
    SgTask(std::shared_ptr<sg::System> system, int fd, std::string node, std::uint64_t limit, int tableSize)
        : system_(std::move(system)), fd_(fd), node_(std::move(node)), limit_(limit), tableSize_(tableSize) {}

    IOReturn setScatterGather(std::uint8_t *buffer, std::uint64_t length, DataDirection direction) override
    {
        if (limit_ > 0 && length > limit_) {
            diagnostic(node_ + ": a transfer of " + std::to_string(length) + " bytes exceeds the driver's limit of "
                       + std::to_string(limit_) + " bytes for this device ("
                       + std::to_string(tableSize_) + " scatter-gather entries); the command is not sent");
            return kIOReturnNoResources;
        }
        return ScsiTaskBase::setScatterGather(buffer, length, direction);
    }

    IOReturn executeSync(SenseBuffer &sense, TaskStatus &status, std::uint64_t &transferCount,
                         std::int32_t *serviceResponse) override
    {
        sg::Command c;
        c.cdb = cdb_;
        c.cdbLength = cdbLength_;
        c.buffer = buffer_;
        c.length = length_;
        c.direction = direction_;
        c.timeoutMs = timeoutMs_;
        const sg::Outcome o = sg::run(*system_, fd_, node_, c);
        sense = o.sense;
        status = o.status;
        transferCount = o.transferred;
        if (serviceResponse)
            *serviceResponse = o.result == kIOReturnSuccess && o.status != kTaskStatusOutcomeUnknown
                                   ? kServiceResponseTaskComplete
                                   : kServiceResponseServiceDeliveryFailure;
        return o.result;
    }

private:
    std::shared_ptr<sg::System> system_;
    int fd_;
    std::string node_;
    std::uint64_t limit_;
    int tableSize_;
};

// One path of a drive as its plug-in was made for it.
struct DrivePath {
    std::string name;  // "sg2"
    std::string node;  // "/dev/sg2"
    std::vector<std::string> stNodes;
};

// Checks, on an open descriptor, that the node still leads to the drive.
using IdentityCheck = std::function<bool(int fd, const DrivePath &path)>;

class SgDevice final : public ScsiTaskDevice {
public:
    SgDevice(std::shared_ptr<sg::System> system, std::vector<DrivePath> paths, IdentityCheck check)
        : system_(std::move(system)), paths_(std::move(paths)), check_(std::move(check)) {}
    ~SgDevice() override { closeAll(); }

    IOReturn obtainExclusiveAccess() override
    {
        if (exclusive_)
            return kIOReturnSuccess;
        closeAll();
        failureText_.clear();
        // Every path of the drive: another program must not reach it by the other port.
        std::vector<const DrivePath *> opened;
        for (const DrivePath &p : paths_) {
            const int fd = openNode(p.node, O_RDWR | O_EXCL | O_NONBLOCK);
            if (fd < 0) {
                if (sg::classifyOpenError(-fd) == sg::OpenProblem::gone && paths_.size() > 1) {
                    diagnostic(p.node + ": path gone (" + sg::errnoText(-fd) + "); using the drive's other paths");
                    continue;
                }
                return fail(-fd, p.node);
            }
            fds_.push_back(fd);
            if (!check_(fd, p)) {
                failureText_ = p.node + " no longer leads to the drive it was found as";
                diagnostic(failureText_);
                closeAll();
                return kIOReturnNoDevice;
            }
            opened.push_back(&p);
        }
        if (opened.empty())
            return fail(ENODEV, paths_.empty() ? std::string("drive") : paths_.front().node);
        // The st driver's hold: tar, mt, a backup job or LTFS through st keep
        // the drive busy there, though sg alone cannot see them.
        for (const DrivePath *p : opened) {
            for (const std::string &st : p->stNodes) {
                const int fd = system_->open(st, O_RDONLY | O_NONBLOCK);
                if (fd >= 0) {
                    holds_.push_back(fd);
                    continue;
                }
                const sg::OpenProblem problem = sg::classifyOpenError(-fd);
                if (problem == sg::OpenProblem::inUse || problem == sg::OpenProblem::noPermission)
                    return fail(-fd, st);
                diagnostic(st + ": not held (" + sg::errnoText(-fd) + ")");
            }
        }
        primary_ = paths_.begin() + (opened.front() - paths_.data());
        readLimits();
        exclusive_ = true;
        return kIOReturnSuccess;
    }

    void releaseExclusiveAccess() override { closeAll(); }

    std::unique_ptr<ScsiTask> createTask() override
    {
        if (fds_.empty()) {
            // Without exclusive access: a shared descriptor, never waiting for
            // a drive another program holds exclusively.
            if (paths_.empty())
                return nullptr;
            const int fd = openNode(paths_.front().node, O_RDWR | O_NONBLOCK);
            if (fd < 0) {
                fail(-fd, paths_.front().node);
                return nullptr;
            }
            fds_.push_back(fd);
            if (!check_(fd, paths_.front())) {
                closeAll();
                return nullptr;
            }
            primary_ = paths_.begin();
            readLimits();
        }
        return std::make_unique<SgTask>(system_, fds_.front(), primary_->node, limit_, tableSize_);
    }

    std::string failureText() const override { return failureText_; }

private:
    // Opens a node and puts it in blocking mode for the commands.
    int openNode(const std::string &node, int flags)
    {
        const int fd = system_->open(node, flags);
        if (fd < 0)
            return fd;
        const int current = system_->fcntl(fd, F_GETFL, 0);
        if (current >= 0)
            system_->fcntl(fd, F_SETFL, current & ~O_NONBLOCK);
        return fd;
    }

    IOReturn fail(int error, const std::string &node)
    {
        switch (sg::classifyOpenError(error)) {
        case sg::OpenProblem::noPermission: failureText_ = sg::noPermissionText(node); break;
        case sg::OpenProblem::inUse: failureText_ = node + " is in use by another program"; break;
        case sg::OpenProblem::gone: failureText_ = node + " is gone (" + sg::errnoText(error) + ")"; break;
        default: failureText_ = node + " cannot be opened (" + sg::errnoText(error) + ")"; break;
        }
        diagnostic(failureText_);
        closeAll();
        return sg::openResult(error);
    }

    // The driver's transfer limit for the device, and buffer space reserved for it.
    void readLimits()
    {
        const int fd = fds_.front();
        int maxBytes = 0;
        limit_ = 0;
        if (system_->ioctl(fd, BLKSECTGET, &maxBytes) >= 0 && maxBytes > 0)
            // Current kernels answer in bytes, old ones in 512-byte sectors;
            // no host adapter limits a transfer to less than 64 KiB.
            limit_ = std::uint64_t(maxBytes) * (maxBytes < kSectorAnswerBelow ? 512 : 1);
        if (system_->ioctl(fd, SG_GET_SG_TABLESIZE, &tableSize_) < 0)
            tableSize_ = 0;
        if (limit_ > 0) {
            int reserve = int(limit_);
            if (system_->ioctl(fd, SG_SET_RESERVED_SIZE, &reserve) < 0)
                diagnostic(primary_->node + ": cannot reserve " + std::to_string(limit_) + " bytes of buffer space");
        }
    }

    void closeAll()
    {
        for (int fd : holds_)
            system_->close(fd);
        for (int fd : fds_)
            system_->close(fd);
        holds_.clear();
        fds_.clear();
        exclusive_ = false;
    }

    std::shared_ptr<sg::System> system_;
    std::vector<DrivePath> paths_;
    IdentityCheck check_;
    std::vector<int> fds_;    // one per opened path, the first carries the commands
    std::vector<int> holds_;  // the st nodes
    std::vector<DrivePath>::const_iterator primary_;
    std::uint64_t limit_ = 0;  // bytes; 0 when the driver did not say
    int tableSize_ = 0;
    bool exclusive_ = false;
    std::string failureText_;
};

class SgPlugIn final : public ScsiPlugIn {
public:
    SgPlugIn(std::shared_ptr<sg::System> system, std::vector<DrivePath> paths, IdentityCheck check)
        : system_(std::move(system)), paths_(std::move(paths)), check_(std::move(check)) {}
    std::int32_t queryInterface(std::unique_ptr<ScsiTaskDevice> &out) override
    {
        out = std::make_unique<SgDevice>(system_, paths_, check_);
        return 0;
    }

private:
    std::shared_ptr<sg::System> system_;
    std::vector<DrivePath> paths_;
    IdentityCheck check_;
};

class SgBackend final : public Backend {
public:
    SgBackend(std::string sysRoot, std::string devRoot, std::shared_ptr<sg::System> system)
        : sysRoot_(std::move(sysRoot)), devRoot_(std::move(devRoot)),
          system_(system ? std::move(system) : sg::realSystem()) {}

    std::string name() const override { return "scsi-generic"; }

    Registry snapshot() override
    {
        std::vector<Node> nodes;
        std::vector<std::string> problems;
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(fs::path(sysRoot_) / "class" / "scsi_generic", ec)) {
            const std::string n = e.path().filename().string();
            if (!isSgName(n))
                continue;
            std::optional<Node> node = readNode(sysRoot_, n);
            if (!node)
                continue;
            const LiveRead live = readLiveIdentity(*system_, devRoot_, *node);
            if (sg::classifyOpenError(live.openError) == sg::OpenProblem::noPermission)
                problems.push_back(sg::noPermissionText(devRoot_ + "/" + n));
            rememberLive(*node, live);
            nodes.push_back(std::move(*node));
        }
        std::vector<Unit> units = groupPaths(std::move(nodes));

        Registry reg;
        std::lock_guard lock(mutex_);
        current_.clear();
        bool anyTape = false;
        for (const Unit &u : units) {
            anyTape = anyTape || u.first().type == kTypeTape;
            const EntryID unitID = idFor(u.key());
            Binding b;
            b.key = u.key();
            b.type = u.first().type;
            b.designatorLive = u.first().designatorLive;
            for (const Node &n : u.paths) {
                b.names.push_back(n.name);
                b.pathKeys.push_back(n.device.string());
                if (n.revision)
                    b.revision = n.revision;
            }
            b.pci = u.first().pci.empty() ? 0 : pciIDFor(u.first().pci);
            current_[unitID] = b;
            if (b.pci && !reg.entry(b.pci))
                reg.add(pciEntry(b.pci, u.first().pci));
            if (!u.first().problem.empty())
                reg.addProblem(u.first().problem);
            addUnit(reg, u, unitID, b);
        }
        for (std::string &p : problems)
            reg.addProblem(std::move(p));
        if (!anyTape)
            for (std::string &cause : noDriveCauses(sysRoot_))
                reg.addProblem(std::move(cause));
        return reg;
    }

    // Reads only the sysfs entries of the one unit the ID stands for.
    std::optional<RegistryEntry> lookup(EntryID id) override
    {
        std::optional<Binding> binding;
        EntryID unitID = 0;
        {
            std::lock_guard lock(mutex_);
            for (const auto &[pciPath, pciID] : pciIDs_)
                if (pciID == id) {
                    for (const auto &[u, b] : current_)
                        if (b.pci == id)
                            return pciEntry(id, pciPath);
                    return std::nullopt;
                }
            unitID = id - (id - kUnitBase) % kUnitStride;
            auto it = current_.find(unitID);
            if (id < kUnitBase || it == current_.end() || id - unitID > 1)
                return std::nullopt;
            binding = it->second;
        }
        const std::optional<Unit> unit = verify(*binding);
        if (!unit)
            return std::nullopt;
        Registry reg;
        addUnit(reg, *unit, unitID, *binding);
        if (const RegistryEntry *e = reg.entry(id))
            return *e;
        return std::nullopt;
    }

    IOReturn createPlugIn(EntryID userClient, std::unique_ptr<ScsiPlugIn> &out) override
    {
        out.reset();
        bool empty;
        {
            std::lock_guard lock(mutex_);
            empty = current_.empty();
        }
        if (empty)
            snapshot();
        std::optional<Binding> binding;
        {
            std::lock_guard lock(mutex_);
            auto it = current_.find(userClient - 1);
            if (userClient < kUnitBase || (userClient - kUnitBase) % kUnitStride != 1 || it == current_.end())
                return kIOReturnNoDevice;
            binding = it->second;
        }
        // Checked again just before the open: the node may have gone, or be
        // another device now.
        const std::optional<Unit> unit = verify(*binding);
        if (!unit) {
            diagnostic(devRoot_ + "/" + binding->names.front() + " no longer leads to the drive it was found as; not opened");
            return kIOReturnNoDevice;
        }
        if (!unit->first().problem.empty()) {
            diagnostic(unit->first().problem + "; no command is sent");
            return kIOReturnNotAttached;
        }
        std::vector<DrivePath> paths;
        for (const Node &n : unit->paths) {
            DrivePath p{n.name, devRoot_ + "/" + n.name, {}};
            for (const std::string &st : n.stNodes)
                p.stNodes.push_back(devRoot_ + "/" + st);
            paths.push_back(std::move(p));
        }
        const std::string sysRoot = sysRoot_;
        const std::shared_ptr<sg::System> system = system_;
        const Binding expected = *binding;
        IdentityCheck check = [sysRoot, system, expected](int fd, const DrivePath &path) {
            // sgN cannot pass to another device while this descriptor is open:
            // what sysfs says now is what the descriptor reaches.
            const std::optional<Node> n = readNode(sysRoot, path.name);
            if (!n || n->type != expected.type)
                return false;
            if (!expected.hasPathKey(n->device.string()))
                return false;
            struct stat st {};
            if (system->fstat(fd, st) == 0 && S_ISCHR(st.st_mode) && !n->devNumber.empty()) {
                unsigned major = 0, minor = 0;
                if (std::sscanf(n->devNumber.c_str(), "%u:%u", &major, &minor) == 2
                    && st.st_rdev != makedev(major, minor))
                    return false;
            }
            if (!n->designatorLive && !n->designator.empty())
                return n->designator == expected.designator();
            if (expected.designatorLive) {
                Node live = *n;
                live.page83 = inquire(*system, fd, path.node, true, 0x83, kVpdLength);
                live.page80 = inquire(*system, fd, path.node, true, 0x80, kVpdLength);
                takeIdentity(live);
                return live.designator == expected.designator();
            }
            return true;
        };
        out = std::make_unique<SgPlugIn>(system_, std::move(paths), std::move(check));
        return kIOReturnSuccess;
    }

private:
    struct Binding {
        std::string key;  // canonical path of the first path, "|", designator
        int type = -1;
        bool designatorLive = false;
        std::vector<std::string> names;  // sg node names of the paths
        std::optional<std::string> revision;  // as the drive last gave it
        EntryID pci = 0;
        std::vector<std::string> pathKeys;  // canonical sysfs paths of the paths

        std::string designator() const { return key.substr(key.find('|') + 1); }
        bool hasPathKey(const std::string &path) const
        {
            return std::find(pathKeys.begin(), pathKeys.end(), path) != pathKeys.end();
        }
    };

    // The unit's nodes as sysfs has them now, when they are still the unit
    // the binding was made for.
    std::optional<Unit> verify(const Binding &b) const
    {
        Unit unit;
        for (const std::string &name : b.names) {
            std::optional<Node> n = readNode(sysRoot_, name);
            if (!n || n->type != b.type || !b.hasPathKey(n->device.string()))
                continue;
            // Identity read live is checked again on the opened descriptor.
            if (n->designator.empty() && b.designatorLive)
                n->designator = b.designator();
            if (n->designator != b.designator())
                continue;
            if (b.revision)
                n->revision = b.revision;
            unit.paths.push_back(std::move(*n));
        }
        if (unit.paths.empty())
            return std::nullopt;
        return unit;
    }

    // What the drive said when it last answered stands while another program
    // holds it: the revision and identity must not fall back and forth.
    void rememberLive(Node &n, const LiveRead &live)
    {
        std::lock_guard lock(mutex_);
        Seen &seen = live_[n.device.string()];
        if (live.answered) {
            seen.revision = n.revision;
            if (n.designatorLive)
                seen.designator = n.designator;
            return;
        }
        if (seen.revision)
            n.revision = seen.revision;
        if (n.designator.empty() && !seen.designator.empty()) {
            n.designator = seen.designator;
            n.designatorLive = true;
        }
    }

    EntryID idFor(const std::string &key)
    {
        auto [it, added] = unitIDs_.try_emplace(key, 0);
        if (added)
            it->second = kUnitBase + kUnitStride * EntryID(unitIDs_.size() - 1);
        return it->second;
    }

    EntryID pciIDFor(const fs::path &pci)
    {
        auto [it, added] = pciIDs_.try_emplace(pci.string(), 0);
        if (added)
            it->second = kPciBase + EntryID(pciIDs_.size());
        return it->second;
    }

    static RegistryEntry pciEntry(EntryID id, const fs::path &path)
    {
        RegistryEntry pci;
        pci.id = id;
        pci.className = "IOPCIDevice";
        pci.superclasses = {"IOService"};
        pci.properties["pcidebug"] = path.filename().string();
        if (const std::optional<bool> t = tunnelled(path))
            pci.properties["IOPCITunnelled"] = *t;
        return pci;
    }

    void addUnit(Registry &reg, const Unit &u, EntryID unitID, const Binding &b) const
    {
        const Node &n = u.first();
        RegistryEntry unit;
        unit.id = unitID;
        unit.className = "IOSCSIHierarchicalLogicalUnit";
        unit.superclasses = {"IOSCSILogicalUnitNub", "IOService"};
        unit.parent = b.pci;
        unit.properties["Peripheral Device Type"] = n.type;
        if (n.vendor)
            unit.properties["Vendor Identification"] = *n.vendor;
        if (n.model)
            unit.properties["Product Identification"] = *n.model;
        if (n.revision)
            unit.properties["Product Revision Level"] = *n.revision;
        Dictionary protocol;
        protocol["SCSI Target Identifier"] = n.target;
        if (!n.sasAddress.empty())
            protocol["SAS Address"] = n.sasAddress;
        unit.properties["Protocol Characteristics"] = protocol;
        PropertyList ids = parseDeviceIdentification(n.page83);
        addSerialDesignator(ids, n);
        if (!ids.empty())
            unit.properties["INQUIRY Device Identification"] = ids;
        if (!n.problem.empty())
            unit.properties[kUnitProblemProperty] = n.problem;
        reg.add(std::move(unit));

        RegistryEntry client;
        client.id = unitID + 1;
        client.className = "SCSITaskUserClient";
        client.superclasses = {"IOUserClient", "IOService"};
        client.parent = unitID;
        client.properties["SCSITaskDeviceCategory"] = "SCSITaskUserClientDevice";
        client.properties["Peripheral Device Type"] = n.type;
        Bytes guid(8);
        for (int i = 0; i < 8; ++i)
            guid[i] = std::uint8_t((client.id >> (56 - 8 * i)) & 0xFF);
        client.properties["SCSITaskUserClient GUID"] = guid;
        client.properties["BSD Name"] = n.name;
        PropertyList paths;
        for (const Node &p : u.paths)
            paths.emplace_back(p.name);
        client.properties["SCSI Generic Paths"] = paths;
        reg.add(std::move(client));
    }

    std::string sysRoot_;
    std::string devRoot_;
    std::shared_ptr<sg::System> system_;
    mutable std::mutex mutex_;
    std::map<std::string, EntryID> unitIDs_;  // every identity seen by this process
    std::map<std::string, EntryID> pciIDs_;
    std::map<EntryID, Binding> current_;      // the units of the latest snapshot
    struct Seen {
        std::optional<std::string> revision;
        std::string designator;  // read live, for devices without VPD pages in sysfs
    };
    std::map<std::string, Seen> live_;  // by canonical sysfs path
};

}  // namespace

std::shared_ptr<Backend> makeScsiGenericBackend(const std::string &sysRoot, const std::string &devRoot,
                                                std::shared_ptr<sg::System> system)
{
    return std::make_shared<SgBackend>(sysRoot, devRoot, std::move(system));
}

}  // namespace korvane::platform

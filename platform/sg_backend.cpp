// Linux SCSI generic backend: the registry is built from sysfs, commands go
// through SG_IO on /dev/sgN, and exclusive access is an O_EXCL open.
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <sstream>

#include "backend.h"
#include "sense_convert.h"

namespace fs = std::filesystem;

namespace korvane::platform {
namespace {

constexpr EntryID kPciBase = 0x5C0000000000ULL;
constexpr EntryID kUnitBase = 0x5C1000000000ULL;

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

bool isPciAddress(const std::string &name)
{
    static const std::regex re("^[0-9a-fA-F]{4}:[0-9a-fA-F]{2}:[0-9a-fA-F]{2}\\.[0-7]$");
    return std::regex_match(name, re);
}

class SgTask final : public ScsiTaskBase {
public:
    explicit SgTask(int fd) : fd_(fd) {}

    IOReturn executeSync(SenseBuffer &sense, TaskStatus &status, std::uint64_t &transferCount,
                         std::int32_t *serviceResponse) override
    {
        sense.fill(0);
        std::uint8_t rawSense[96] = {};
        sg_io_hdr_t io{};
        io.interface_id = 'S';
        io.cmdp = cdb_;
        io.cmd_len = cdbLength_;
        io.sbp = rawSense;
        io.mx_sb_len = sizeof rawSense;
        io.timeout = timeoutMs_;
        io.dxfer_direction = SG_DXFER_NONE;
        if (buffer_ && length_ > 0) {
            io.dxferp = buffer_;
            io.dxfer_len = unsigned(length_);
            io.dxfer_direction = direction_ == DataDirection::toTarget ? SG_DXFER_TO_DEV
                                                                       : SG_DXFER_FROM_DEV;
        }
        if (ioctl(fd_, SG_IO, &io) < 0) {
            if (serviceResponse)
                *serviceResponse = kServiceResponseServiceDeliveryFailure;
            return kIOReturnError;
        }
        if (serviceResponse)
            *serviceResponse = kServiceResponseTaskComplete;
        transferCount = io.dxfer_len >= unsigned(io.resid) ? io.dxfer_len - unsigned(io.resid) : 0;
        if (io.host_status == 0x03 /* DID_TIME_OUT */ || (io.driver_status & 0x0F) == 0x06 /* DRIVER_TIMEOUT */)
            status = kTaskStatusProtocolTimeout;
        else if (io.host_status != 0)
            status = kTaskStatusDeliveryFailure;
        else
            status = io.status & 0xFE;
        if (status == kTaskStatusCheckCondition)
            sense = toFixedSense(rawSense, io.sb_len_wr);
        return kIOReturnSuccess;
    }

private:
    int fd_;
};

class SgDevice final : public ScsiTaskDevice {
public:
    explicit SgDevice(std::string node) : node_(std::move(node)) {}
    ~SgDevice() override { close(); }

    IOReturn obtainExclusiveAccess() override
    {
        if (exclusive_)
            return kIOReturnSuccess;
        close();
        fd_ = ::open(node_.c_str(), O_RDWR | O_EXCL | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            const int err = errno;
            if (err == EBUSY)
                return kIOReturnExclusiveAccess;
            if (err == EACCES || err == EPERM)
                return kIOReturnNotPermitted;
            return kIOReturnNoDevice;
        }
        // Blocking mode for SG_IO; O_EXCL stays in force for the descriptor.
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
        exclusive_ = true;
        return kIOReturnSuccess;
    }

    void releaseExclusiveAccess() override { close(); }

    std::unique_ptr<ScsiTask> createTask() override
    {
        if (fd_ < 0)
            // Never wait for a drive another program holds exclusively.
            fd_ = ::open(node_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0)
            return nullptr;
        return std::make_unique<SgTask>(fd_);
    }

private:
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        exclusive_ = false;
    }

    std::string node_;
    int fd_ = -1;
    bool exclusive_ = false;
};

class SgPlugIn final : public ScsiPlugIn {
public:
    explicit SgPlugIn(std::string node) : node_(std::move(node)) {}
    std::int32_t queryInterface(std::unique_ptr<ScsiTaskDevice> &out) override
    {
        out = std::make_unique<SgDevice>(node_);
        return 0;
    }

private:
    std::string node_;
};

class SgBackend final : public Backend {
public:
    SgBackend(std::string sysRoot, std::string devRoot)
        : sysRoot_(std::move(sysRoot)), devRoot_(std::move(devRoot)) {}

    std::string name() const override { return "scsi-generic"; }

    Registry snapshot() override
    {
        Registry reg;
        std::map<EntryID, std::string> nodes;
        std::error_code ec;
        const fs::path cls = fs::path(sysRoot_) / "class" / "scsi_generic";
        std::vector<std::pair<int, fs::path>> sgs;
        for (const auto &e : fs::directory_iterator(cls, ec)) {
            const std::string n = e.path().filename().string();
            if (n.rfind("sg", 0) == 0 && n.size() > 2
                && std::all_of(n.begin() + 2, n.end(), ::isdigit))
                sgs.emplace_back(std::stoi(n.substr(2)), e.path());
        }
        std::sort(sgs.begin(), sgs.end());
        std::map<std::string, EntryID> pciIDs;
        for (const auto &[index, path] : sgs) {
            const fs::path dev = fs::canonical(path / "device", ec);
            if (ec)
                continue;
            const std::string typeText = readText(dev / "type");
            if (typeText.empty())
                continue;
            const int type = std::atoi(typeText.c_str());

            // The nearest PCI function above the device.
            EntryID pciID = 0;
            for (fs::path p = dev.parent_path(); p.has_relative_path() && p != p.root_path();
                 p = p.parent_path()) {
                const std::string name = p.filename().string();
                if (!isPciAddress(name))
                    continue;
                auto it = pciIDs.find(p.string());
                if (it != pciIDs.end()) {
                    pciID = it->second;
                    break;
                }
                pciID = kPciBase + pciIDs.size() + 1;
                pciIDs[p.string()] = pciID;
                RegistryEntry pci;
                pci.id = pciID;
                pci.className = "IOPCIDevice";
                pci.superclasses = {"IOService"};
                pci.properties["pcidebug"] = name;
                const std::string removable = readText(p / "removable");
                if (!removable.empty())
                    pci.properties["IOPCITunnelled"] = removable == "removable";
                reg.add(std::move(pci));
                break;
            }

            // H:C:T:L of the SCSI device.
            int target = 0;
            {
                const std::string hctl = dev.filename().string();
                int h, c, t, l;
                if (std::sscanf(hctl.c_str(), "%d:%d:%d:%d", &h, &c, &t, &l) == 4)
                    target = t;
            }

            const EntryID unitID = kUnitBase + EntryID(index) * 16;
            RegistryEntry unit;
            unit.id = unitID;
            unit.className = "IOSCSIHierarchicalLogicalUnit";
            unit.superclasses = {"IOSCSILogicalUnitNub", "IOService"};
            unit.parent = pciID;
            unit.properties["Peripheral Device Type"] = type;
            auto putText = [&](const char *file, const char *key) {
                if (fs::exists(dev / file))
                    unit.properties[key] = readText(dev / file);
            };
            putText("vendor", "Vendor Identification");
            putText("model", "Product Identification");
            putText("rev", "Product Revision Level");
            Dictionary protocol;
            protocol["SCSI Target Identifier"] = target;
            const Bytes sas = parseSasAddress(readText(dev / "sas_address"));
            if (!sas.empty())
                protocol["SAS Address"] = sas;
            unit.properties["Protocol Characteristics"] = protocol;
            const PropertyList ids = parseDeviceIdentification(readBytes(dev / "vpd_pg83"));
            if (!ids.empty())
                unit.properties["INQUIRY Device Identification"] = ids;
            reg.add(std::move(unit));

            const std::string node = devRoot_ + "/sg" + std::to_string(index);
            RegistryEntry client;
            client.id = unitID + 1;
            client.className = "SCSITaskUserClient";
            client.superclasses = {"IOUserClient", "IOService"};
            client.parent = unitID;
            client.properties["SCSITaskDeviceCategory"] = "SCSITaskUserClientDevice";
            client.properties["Peripheral Device Type"] = type;
            Bytes guid(8);
            for (int i = 0; i < 8; ++i)
                guid[i] = std::uint8_t((client.id >> (56 - 8 * i)) & 0xFF);
            client.properties["SCSITaskUserClient GUID"] = guid;
            client.properties["BSD Name"] = "sg" + std::to_string(index);
            reg.add(std::move(client));
            nodes[unitID + 1] = node;
        }
        std::lock_guard lock(mutex_);
        nodes_ = std::move(nodes);
        return reg;
    }

    IOReturn createPlugIn(EntryID userClient, std::unique_ptr<ScsiPlugIn> &out) override
    {
        out.reset();
        bool empty;
        {
            std::lock_guard lock(mutex_);
            empty = nodes_.empty();
        }
        if (empty)
            snapshot();
        std::lock_guard lock(mutex_);
        auto it = nodes_.find(userClient);
        if (it == nodes_.end())
            return kIOReturnNoDevice;
        out = std::make_unique<SgPlugIn>(it->second);
        return kIOReturnSuccess;
    }

private:
    std::string sysRoot_;
    std::string devRoot_;
    std::mutex mutex_;
    std::map<EntryID, std::string> nodes_;
};

}  // namespace

std::shared_ptr<Backend> makeScsiGenericBackend(const std::string &sysRoot,
                                                const std::string &devRoot)
{
    return std::make_shared<SgBackend>(sysRoot, devRoot);
}

}  // namespace korvane::platform

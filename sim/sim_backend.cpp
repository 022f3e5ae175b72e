// The simulated chassis as a platform backend: the registry is built from the
// unit state files, and tasks run against the virtual drives.
#include <algorithm>
#include <cstring>
#include <thread>

#include "drive.h"
#include "platform/backend.h"
#include "registry_ids.h"
#include "state.h"

namespace korvane::sim {

using namespace korvane::platform;

namespace {

Dictionary deviceIdentification(const DriveState &d)
{
    PropertyList list;
    Dictionary t10;
    t10["Code Set"] = 2;
    t10["Identifier Type"] = 1;
    t10["Association"] = 0;
    std::string id = d.vendor;
    id.resize(8, ' ');
    std::string product = d.product;
    product.resize(16, ' ');
    t10["Identifier"] = id + product + d.serial;
    list.emplace_back(std::move(t10));
    const Bytes wwn = hexBytes(d.wwn);
    if (wwn.size() == 8) {
        Dictionary naa;
        naa["Code Set"] = 1;
        naa["Identifier Type"] = 3;
        naa["Association"] = 0;
        naa["Identifier"] = platform::Bytes(wwn.begin(), wwn.end());
        list.emplace_back(std::move(naa));
    }
    Dictionary holder;
    holder["list"] = list;
    return holder;
}

void addUnit(Registry &reg, std::size_t index, const DriveState &d)
{
    const EntryID pci = simPciID(index);
    RegistryEntry pciEntry;
    pciEntry.id = pci;
    pciEntry.className = "IOPCIDevice";
    pciEntry.superclasses = {"IOService"};
    pciEntry.properties["IOName"] = "pci-bridge";
    if (d.pciHasTunnelProperty)
        pciEntry.properties["IOPCITunnelled"] = d.pciTunnelled;
    reg.add(std::move(pciEntry));

    // Levels between the PCI device and the unit (controller, port, target).
    static const char *levels[] = {"IOSCSIParallelInterfaceController", "IOSASDevice",
                                   "IOSCSITargetDevice"};
    EntryID parent = pci;
    for (int level = 0; level < std::max(0, d.pciDepth); ++level) {
        RegistryEntry e;
        e.id = simLevelID(index, level);
        e.className = levels[std::min(level, 2)];
        e.superclasses = {"IOService"};
        e.parent = parent;
        parent = e.id;
        reg.add(std::move(e));
    }

    RegistryEntry unit;
    unit.id = simUnitID(index);
    unit.className = "IOSCSIHierarchicalLogicalUnit";
    unit.superclasses = {"IOSCSILogicalUnitNub", "IOService"};
    unit.parent = parent;
    auto &p = unit.properties;
    p["Peripheral Device Type"] = d.peripheralType;
    p["Vendor Identification"] = d.vendor;
    if (!d.omitProductIdentification)
        p["Product Identification"] = d.product;
    p["Product Revision Level"] = d.revision;
    Dictionary protocol;
    protocol["SCSI Target Identifier"] = d.targetID;
    const Bytes sas = hexBytes(d.sasAddress);
    if (sas.size() == 8)
        protocol["SAS Address"] = platform::Bytes(sas.begin(), sas.end());
    protocol["Physical Interconnect"] = "SAS";
    p["Protocol Characteristics"] = protocol;
    p["INQUIRY Device Identification"] = *findProperty(deviceIdentification(d), "list");
    const EntryID unitID = unit.id;
    reg.add(std::move(unit));

    if (!d.faults.noUserClient) {
        RegistryEntry client;
        client.id = simUserClientID(index);
        client.className = "SCSITaskUserClient";
        client.superclasses = {"IOUserClient", "IOService"};
        client.parent = unitID;
        client.properties["SCSITaskDeviceCategory"] = "SCSITaskUserClientDevice";
        client.properties["Peripheral Device Type"] = d.peripheralType;
        platform::Bytes guid(8);
        for (int i = 0; i < 8; ++i)
            guid[i] = std::uint8_t((client.id >> (56 - 8 * i)) & 0xFF);
        client.properties["SCSITaskUserClient GUID"] = guid;
        reg.add(std::move(client));
    }
}

// The plug-in, device and task of one command share the unit's step faults as
// they were when the plug-in was made.
class SimTask final : public ScsiTaskBase {
public:
    SimTask(Chassis chassis, std::string unit, Faults faults)
        : chassis_(std::move(chassis)), unit_(std::move(unit)), faults_(std::move(faults)) {}

    IOReturn setCommandDescriptorBlock(const std::uint8_t *cdb, std::uint8_t length) override
    {
        if (faults_.cdb != 0)
            return faults_.cdb;
        return ScsiTaskBase::setCommandDescriptorBlock(cdb, length);
    }

    IOReturn setScatterGather(std::uint8_t *buffer, std::uint64_t length,
                              DataDirection direction) override
    {
        if (faults_.scatterGather != 0)
            return faults_.scatterGather;
        return ScsiTaskBase::setScatterGather(buffer, length, direction);
    }

    IOReturn executeSync(SenseBuffer &sense, TaskStatus &status, std::uint64_t &transferCount,
                         std::int32_t *serviceResponse) override
    {
        sense.fill(0);
        status = kTaskStatusNoStatus;
        transferCount = 0;
        if (serviceResponse)
            *serviceResponse = kServiceResponseTaskComplete;
        if (cdbLength_ == 0)
            return kIOReturnBadArgument;

        const Bytes dataOut = direction_ == DataDirection::toTarget && buffer_
                                  ? Bytes(buffer_, buffer_ + length_)
                                  : Bytes();
        const std::uint32_t allocation =
            direction_ == DataDirection::fromTarget ? std::uint32_t(length_) : 0;
        CommandOutcome out;
        bool injected = false;
        std::uint64_t injectedTransfer = 0;
        const bool found = chassis_.update(unit_, [&](DriveState &d) {
            Faults &f = d.faults;
            const bool matches = f.status && f.statusCount != 0
                                 && (f.statusOpcode < 0 || f.statusOpcode == cdb_[0]);
            if (matches && f.statusSkip > 0) {
                --f.statusSkip;
            } else if (matches) {
                injected = true;
                out.status = *f.status;
                out.sense = f.statusSense;
                injectedTransfer = f.statusTransfer;
                if (f.statusCount > 0 && --f.statusCount == 0)
                    f.status.reset();
                return true;
            }
            CommandContext ctx{chassis_, d, cdb_, cdbLength_, dataOut, allocation};
            out = runCommand(ctx);
            return true;
        });
        if (chassis_.config().captureCommands)
            chassis_.appendCommandLog(unit_ + " " + hexString(Bytes(cdb_, cdb_ + cdbLength_)));
        if (!found) {
            if (serviceResponse)
                *serviceResponse = kServiceResponseServiceDeliveryFailure;
            status = kTaskStatusDeviceNotResponding;
            return kIOReturnNoDevice;
        }
        if (out.holdMs > 0) {
            // Honour the caller's time-out like a real transport would.
            const std::int64_t limit = timeoutMs_ ? std::int64_t(timeoutMs_) : out.holdMs;
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(out.holdMs, limit)));
            if (out.holdMs > limit) {
                status = kTaskStatusProtocolTimeout;
                return kIOReturnSuccess;
            }
        }
        status = out.status;
        if (status == kCheckCondition && !out.sense.empty())
            std::copy_n(out.sense.begin(), std::min(out.sense.size(), sense.size()), sense.begin());
        if (injected) {
            transferCount = std::min<std::uint64_t>(injectedTransfer, length_);
        } else if (direction_ == DataDirection::fromTarget && buffer_) {
            const std::size_t n = std::min<std::size_t>(out.dataIn.size(), length_);
            std::copy_n(out.dataIn.begin(), n, buffer_);
            transferCount = n;
        } else if (direction_ == DataDirection::toTarget && status == kGood) {
            transferCount = length_;
        }
        return kIOReturnSuccess;
    }

private:
    Chassis chassis_;
    std::string unit_;
    Faults faults_;
};

class SimDevice final : public ScsiTaskDevice {
public:
    SimDevice(Chassis chassis, std::string unit, Faults faults)
        : chassis_(std::move(chassis)), unit_(std::move(unit)), faults_(std::move(faults)) {}

    IOReturn obtainExclusiveAccess() override
    {
        if (faults_.exclusiveAccess != 0)
            return faults_.exclusiveAccess;
        if (lock_ && lock_->held())
            return kIOReturnSuccess;
        lock_ = std::make_unique<FileLock>(chassis_.exclusivePath(unit_), true, false);
        if (!lock_->held()) {
            lock_.reset();
            return kIOReturnExclusiveAccess;
        }
        return kIOReturnSuccess;
    }

    void releaseExclusiveAccess() override { lock_.reset(); }

    std::unique_ptr<ScsiTask> createTask() override
    {
        if (faults_.taskCreation)
            return nullptr;
        return std::make_unique<SimTask>(chassis_, unit_, faults_);
    }

private:
    Chassis chassis_;
    std::string unit_;
    Faults faults_;
    std::unique_ptr<FileLock> lock_;
};

class SimPlugIn final : public ScsiPlugIn {
public:
    SimPlugIn(Chassis chassis, std::string unit, Faults faults)
        : chassis_(std::move(chassis)), unit_(std::move(unit)), faults_(std::move(faults)) {}

    std::int32_t queryInterface(std::unique_ptr<ScsiTaskDevice> &out) override
    {
        out.reset();
        if (faults_.interfaceQuery != 0)
            return faults_.interfaceQuery;
        out = std::make_unique<SimDevice>(chassis_, unit_, faults_);
        return 0;
    }

private:
    Chassis chassis_;
    std::string unit_;
    Faults faults_;
};

class SimBackend final : public Backend {
public:
    explicit SimBackend(std::string folder) : chassis_(std::move(folder)) {}

    std::string name() const override { return "simulated chassis at " + chassis_.folder(); }

    Registry snapshot() override
    {
        Registry reg;
        const auto names = chassis_.unitNames();
        for (std::size_t i = 0; i < names.size(); ++i)
            if (auto s = chassis_.load(names[i]))
                addUnit(reg, i, *s);
        return reg;
    }

    std::optional<RegistryEntry> lookup(EntryID id) override
    {
        const auto index = simUnitIndex(id);
        if (!index)
            return std::nullopt;
        const auto names = chassis_.unitNames();
        if (*index >= names.size())
            return std::nullopt;
        auto s = chassis_.load(names[*index]);
        if (!s)
            return std::nullopt;
        Registry reg;
        addUnit(reg, *index, *s);
        if (const RegistryEntry *e = reg.entry(id))
            return *e;
        return std::nullopt;
    }

    IOReturn createPlugIn(EntryID userClient, std::unique_ptr<ScsiPlugIn> &out) override
    {
        out.reset();
        const auto index = simUnitIndex(userClient);
        if (!index || userClient != simUserClientID(*index))
            return kIOReturnNoDevice;
        const auto names = chassis_.unitNames();
        if (*index >= names.size())
            return kIOReturnNoDevice;
        auto s = chassis_.load(names[*index]);
        if (!s || s->faults.noUserClient)
            return kIOReturnNoDevice;
        if (s->faults.plugIn != 0)
            return s->faults.plugIn;
        if (s->faults.plugInMissing)
            return kIOReturnSuccess;
        out = std::make_unique<SimPlugIn>(chassis_, names[*index], s->faults);
        return kIOReturnSuccess;
    }

private:
    Chassis chassis_;
};

}  // namespace
}  // namespace korvane::sim

namespace korvane::platform {
std::shared_ptr<Backend> makeSimulatedBackend(const std::string &folder)
{
    return std::make_shared<korvane::sim::SimBackend>(folder);
}
}  // namespace korvane::platform

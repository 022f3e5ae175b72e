// The simulated chassis as a platform backend: the registry is built from the
// unit state files, and tasks run against the virtual drives.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "drive.h"
#include "platform/backend.h"
#include "registry_ids.h"
#include "state.h"

namespace korvane::sim {

using namespace korvane::platform;
namespace fs = std::filesystem;

namespace {

// Builds a holder whose "list" holds the same first two designators vpdPage puts on page 83h,
// without the SAS target port one: a T10 vendor entry (code set 2, type 1) and, only when the WWN
// decodes to exactly 8 bytes, an NAA entry (code set 1, type 3) with those bytes. The list sits
// under a key so addUnit can take it back out with findProperty.
Dictionary deviceIdentification(const DriveState &d)
{
    PropertyList list;
    Dictionary t10;
    t10["Code Set"] = 2;
    t10["Identifier Type"] = 1;
    t10["Association"] = 0;
    std::string id = d.vendor;
    // resize both pads with spaces and cuts longer text, so the product always starts at character
    // 8 and the serial at character 24 of the identifier.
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

// The GUID is the user client's 64-bit ID written high byte first: an ID of 0x0102030405060708
// gives the bytes 01 02 03 04 05 06 07 08.
void addUserClient(Registry &reg, std::uint64_t index, EntryID unitID, int peripheralType)
{
    RegistryEntry client;
    client.id = simUserClientID(index);
    client.className = "SCSITaskUserClient";
    client.superclasses = {"IOUserClient", "IOService"};
    client.parent = unitID;
    client.properties["SCSITaskDeviceCategory"] = "SCSITaskUserClientDevice";
    client.properties["Peripheral Device Type"] = peripheralType;
    platform::Bytes guid(8);
    for (int i = 0; i < 8; ++i)
        guid[i] = std::uint8_t((client.id >> (56 - 8 * i)) & 0xFF);
    client.properties["SCSITaskUserClient GUID"] = guid;
    reg.add(std::move(client));
}

// Adds one chain for a readable unit: the PCI device, pciDepth intermediate levels, the logical
// unit, then its user client unless faults.noUserClient is set. Each entry's parent is the one
// added before it, so with a depth of 0 or less the unit hangs directly under the PCI device.
void addUnit(Registry &reg, std::uint64_t index, const DriveState &d)
{
    const EntryID pci = simPciID(index);
    RegistryEntry pciEntry;
    pciEntry.id = pci;
    pciEntry.className = "IOPCIDevice";
    pciEntry.superclasses = {"IOService"};
    pciEntry.properties["IOName"] = "pci-bridge";
    // Without pciHasTunnelProperty the property is absent, not false.
    if (d.pciHasTunnelProperty)
        pciEntry.properties["IOPCITunnelled"] = d.pciTunnelled;
    reg.add(std::move(pciEntry));

    // Levels between the PCI device and the unit (controller, port, target).
    static const char *levels[] = {"IOSCSIParallelInterfaceController", "IOSASDevice",
                                   "IOSCSITargetDevice"};
    EntryID parent = pci;
    // Negative depths count as 0; levels past the third reuse the last class, so a depth of 5
    // gives controller, SAS device, target, target, target.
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
    // Matches standardInquiry, which blanks the product field under the same flag.
    if (!d.omitProductIdentification)
        p["Product Identification"] = d.product;
    p["Product Revision Level"] = d.revision;
    Dictionary protocol;
    protocol["SCSI Target Identifier"] = d.targetID;
    const Bytes sas = hexBytes(d.sasAddress);
    // The same 8-byte test vpdPage applies before it adds the SAS target port designator.
    if (sas.size() == 8)
        protocol["SAS Address"] = platform::Bytes(sas.begin(), sas.end());
    protocol["Physical Interconnect"] = "SAS";
    p["Protocol Characteristics"] = protocol;
    // deviceIdentification always sets "list", so the dereference finds it.
    p["INQUIRY Device Identification"] = *findProperty(deviceIdentification(d), "list");
    // The ID is taken before the move, since the user client needs it as its parent.
    const EntryID unitID = unit.id;
    reg.add(std::move(unit));

    if (!d.faults.noUserClient)
        addUserClient(reg, index, unitID, d.peripheralType);
}

// A unit whose state cannot be read: it keeps its place (and so the numbers
// of the units after it) and says why it cannot be used.
void addUnreadableUnit(Registry &reg, std::uint64_t index, const std::string &problem)
{
    // With no readable state the peripheral type is set to 1 for both the unit and its user
    // client, and the user client is always added, whatever faults the unreadable state might
    // hold.
    RegistryEntry unit;
    unit.id = simUnitID(index);
    unit.className = "IOSCSIHierarchicalLogicalUnit";
    unit.superclasses = {"IOSCSILogicalUnitNub", "IOService"};
    unit.properties["Peripheral Device Type"] = 1;
    unit.properties[kUnitProblemProperty] = problem;
    const EntryID unitID = unit.id;
    reg.add(std::move(unit));
    addUserClient(reg, index, unitID, 1);
}

// The plug-in, device and task of one command share the unit's step faults as
// they were when the plug-in was made.
class SimTask final : public ScsiTaskBase {
public:
    // Each override below returns its fault's nonzero code in place of the base behaviour; a zero
    // code means no fault at that step.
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

    // Clears every output first so any early return leaves no stale sense, status or count, then
    // runs the command against the unit's state under chassis_.update and maps the outcome onto
    // transport status, sense and transfer count.
    IOReturn executeSync(SenseBuffer &sense, TaskStatus &status, std::uint64_t &transferCount,
                         std::int32_t *serviceResponse) override
    {
        sense.fill(0);
        status = kTaskStatusNoStatus;
        transferCount = 0;
        if (serviceResponse)
            *serviceResponse = kServiceResponseTaskComplete;
        // A zero CDB length means no CDB was accepted by setCommandDescriptorBlock.
        if (cdbLength_ == 0)
            return kIOReturnBadArgument;

        const Bytes dataOut = direction_ == DataDirection::toTarget && buffer_
                                  ? Bytes(buffer_, buffer_ + length_)
                                  : Bytes();
        // Only data-in commands get an allocation; read6 cuts its dataIn to this value.
        const std::uint32_t allocation =
            direction_ == DataDirection::fromTarget ? std::uint32_t(length_) : 0;
        CommandOutcome out;
        bool injected = false;
        std::uint64_t injectedTransfer = 0;
        // The callback returns true on both paths, so a false result comes from update itself and
        // is treated like a drive that is off the bus.
        const bool found = chassis_.update(unit_, [&](DriveState &d) {
            // An injected status replaces the command entirely: runCommand does not run and the
            // drive state is not touched by it.
            if ((injected = takeInjectedStatus(d, cdb_[0], out, injectedTransfer)))
                return true;
            CommandContext ctx{chassis_, d, cdb_, cdbLength_, dataOut, allocation};
            out = runCommand(ctx);
            return true;
        });
        // The log line and unplugWhenAsked run even when the unit was not found or went off the
        // bus.
        const Bytes cdb(cdb_, cdb_ + cdbLength_);
        if (chassis_.config().captureCommands)
            chassis_.appendCommandLog(unit_ + " " + hexString(cdb));
        chassis_.unplugWhenAsked(unit_, cdb);
        if (!found || out.offBus) {
            if (serviceResponse)
                *serviceResponse = kServiceResponseServiceDeliveryFailure;
            status = kTaskStatusDeviceNotResponding;
            return kIOReturnNoDevice;
        }
        // Both holds add up: rewind's 20,000 ms hold alone gives 20,000,000 µs.
        const std::int64_t holdUs = out.holdMs * 1000 + out.holdUs;
        if (holdUs > 0) {
            // Honour the caller's time-out like a real transport would.
            const std::int64_t limit = timeoutMs_ ? std::int64_t(timeoutMs_) * 1000 : holdUs;
            std::this_thread::sleep_for(std::chrono::microseconds(std::min(holdUs, limit)));
            if (holdUs > limit) {
                status = kTaskStatusProtocolTimeout;
                return kIOReturnSuccess;
            }
        }
        status = out.status;
        // Sense reaches the caller only with CHECK CONDITION, cut to the caller's buffer size.
        if (status == kCheckCondition && !out.sense.empty())
            std::copy_n(out.sense.begin(), std::min(out.sense.size(), sense.size()), sense.begin());
        // An injected status reports its own transfer count, capped at the buffer length.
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

    // A second call while the lock is held succeeds without taking a new one; a lock object that
    // does not hold after construction is dropped so a later call tries again.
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

    // Drops the lock object; releasing when none is held does nothing more.
    void releaseExclusiveAccess() override { lock_.reset(); }

    // A set taskCreation fault yields a null task instead of an error code.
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
        // out is cleared first so a fault code always leaves the caller with no device.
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

// slots_ maps registry slots to unit names from the latest listing, and entries_ caches each
// slot's registry entries with the state they were built from; mutex_ guards both, while registry
// building itself runs outside the lock.
class SimBackend final : public Backend {
public:
    explicit SimBackend(std::string folder) : chassis_(std::move(folder)) {}

    std::string name() const override { return "simulated chassis at " + chassis_.folder(); }

    Registry snapshot() override
    {
        Registry reg;
        if (const std::string why = chassisProblem(); !why.empty()) {
            reg.addProblem(why);
            return reg;
        }
        std::map<std::uint64_t, std::string> slots;
        for (const auto &name : chassis_.unitNames()) {
            const std::uint64_t slot = simSlot(name);
            // When two names map to one slot, the one listed first keeps it and the later one is
            // only reported.
            if (const auto [at, fresh] = slots.emplace(slot, name); !fresh) {
                reg.addProblem(name + ": takes the registry place of " + at->second + "; rename one of them");
                continue;
            }
            addNamedUnit(reg, slot, name);
        }
        std::lock_guard lock(mutex_);
        // The map is replaced whole, so unitName resolves slots against this listing until the
        // next miss.
        slots_ = std::move(slots);
        return reg;
    }

    std::optional<RegistryEntry> lookup(EntryID id) override
    {
        const auto slot = simSlotOf(id);
        const auto name = slot ? unitName(*slot) : std::nullopt;
        if (!name)
            return std::nullopt;
        std::string problem;
        const SharedState s = chassis_.loadShared(*name, &problem);
        // A unit with no state file or one logged out of iSCSI has no entries at all.
        if ((!s && problem == "no state file") || (s && s->iscsiLoggedOut))
            return std::nullopt;
        std::lock_guard lock(mutex_);
        UnitEntries &cached = entries_[*slot];
        // Entries are rebuilt when the loaded state differs from the cached one, and always when
        // the state is unreadable, so the problem text stays current.
        if (!s || cached.state != s) {
            cached.state = s;
            cached.registry = Registry();
            if (s)
                addUnit(cached.registry, *slot, *s);
            else
                addUnreadableUnit(cached.registry, *slot, *name + ": " + problem);
        }
        if (const RegistryEntry *e = cached.registry.entry(id))
            return *e;
        return std::nullopt;
    }

    IOReturn createPlugIn(EntryID userClient, std::unique_ptr<ScsiPlugIn> &out) override
    {
        out.reset();
        const auto slot = simSlotOf(userClient);
        // Only the user client's own ID is accepted; the unit or PCI entries of the same slot give
        // kIOReturnNoDevice.
        if (!slot || userClient != simUserClientID(*slot))
            return kIOReturnNoDevice;
        const auto name = unitName(*slot);
        if (!name)
            return kIOReturnNoDevice;
        return makePlugIn(*name, chassis_.loadShared(*name), out);
    }

    // A user client's service reads its unit once for both steps; any other
    // entry goes the general way.
    std::unique_ptr<Service> service(EntryID id) override
    {
        const auto slot = simSlotOf(id);
        if (!slot || id != simUserClientID(*slot))
            return Backend::service(id);
        const auto name = unitName(*slot);
        if (!name)
            return nullptr;
        std::string problem;
        SharedState s = chassis_.loadShared(*name, &problem);
        // As in the registry: no state file, no entry; an unreadable one keeps
        // its user client; a readable one has it unless a fault removed it.
        if (!s && problem == "no state file")
            return nullptr;
        if (s && s->faults.noUserClient)
            return nullptr;
        return std::make_unique<UnitService>(*this, *name, std::move(s));
    }

    // Numbered from the chassis listing; only the addressed unit's state is
    // read. The whole registry is read only to say why there is no such drive.
    NumberedDrive numberedDrive(int n) override
    {
        NumberedDrive out;
        if (!chassisProblem().empty() || n < 0) {
            // No drive is picked, so the snapshot's problem list explains why.
            out.problems = snapshot().problems();
            return out;
        }
        std::map<std::uint64_t, std::string> slots;
        std::optional<std::pair<std::uint64_t, std::string>> found;
        int number = 0;
        for (const Chassis::ListedUnit &unit : chassis_.listing()) {
            const std::uint64_t slot = simSlot(unit.name);
            // A unit that takes another's registry place is not in the registry.
            if (!slots.emplace(slot, unit.name).second || !unit.userClient)
                continue;
            if (number++ == n)
                found.emplace(slot, unit.name);
        }
        {
            std::lock_guard lock(mutex_);
            slots_ = std::move(slots);
        }
        if (!found) {
            out.problems = snapshot().problems();
            return out;
        }
        out.userClient = simUserClientID(found->first);
        std::string problem;
        // A missing state file is not reported here; only another load problem sets unitProblem,
        // and the drive is returned either way.
        if (!chassis_.loadShared(found->second, &problem) && problem != "no state file")
            out.unitProblem = found->second + ": " + problem;
        return out;
    }

private:
    class UnitService final : public Service {
    public:
        UnitService(SimBackend &backend, std::string name, SharedState state)
            : backend_(backend), name_(std::move(name)), state_(std::move(state)) {}
        IOReturn createPlugIn(std::unique_ptr<ScsiPlugIn> &out) override
        {
            out.reset();
            return backend_.makePlugIn(name_, state_, out);
        }

    private:
        SimBackend &backend_;
        std::string name_;
        SharedState state_;
    };

    // The checks run in order: no state or no user client gives kIOReturnNoDevice, a plugIn fault
    // returns its code, and plugInMissing reports success with out left empty.
    IOReturn makePlugIn(const std::string &name, const SharedState &s, std::unique_ptr<ScsiPlugIn> &out) const
    {
        if (!s || s->faults.noUserClient)
            return kIOReturnNoDevice;
        if (s->faults.plugIn != 0)
            return s->faults.plugIn;
        if (s->faults.plugInMissing)
            return kIOReturnSuccess;
        out = std::make_unique<SimPlugIn>(chassis_, name, s->faults);
        return kIOReturnSuccess;
    }

    struct UnitEntries {
        SharedState state;
        Registry registry;
    };

    // Why the chassis cannot be used at all, or "".
    std::string chassisProblem() const
    {
        // Returns the first problem found: not a folder, then neither chassis.json nor a units
        // folder, then the chassis's own config problem.
        const std::string &dir = chassis_.folder();
        std::error_code ec;
        if (!fs::is_directory(dir, ec))
            return "KORVANE_SIM_DIR names " + dir + ", which is not a folder: no simulated chassis to use";
        if (!fs::exists(fs::path(dir) / "chassis.json", ec) && !fs::is_directory(fs::path(dir) / "units", ec))
            return "KORVANE_SIM_DIR names " + dir + ", which holds no simulated chassis (create one with korvane-sim init "
                   + dir + ")";
        if (const std::string why = chassis_.configProblem(); !why.empty())
            return "the simulated chassis at " + dir + " (KORVANE_SIM_DIR) cannot be used: " + why;
        return "";
    }

    void addNamedUnit(Registry &reg, std::uint64_t slot, const std::string &name) const
    {
        std::string problem;
        // A logged-out unit is skipped without a problem; an unreadable one is always reported,
        // and stays in the registry only when presumedTape says so.
        if (const SharedState s = chassis_.loadShared(name, &problem)) {
            if (!s->iscsiLoggedOut)
                addUnit(reg, slot, *s);
            return;
        }
        const std::string text = name + ": " + problem;
        reg.addProblem(text);
        if (chassis_.presumedTape(name))
            addUnreadableUnit(reg, slot, text);
    }

    // The unit that owns a slot: known from the last snapshot, else the
    // folder is listed once more (a unit added since).
    std::optional<std::string> unitName(std::uint64_t slot)
    {
        {
            std::lock_guard lock(mutex_);
            if (auto it = slots_.find(slot); it != slots_.end())
                return it->second;
        }
        // The listing runs without the lock, so concurrent misses may each rebuild the map and the
        // last one stored wins; emplace keeps the first name listed for a shared slot, as snapshot
        // does.
        std::map<std::uint64_t, std::string> slots;
        for (const auto &name : chassis_.unitNames())
            slots.emplace(simSlot(name), name);
        std::lock_guard lock(mutex_);
        slots_ = std::move(slots);
        if (auto it = slots_.find(slot); it != slots_.end())
            return it->second;
        return std::nullopt;
    }

    Chassis chassis_;
    std::mutex mutex_;
    std::map<std::uint64_t, std::string> slots_;
    std::map<std::uint64_t, UnitEntries> entries_;
};

}  // namespace
}  // namespace korvane::sim

namespace korvane::platform {
// Each backend holds its own chassis handle and caches; callers share it through the returned
// pointer.
std::shared_ptr<Backend> makeSimulatedBackend(const std::string &folder)
{
    return std::make_shared<korvane::sim::SimBackend>(folder);
}
}  // namespace korvane::platform

/*
 * Sends one raw command to a simulated unit through the backend. The steps run in order: create
 * the plug-in, query its task device, take exclusive access, build one task and run it
 * synchronously, then release access. A failing step returns at once with its code in rc.
 */
#include "sim_command.h"

#include <cstdlib>

#include "sim/registry_ids.h"
#include "sim/state.h"

namespace korvane::test {

using namespace platform;

namespace {
std::uint64_t slotOf(std::size_t index)
{
    const char *dir = std::getenv("KORVANE_SIM_DIR");
    const auto names = sim::Chassis(dir ? dir : "").unitNames();
    // A unit is found by the index-th name in unitNames(). Past the end, slots count down from
    // kSimSlotCount - 1; for example, index 2 with two units gives kSimSlotCount - 3.
    return index < names.size() ? sim::simSlot(names[index]) : sim::kSimSlotCount - 1 - index;
}
}  // namespace

EntryID userClientOf(std::size_t index) { return sim::simUserClientID(slotOf(index)); }
EntryID unitOf(std::size_t index) { return sim::simUnitID(slotOf(index)); }

RawOutcome sendCommand(EntryID userClient, const std::vector<std::uint8_t> &cdb,
                       std::uint32_t allocation, const std::vector<std::uint8_t> &dataOut,
                       std::uint32_t timeoutMs)
{
    RawOutcome o;
    std::unique_ptr<ScsiPlugIn> plugIn;
    if ((o.rc = backend().createPlugIn(userClient, plugIn)) != 0 || !plugIn)
        return o;
    std::unique_ptr<ScsiTaskDevice> device;
    if ((o.rc = plugIn->queryInterface(device)) != 0)
        return o;
    if ((o.rc = device->obtainExclusiveAccess()) != 0)
        return o;
    auto task = device->createTask();
    if (!task) {
        o.rc = kIOReturnNoResources;
        return o;
    }
    task->setCommandDescriptorBlock(cdb.data(), std::uint8_t(cdb.size()));
    // With no data out, the buffer holds allocation zero bytes to read from the target; otherwise
    // it is dataOut, sent to it. An empty buffer sets no scatter-gather.
    std::vector<std::uint8_t> buffer = dataOut.empty() ? std::vector<std::uint8_t>(allocation) : dataOut;
    if (!buffer.empty())
        task->setScatterGather(buffer.data(), buffer.size(),
                               dataOut.empty() ? DataDirection::fromTarget : DataDirection::toTarget);
    task->setTimeoutMs(timeoutMs);
    std::uint64_t count = 0;
    o.rc = task->executeSync(o.sense, o.status, count);
    // Only incoming data is kept, cut to the count the task reports.
    if (dataOut.empty())
        o.data.assign(buffer.begin(), buffer.begin() + long(count));
    device->releaseExclusiveAccess();
    return o;
}

}  // namespace korvane::test

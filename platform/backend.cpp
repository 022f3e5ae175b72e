#include "backend.h"

#include <mutex>

#include "paths.h"

namespace korvane::platform {

// Made by the simulated chassis library.
std::shared_ptr<Backend> makeSimulatedBackend(const std::string &folder);

namespace {
std::mutex g_mutex;
std::shared_ptr<Backend> g_backend;
std::shared_ptr<Backend> g_override;
}  // namespace

std::optional<RegistryEntry> Backend::lookup(EntryID id)
{
    Registry reg = snapshot();
    if (const RegistryEntry *e = reg.entry(id))
        return *e;
    return std::nullopt;
}

namespace {
class LookedUpService final : public Service {
public:
    LookedUpService(Backend &backend, EntryID id) : backend_(backend), id_(id) {}
    IOReturn createPlugIn(std::unique_ptr<ScsiPlugIn> &out) override { return backend_.createPlugIn(id_, out); }

private:
    Backend &backend_;
    EntryID id_;
};
}  // namespace

std::unique_ptr<Service> Backend::service(EntryID id)
{
    if (!lookup(id))
        return nullptr;
    return std::make_unique<LookedUpService>(*this, id);
}

std::vector<EntryID> tapeDriveClients(const Registry &registry)
{
    const Dictionary match = {{"SCSITaskDeviceCategory", "SCSITaskUserClientDevice"},
                              {"Peripheral Device Type", 1}};
    return registry.matchingProperties(match);
}

NumberedDrive Backend::numberedDrive(int n)
{
    const Registry reg = snapshot();
    const std::vector<EntryID> drives = tapeDriveClients(reg);
    NumberedDrive out;
    if (n < 0 || std::size_t(n) >= drives.size()) {
        out.problems = reg.problems();
        return out;
    }
    out.userClient = drives[std::size_t(n)];
    const RegistryEntry *unit = reg.entry(reg.parent(*out.userClient));
    const PropertyValue *problem = unit ? findProperty(unit->properties, kUnitProblemProperty) : nullptr;
    if (problem && problem->text())
        out.unitProblem = *problem->text();
    return out;
}

Backend &backend()
{
    std::lock_guard lock(g_mutex);
    if (g_override)
        return *g_override;
    if (!g_backend) {
        const std::string simDir = envOr("KORVANE_SIM_DIR", "");
        g_backend = simDir.empty() ? makeScsiGenericBackend() : makeSimulatedBackend(simDir);
    }
    return *g_backend;
}

void setBackendForTesting(std::shared_ptr<Backend> b)
{
    std::lock_guard lock(g_mutex);
    g_override = std::move(b);
}

}  // namespace korvane::platform

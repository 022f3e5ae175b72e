// The system's way to the drives: a registry snapshot and SCSI task plug-ins.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "registry.h"
#include "scsi_task.h"

namespace korvane::platform {

namespace sg {
class System;
}

// A registry entry held between finding it and making its SCSI task plug-in
// (what an io_service_t is to IOCreatePlugInInterfaceForService).
class Service {
public:
    virtual ~Service() = default;
    // The IOCreatePlugInInterfaceForService step for this entry; on failure
    // `out` stays null, and a return of 0 with a null plug-in is possible.
    virtual IOReturn createPlugIn(std::unique_ptr<ScsiPlugIn> &out) = 0;
};

// The n-th tape drive as korvane-ltocheck numbers them: the user clients of
// SCSI peripheral device type 1, in registry order.
struct NumberedDrive {
    std::optional<EntryID> userClient;  // nothing: no drive has that number
    std::string unitProblem;            // why its unit cannot be used, or ""
    // Without such a drive: what keeps the registry from showing a chassis or
    // a unit at all.
    std::vector<std::string> problems;
};

// The user clients of SCSI peripheral device type 1, in registry order.
std::vector<EntryID> tapeDriveClients(const Registry &registry);

class Backend {
public:
    virtual ~Backend() = default;
    virtual std::string name() const = 0;
    // A fresh snapshot of the registry.
    virtual Registry snapshot() = 0;
    // One entry, or nothing when no entry has that ID. Backends that can answer
    // without a whole snapshot override it.
    virtual std::optional<RegistryEntry> lookup(EntryID id);
    // The IOCreatePlugInInterfaceForService step for a user-client entry.
    // On failure `out` stays null; a return of 0 with a null plug-in is possible.
    virtual IOReturn createPlugIn(EntryID userClient, std::unique_ptr<ScsiPlugIn> &out) = 0;
    // The service of one entry, or null when no entry has that ID: lookup()
    // and createPlugIn() in one, for the path that runs every command.
    // Backends that can answer both from one reading of the unit override it.
    virtual std::unique_ptr<Service> service(EntryID id);
    // The n-th tape drive. By default from a fresh snapshot; backends that can
    // number the drives without reading every unit override it.
    virtual NumberedDrive numberedDrive(int n);
};

// The process-wide backend: the simulated chassis when KORVANE_SIM_DIR is set,
// else the Linux SCSI generic backend. Made on first use.
Backend &backend();

// Tests replace the backend for their process; pass null to go back.
void setBackendForTesting(std::shared_ptr<Backend> b);

// The SCSI generic backend reading the given sysfs and /dev roots; tests pass
// their own system calls.
std::shared_ptr<Backend> makeScsiGenericBackend(const std::string &sysRoot = "/sys",
                                                const std::string &devRoot = "/dev",
                                                std::shared_ptr<sg::System> system = nullptr);

}  // namespace korvane::platform

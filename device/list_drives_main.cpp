// korvane-list-drives: prints the tape drives discovery finds and their tape state.
#include <QCoreApplication>
#include <cstdio>

#include "device/iokit_device_discovery.h"
#include "device/scsi_bridge.h"
#include "device/scsi_task_executor.h"
#include "platform/backend.h"

namespace {
// Each drive gets up to 5000 ms to answer TEST UNIT READY, so a drive that does not respond holds
// up the listing by that long.
constexpr std::uint32_t kTestUnitReadyTimeoutMs = 5000;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::printf("Backend: %s\n", korvane::platform::backend().name().c_str());
    const auto drives = IOKitDeviceDiscovery::discoverDrives();
    if (drives.empty()) {
        std::printf("No tape drives found.\n");
        // The exit status is 1 when discovery finds no drive and 0 once at least one line has been
        // printed.
        return 1;
    }
    for (const auto &d : drives) {
        const std::uint64_t uc = SCSIBridgeFindUserClient(d.registryEntryID);
        // The six zero bytes are TEST UNIT READY (opcode 00h) with no data phase. A drive without
        // a user client gets an error result instead, so its line is still printed.
        const SCSIResult tur = uc ? SCSITaskExecutor::execute(uc, {0, 0, 0, 0, 0, 0}, 0,
                                                              kTestUnitReadyTimeoutMs)
                                  : SCSIResult::error(QStringLiteral("no user client"));
        // An empty SAS address prints as "-". The link column reads "Thunderbolt" for a
        // PCI-tunnelled drive and "SAS" for every other drive.
        std::printf("target %d  %s %s  FW %s  S/N %s  SAS %s  %s  TEST UNIT READY: %s\n",
                    d.scsiTargetID, qPrintable(d.vendorID), qPrintable(d.productID),
                    qPrintable(d.firmwareRevision), qPrintable(d.serialNumber),
                    d.sasAddress.isEmpty() ? "-" : qPrintable(d.sasAddress),
                    d.isPCITunnelled ? "Thunderbolt" : "SAS", qPrintable(tur.description()));
    }
    return 0;
}

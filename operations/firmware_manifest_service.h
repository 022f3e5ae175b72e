// The firmware manifest service: one process-wide instance that compares a
// drive's firmware with the signed manifest of the maker's storage host.
// Its operations run one at a time; callers await them on the main thread.
#pragma once

#include <QCoroTask>
#include <QString>

#include "device/firmware_types.h"

class FirmwareManifestService {
public:
    static FirmwareManifestService &shared();

    // The drive's firmware against the manifest; never fails. Without a
    // manifest the answer is manifestUnavailable.
    QCoro::Task<FirmwareCheckStatus> firmwareStatus(QString productID, QString firmwareRevision);

    // Forgets the manifest held in memory and deletes its disk cache, so the
    // next check loads it afresh. A failed deletion is ignored.
    QCoro::Task<> clearCache();

    // The manifest's cache file: "KorvaneZentrel2/korvanelto_firmware_manifest.json"
    // in the user's caches folder.
    static QString cacheFilePath();

private:
    FirmwareManifestService() = default;
};

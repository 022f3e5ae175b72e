// The health and usage values read from a drive's LOG SENSE pages, with the
// texts derived from them. A plain value, collected by LogSenseService::collect.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "drive_types.h"
#include "tape_alert.h"

struct DriveHealthData {
    // Temperature and humidity (page 0Dh).
    std::optional<std::uint8_t> temperatureCelsius;
    std::optional<std::uint8_t> referenceTemperatureCelsius;
    std::optional<std::uint32_t> relativeHumidityPercent;
    std::optional<std::uint8_t> tempLifetimeMax;
    std::optional<std::uint8_t> tempLifetimeMin;
    std::optional<std::uint8_t> tempPowerOnMax;
    std::optional<std::uint8_t> tempPowerOnMin;
    std::optional<std::uint8_t> humidityLifetimeMax;
    std::optional<std::uint8_t> humidityLifetimeMin;
    std::optional<std::uint8_t> humidityPowerOnMax;
    std::optional<std::uint8_t> humidityPowerOnMin;
    std::optional<MediaOptimisationStatus> mediaOptimisationStatus;  // set by callers, not collected
    // Error counters (pages 02h, 03h, 06h).
    std::uint64_t writeErrorsCorrected = 0;
    std::uint64_t writeErrorsUncorrected = 0;
    std::uint64_t readErrorsCorrected = 0;
    std::uint64_t readErrorsUncorrected = 0;
    std::uint64_t nonMediumErrors = 0;
    // Device and volume statistics (pages 14h, 17h, 1Bh).
    std::optional<std::uint32_t> powerOnHours;
    std::optional<std::uint32_t> loadCount;
    std::optional<std::uint64_t> lifetimeMBWritten;
    std::optional<std::uint64_t> lifetimeMBRead;
    std::optional<std::uint64_t> sessionMBWritten;
    std::optional<std::uint64_t> sessionMBRead;
    bool writeProtected = false;
    bool isWORM = false;
    std::optional<std::uint64_t> totalNativeCapacityMB;
    std::optional<std::uint64_t> usedNativeCapacityMB;
    std::optional<double> writeCompressionRatio;
    std::optional<double> readCompressionRatio;
    std::optional<std::uint64_t> lifetimeDatasetsWritten;
    std::optional<std::uint64_t> lifetimeDatasetsRead;
    std::optional<std::uint64_t> lifetimeWriteRetries;
    std::optional<std::uint64_t> lifetimeReadRetries;
    std::optional<std::uint64_t> lifetimeUnrecoveredWriteErrors;
    std::optional<std::uint64_t> lifetimeUnrecoveredReadErrors;
    std::optional<std::uint32_t> lifetimeCleaningOps;
    std::optional<std::uint32_t> lifetimePowerCycles;
    std::optional<std::uint32_t> mmhSinceLastClean;
    std::optional<QString> mfgSerialNumber;
    std::optional<QString> librarySerialNumber;
    bool cleaningRequired = false;
    std::optional<std::uint32_t> cleaningTapeLoads;   // set by callers, not collected
    std::optional<std::uint64_t> loadsSinceLastClean; // set by callers, not collected
    // Vendor usage statistics (page 3Dh).
    std::optional<std::uint32_t> volumeLifetimeMounts;
    std::optional<std::uint64_t> volumeLifetimeMBWritten;
    std::optional<std::uint64_t> volumeLifetimeMBRead;
    std::optional<std::uint32_t> driveLifetimeMounts;
    std::optional<std::uint64_t> driveLifetimeMBWritten;
    std::optional<std::uint64_t> driveLifetimeMBRead;
    std::optional<std::uint32_t> cleanLifetimeMounts;
    std::optional<std::uint64_t> mbWrittenSinceClean;
    std::optional<std::uint64_t> mbReadSinceClean;
    std::optional<std::uint32_t> mountsSinceClean;
    std::optional<std::uint32_t> driveLifetimeWritePerms;
    std::optional<std::uint32_t> driveLifetimeReadPerms;
    std::optional<std::uint32_t> driveLifetimeLoadPerms;
    std::optional<std::uint32_t> driveLifetimeUnloadPerms;
    std::optional<std::uint32_t> driveLifetimeWriteTemps;
    std::optional<std::uint32_t> driveLifetimeReadTemps;
    std::optional<std::uint64_t> lifetimePowerOnSeconds;
    std::optional<std::uint64_t> sessionPowerOnSeconds;
    std::optional<std::uint64_t> resetSeconds;
    // Head elements and servo (vendor page 3Eh).
    std::optional<std::uint8_t> openDataReaders;
    std::optional<std::uint8_t> openServoReaders;
    std::optional<std::uint8_t> shortedDataReaders;
    std::optional<std::uint8_t> shortedServoReaders;
    std::optional<std::uint8_t> openDataWriters;
    std::optional<std::uint64_t> readServoPermsOutbound;
    std::optional<std::uint64_t> readServoPermsInbound;
    std::optional<std::uint64_t> writeServoPermsOutbound;
    std::optional<std::uint64_t> writeServoPermsInbound;
    std::optional<std::uint64_t> volumeWriteServoErrors;
    std::optional<std::uint64_t> volumeWriteServoPerms;
    std::optional<std::uint32_t> driveLifetimeMotionMeters;
    // Host port recoveries (vendor pages 39h, 3Bh).
    std::optional<std::uint32_t> hostRecoveriesPort0;
    std::optional<std::uint32_t> hostRecoveriesPort1;
    // Collection.
    QList<TapeAlertFlag> tapeAlertFlags;  // sorted by id
    QList<std::uint8_t> supportedPages;
    QDateTime collectedAt = QDateTime::currentDateTime();
    QList<std::uint8_t> pagesCollected;   // in reading order
    QStringList errors;

    // "41°C (max 60°C)" or "41°C"; none without a temperature or at 255.
    std::optional<QString> temperatureText() const;
    // "41d 16h" or "23h"; none without power-on hours.
    std::optional<QString> powerOnText() const;
    // Whether the manufacturer's and the library serial numbers differ; none
    // when either is missing or empty.
    std::optional<bool> serialNumbersDiffer() const;
    // Any open or shorted head element.
    bool hasHeadElementFault() const;
    // "Open rd: 2  Open wr: 1"; none without a fault.
    std::optional<QString> headFaultSummary() const;

    bool operator==(const DriveHealthData &) const = default;
};

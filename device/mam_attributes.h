// The cartridge memory (MAM) of a loaded tape as read attribute by attribute
// through korvane-ltocheck. Every field is optional: absent means not read or
// not parsed. A record with every field absent is still a record.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

struct MAMAttributes {
    std::optional<std::uint64_t> remainingCapacityGB;      // 0000h
    std::optional<std::uint64_t> maximumCapacityGB;        // 0001h
    std::optional<std::uint64_t> loadCount;                // 0003h
    std::optional<std::uint64_t> formattedDensityCode;     // 0006h
    std::optional<std::uint64_t> initCount;                // 0007h
    std::optional<std::uint64_t> volumeChangeRef;          // 0009h
    std::optional<QString> lastLoadDriveSerial;            // 020Ah
    std::optional<std::uint64_t> lifetimeMBWritten;        // 0220h
    std::optional<std::uint64_t> lifetimeMBRead;           // 0221h
    std::optional<std::uint64_t> sessionMBWritten;         // 0222h
    std::optional<std::uint64_t> sessionMBRead;            // 0223h
    std::optional<QString> manufacturer;                   // 0400h
    std::optional<QString> mediumSerial;                   // 0401h
    std::optional<std::uint64_t> mediumDensityCode;        // 0405h
    std::optional<QString> manufactureDate;                // 0406h
    std::optional<std::uint64_t> mamCapacityBytes;         // 0407h
    std::optional<std::uint64_t> mediumType;               // 0408h
    std::optional<QString> appName;                        // 0801h
    std::optional<QString> appVersion;                     // 0802h
    std::optional<QString> userLabel;                      // 0803h
    std::optional<QString> dateTimeLastWritten;            // 0804h
    std::optional<QString> barcode;                        // 0806h
    std::optional<QString> owningHost;                     // 0807h
    std::optional<std::uint64_t> eodValidity;              // 0C00h
    std::optional<std::uint64_t> tapeMotionMeters;         // 1100h
    std::optional<std::uint64_t> mediumOptimizationVersion; // 1011h

    // Display texts (mam_texts.cpp); each is absent when its field is.
    std::optional<int> remainingCapacityPercent() const;
    std::optional<QString> tapeMotionText() const;
    std::optional<QString> lastLoadDriveSerialText() const;
    std::optional<QString> mediumTypeText() const;
    std::optional<QString> manufactureDateText() const;
    std::optional<QString> eodValidityText() const;
    std::optional<QString> lastWrittenText() const;

    bool operator==(const MAMAttributes &) const = default;
};

// Records of the signed firmware manifest and a drive's firmware status.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

// One firmware image of the manifest: where it is fetched from, the expected SHA-256 text and byte
// size, and its release date as text.
struct FirmwareFile {
    QString url;
    QString sha256;
    std::int64_t sizeBytes = 0;
    QString releaseDate;

    bool operator==(const FirmwareFile &) const = default;
};

// One drive model of the manifest.
struct FirmwareDriveEntry {
    QString displayName;
    // The generation as a plain number from the manifest, not an LTOGeneration, so it is not
    // limited to 5–10 here.
    std::int64_t ltoGeneration = 0;
    QString latestVersion;
    // The product identifications this entry stands for.
    QStringList productIds;
    FirmwareFile firmware;
    std::optional<QString> releaseNotesUrl;

    bool operator==(const FirmwareDriveEntry &) const = default;
};

// A drive's firmware compared with the manifest.
struct FirmwareCheckStatus {
    // The comment after each case names the fields that its factory fills; the others stay empty.
    enum class Kind {
        upToDate,            // version
        updateAvailable,     // current, latest, entry
        aheadOfManifest,     // current, latest
        unknownVersion,      // current, latest
        driveNotInManifest,
        manifestUnavailable,
    };

    // A default-constructed status is manifestUnavailable.
    Kind kind = Kind::manifestUnavailable;
    QString current;  // upToDate: the drive's version
    // The manifest's version in the cases that carry one; empty in the others.
    QString latest;
    // Only updateAvailable sets the entry.
    std::optional<FirmwareDriveEntry> entry;

    static FirmwareCheckStatus upToDate(QString version) { return {Kind::upToDate, std::move(version), {}, {}}; }
    static FirmwareCheckStatus updateAvailable(QString current, QString latest, FirmwareDriveEntry entry)
    {
        return {Kind::updateAvailable, std::move(current), std::move(latest), std::move(entry)};
    }
    static FirmwareCheckStatus aheadOfManifest(QString current, QString latest)
    {
        return {Kind::aheadOfManifest, std::move(current), std::move(latest), {}};
    }
    static FirmwareCheckStatus unknownVersion(QString current, QString latest)
    {
        return {Kind::unknownVersion, std::move(current), std::move(latest), {}};
    }
    static FirmwareCheckStatus driveNotInManifest() { return {Kind::driveNotInManifest, {}, {}, {}}; }
    static FirmwareCheckStatus manifestUnavailable() { return {Kind::manifestUnavailable, {}, {}, {}}; }

    // Another name for current, meaningful for upToDate, where latest stays empty.
    const QString &version() const { return current; }  // upToDate

    // Compares the kind and all three payload fields, including the whole entry.
    bool operator==(const FirmwareCheckStatus &) const = default;
};

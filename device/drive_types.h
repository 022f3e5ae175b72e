// The small value types that describe a tape drive and its tape, with their
// texts. Plain values: no Qt object, usable on any thread.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

// The tape state of a drive. A tagged value: `loaded` carries an optional
// barcode, `mounted` the mount point, `notReady` the reason.
class TapeStatus {
public:
    enum class Kind { loaded, mounted, notReady, empty, needsFormat, loading, characterising, unknown, driveInUse };

    TapeStatus() = default;  // unknown

    static TapeStatus loaded(std::optional<QString> barcode = std::nullopt)
    {
        return TapeStatus(Kind::loaded, std::move(barcode));
    }
    static TapeStatus mounted(QString mountPoint) { return TapeStatus(Kind::mounted, std::move(mountPoint)); }
    static TapeStatus notReady(QString reason) { return TapeStatus(Kind::notReady, std::move(reason)); }
    static TapeStatus empty() { return TapeStatus(Kind::empty, std::nullopt); }
    static TapeStatus needsFormat() { return TapeStatus(Kind::needsFormat, std::nullopt); }
    static TapeStatus loading() { return TapeStatus(Kind::loading, std::nullopt); }
    static TapeStatus characterising() { return TapeStatus(Kind::characterising, std::nullopt); }
    static TapeStatus unknown() { return TapeStatus(Kind::unknown, std::nullopt); }
    static TapeStatus driveInUse() { return TapeStatus(Kind::driveInUse, std::nullopt); }

    Kind kind() const { return kind_; }
    // loaded: the barcode, if any (an empty barcode is still a barcode).
    const std::optional<QString> &barcode() const { return payload_; }
    // mounted: the mount point; notReady: the reason; otherwise empty.
    QString mountPoint() const { return kind_ == Kind::mounted ? payload_.value_or(QString()) : QString(); }
    QString reason() const { return kind_ == Kind::notReady ? payload_.value_or(QString()) : QString(); }

    // "Loaded: ABC123L9", "Tape Present", "Mounted: VOL001", "(not ready: Busy)", ...
    QString displayText() const;

    // Same case and, for the cases with a payload, equal payload; a loaded
    // tape without barcode differs from one with an empty barcode.
    bool operator==(const TapeStatus &) const = default;

private:
    TapeStatus(Kind k, std::optional<QString> p) : kind_(k), payload_(std::move(p)) {}

    Kind kind_ = Kind::unknown;
    std::optional<QString> payload_;
};

// The kind of chassis a drive sits in; stored by its raw text.
enum class ChassisType { desktop, rack, library };
inline constexpr std::array<ChassisType, 3> kAllChassisTypes = {ChassisType::desktop, ChassisType::rack,
                                                                ChassisType::library};
QString rawValue(ChassisType type);  // "desktop", "rack", "library"

// The drive's place in its chassis; stored by its case name.
enum class DrivePosition {
    unset, top, lower, left, right, lone,
    slot1, slot2, slot3, slot4,
    expSlot1, expSlot2, expSlot3, expSlot4,
};
inline constexpr std::array<DrivePosition, 14> kAllDrivePositions = {
    DrivePosition::unset, DrivePosition::top, DrivePosition::lower, DrivePosition::left,
    DrivePosition::right, DrivePosition::lone, DrivePosition::slot1, DrivePosition::slot2,
    DrivePosition::slot3, DrivePosition::slot4, DrivePosition::expSlot1, DrivePosition::expSlot2,
    DrivePosition::expSlot3, DrivePosition::expSlot4};
QString rawValue(DrivePosition position);                 // the case name: "unset", "expSlot2", ...
QString label(DrivePosition position);                    // "Select drive position", "Exp. Slot 2", ...
std::optional<QString> shortLabel(DrivePosition position); // none for unset; "Exp. 2", ...

// How the drive is attached.
enum class ConnectionProtocol { thunderbolt, sas, iscsi, unknown };
QString rawValue(ConnectionProtocol protocol);  // "Thunderbolt", "SAS", "iSCSI", "Unknown"

// Half height "HH" or full height "FH"; encoded as its raw text.
enum class DriveFormFactor { halfHeight, fullHeight };
QString rawValue(DriveFormFactor formFactor);
std::optional<DriveFormFactor> driveFormFactorFromRaw(const QString &raw);

// LTO-5 to LTO-10; the raw value is the generation number, and the order is
// the order of generations.
enum class LTOGeneration : int { lto5 = 5, lto6 = 6, lto7 = 7, lto8 = 8, lto9 = 9, lto10 = 10 };
inline constexpr int rawValue(LTOGeneration generation) { return int(generation); }
std::optional<LTOGeneration> ltoGenerationFromRaw(int raw);

// Cartridge attribute 1010h: 0, 1, 2.
enum class MediaOptimisationStatus { notNeeded, needed, inProgress };

// The SAS path of a drive, as the topology probes find it.
struct SASConnectivityInfo {
    int sasDomain = 0;
    QString hbaProduct;
    QString hbaShortName;
    QString hbaSASAddress;
    QString driveSASAddress;

    bool operator==(const SASConnectivityInfo &) const = default;
};

// Free and total bytes of a mounted file system (total at least 1).
using VolumeSpace = std::pair<std::int64_t, std::int64_t>;
// Asks the file system at `path` (statvfs; free = blocks available to the
// user); none when the query fails or the total is below 1. Blocking.
std::optional<VolumeSpace> readVolumeSpace(const QString &path);

// Form factor and generation from a product identification such as
// "ULTRIUM-HH9" (half height, LTO-9) or "ULTRIUM-TD8" (full height, LTO-8).
std::pair<std::optional<DriveFormFactor>, std::optional<LTOGeneration>> parseProductID(const QString &productID);

// Chassis type and position per drive serial number, kept in the user's
// settings under "chassisType_" + serial and "drivePosition_" + serial; an
// empty serial number reads the defaults and stores nothing.
ChassisType loadChassisType(const QString &serial);
DrivePosition loadDrivePosition(const QString &serial);
void saveChassisType(ChassisType type, const QString &serial);
void saveDrivePosition(DrivePosition position, const QString &serial);

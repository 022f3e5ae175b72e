/*
 * Implements the texts, parsers and per-serial settings declared for the drive value types, plus
 * the test duration estimate. TapeStatus::displayText switches on the kind and formats the
 * payload. The rawValue functions produce the strings that are stored, and loadDrivePosition
 * reverses them by scanning kAllDrivePositions for an equal raw value, so renaming a raw string
 * makes earlier stored choices read back as unset. parseProductID looks only at the text after the
 * last hyphen. Chassis type and position go through userSettings() under a key prefix followed by
 * the serial number, and an empty serial never touches the settings.
 */
#include "drive_types.h"
#include "drive_test_mode.h"

#include <QFileInfo>
#include "text.h"
#include "user_settings.h"

namespace {

// Key prefixes; the serial number is appended, so each drive has its own entry. They must match
// the key names the header documents.
const QString kChassisTypeKey = QStringLiteral("chassisType_");
const QString kDrivePositionKey = QStringLiteral("drivePosition_");

}  // namespace

QString TapeStatus::displayText() const
{
    // Each case returns; the trailing return is reached only for a kind value outside the enum.
    switch (kind_) {
    case Kind::loaded:
        // A missing barcode and an empty one both show "Tape Present", even though operator==
        // treats them as different.
        if (!payload_ || payload_->isEmpty())
            return QStringLiteral("Tape Present");
        return QStringLiteral("Loaded: ") + *payload_;
    case Kind::mounted: {
        // Trailing slashes are stripped but one character is always kept, so "/" stays "/" and is
        // shown whole, while "/Volumes/TAPE01/" becomes "/Volumes/TAPE01" and is shown as
        // "Mounted: TAPE01". An empty or missing path gives "Mounted: ".
        QString path = payload_.value_or(QString());
        while (path.size() > 1 && path.endsWith(u'/'))
            path.chop(1);
        return QStringLiteral("Mounted: ") + (path == u"/" ? path : QFileInfo(path).fileName());
    }
    case Kind::notReady:
        // A missing reason gives "(not ready: )".
        return QStringLiteral("(not ready: ") + payload_.value_or(QString()) + u')';
    case Kind::empty: return QStringLiteral("(empty)");
    case Kind::needsFormat: return QStringLiteral("(needs format)");
    case Kind::loading: return QStringLiteral("(loading...)");
    case Kind::characterising: return QStringLiteral("(characterising...)");
    // An unknown tape state shows no text at all.
    case Kind::unknown: return QString();
    case Kind::driveInUse: return QStringLiteral("(in use)");
    }
    return QString();
}

// These strings are what saveChassisType stores; loadChassisType compares against "rack" and
// "library" literally, so all of them must stay in step.
QString rawValue(ChassisType type)
{
    switch (type) {
    case ChassisType::desktop: return QStringLiteral("desktop");
    case ChassisType::rack: return QStringLiteral("rack");
    case ChassisType::library: return QStringLiteral("library");
    }
    return QString();
}

// loadDrivePosition finds a case by comparing stored text with these strings, so each must be
// distinct and must not change once stored.
QString rawValue(DrivePosition position)
{
    switch (position) {
    case DrivePosition::unset: return QStringLiteral("unset");
    case DrivePosition::top: return QStringLiteral("top");
    case DrivePosition::lower: return QStringLiteral("lower");
    case DrivePosition::left: return QStringLiteral("left");
    case DrivePosition::right: return QStringLiteral("right");
    case DrivePosition::lone: return QStringLiteral("lone");
    case DrivePosition::slot1: return QStringLiteral("slot1");
    case DrivePosition::slot2: return QStringLiteral("slot2");
    case DrivePosition::slot3: return QStringLiteral("slot3");
    case DrivePosition::slot4: return QStringLiteral("slot4");
    case DrivePosition::expSlot1: return QStringLiteral("expSlot1");
    case DrivePosition::expSlot2: return QStringLiteral("expSlot2");
    case DrivePosition::expSlot3: return QStringLiteral("expSlot3");
    case DrivePosition::expSlot4: return QStringLiteral("expSlot4");
    }
    return QString();
}

// Only slot1 to slot4 reach the default branch, and shortLabel has a value for each of them, so
// the dereference yields "Slot 1" to "Slot 4".
QString label(DrivePosition position)
{
    switch (position) {
    case DrivePosition::unset: return QStringLiteral("Select drive position");
    case DrivePosition::top: return QStringLiteral("Top drive");
    case DrivePosition::lower: return QStringLiteral("Lower drive");
    case DrivePosition::left: return QStringLiteral("Left drive");
    case DrivePosition::right: return QStringLiteral("Right drive");
    case DrivePosition::lone: return QStringLiteral("Lone drive");
    case DrivePosition::expSlot1: return QStringLiteral("Exp. Slot 1");
    case DrivePosition::expSlot2: return QStringLiteral("Exp. Slot 2");
    case DrivePosition::expSlot3: return QStringLiteral("Exp. Slot 3");
    case DrivePosition::expSlot4: return QStringLiteral("Exp. Slot 4");
    default: return *shortLabel(position);
    }
}

// Only unset has no short label; it is the one case in which label() gives a different text.
std::optional<QString> shortLabel(DrivePosition position)
{
    switch (position) {
    case DrivePosition::unset: return std::nullopt;
    case DrivePosition::top: return QStringLiteral("Top");
    case DrivePosition::lower: return QStringLiteral("Lower");
    case DrivePosition::left: return QStringLiteral("Left");
    case DrivePosition::right: return QStringLiteral("Right");
    case DrivePosition::lone: return QStringLiteral("Lone");
    case DrivePosition::slot1: return QStringLiteral("Slot 1");
    case DrivePosition::slot2: return QStringLiteral("Slot 2");
    case DrivePosition::slot3: return QStringLiteral("Slot 3");
    case DrivePosition::slot4: return QStringLiteral("Slot 4");
    case DrivePosition::expSlot1: return QStringLiteral("Exp. 1");
    case DrivePosition::expSlot2: return QStringLiteral("Exp. 2");
    case DrivePosition::expSlot3: return QStringLiteral("Exp. 3");
    case DrivePosition::expSlot4: return QStringLiteral("Exp. 4");
    }
    return std::nullopt;
}

QString rawValue(ConnectionProtocol protocol)
{
    switch (protocol) {
    case ConnectionProtocol::thunderbolt: return QStringLiteral("Thunderbolt");
    case ConnectionProtocol::sas: return QStringLiteral("SAS");
    case ConnectionProtocol::iscsi: return QStringLiteral("iSCSI");
    case ConnectionProtocol::unknown: return QStringLiteral("Unknown");
    }
    return QString();
}

QString rawValue(DriveFormFactor formFactor)
{
    // Any value other than halfHeight yields "FH"; driveFormFactorFromRaw turns exactly these two
    // strings back, case-sensitively.
    return formFactor == DriveFormFactor::halfHeight ? QStringLiteral("HH") : QStringLiteral("FH");
}

std::optional<DriveFormFactor> driveFormFactorFromRaw(const QString &raw)
{
    if (raw == u"HH")
        return DriveFormFactor::halfHeight;
    if (raw == u"FH")
        return DriveFormFactor::fullHeight;
    return std::nullopt;
}

// Accepts 5 to 10, the range of the enum: 9 gives lto9, while 4 or 11 give none.
std::optional<LTOGeneration> ltoGenerationFromRaw(int raw)
{
    if (raw < 5 || raw > 10)
        return std::nullopt;
    return LTOGeneration(raw);
}

// Trace "ultrium-hh9": upper-cased to "ULTRIUM-HH9", the suffix after the last hyphen is "HH9",
// "HH" gives half height and '9' gives LTO-9. The two results are found independently, so "X-ZZ7"
// gives no form factor but LTO-7. A missing hyphen gives two empty results.
std::pair<std::optional<DriveFormFactor>, std::optional<LTOGeneration>> parseProductID(const QString &productID)
{
    const QString text = trimBlanks(productID).toUpper();
    const qsizetype hyphen = text.lastIndexOf(u'-');
    if (hyphen < 0)
        return {};
    const QString suffix = text.mid(hyphen + 1);
    // The suffix needs a two-letter prefix and a generation character; "HH" alone gives neither
    // result.
    if (suffix.size() < 3)
        return {};
    std::optional<DriveFormFactor> formFactor;
    if (suffix.startsWith(u"HH"))
        formFactor = DriveFormFactor::halfHeight;
    else if (suffix.startsWith(u"TD"))
        formFactor = DriveFormFactor::fullHeight;
    std::optional<LTOGeneration> generation;
    const QChar last = suffix.back();
    // A digit from '5' to '9' minus '0' is the enum value itself; 'A' stands for 10, which one
    // digit cannot hold. Any other character, such as '4', leaves the generation empty.
    if (last >= u'5' && last <= u'9')
        generation = LTOGeneration(last.unicode() - u'0');
    else if (last == u'A')
        generation = LTOGeneration::lto10;
    return {formFactor, generation};
}

// A drive without a serial number keeps its choice in memory only: the key of
// an empty serial number would be shared by every such drive.
ChassisType loadChassisType(const QString &serial)
{
    // An empty serial returns the default without reading. A stored value other than "rack" or
    // "library", or no stored value, also reads as desktop.
    if (serial.isEmpty())
        return ChassisType::desktop;
    const QString stored = userSettings().value(kChassisTypeKey + serial).toString();
    if (stored == u"rack")
        return ChassisType::rack;
    if (stored == u"library")
        return ChassisType::library;
    return ChassisType::desktop;
}

DrivePosition loadDrivePosition(const QString &serial)
{
    if (serial.isEmpty())
        return DrivePosition::unset;
    const QString stored = userSettings().value(kDrivePositionKey + serial).toString();
    // An absent or unknown stored value matches no case and gives unset, the same as a stored
    // "unset".
    for (DrivePosition p : kAllDrivePositions)
        if (rawValue(p) == stored)
            return p;
    return DrivePosition::unset;
}

void saveChassisType(ChassisType type, const QString &serial)
{
    // For an empty serial nothing is stored, so the choice is not kept across reads.
    if (serial.isEmpty())
        return;
    userSettings().setValue(kChassisTypeKey + serial, rawValue(type));
}

void saveDrivePosition(DrivePosition position, const QString &serial)
{
    if (serial.isEmpty())
        return;
    userSettings().setValue(kDrivePositionKey + serial, rawValue(position));
}

QString estimatedDuration(DriveTestMode mode, std::optional<LTOGeneration> generation)
{
    // Every mode except fullWrite returns here whatever the generation; fullWrite leaves the
    // switch to choose by generation.
    switch (mode) {
    case DriveTestMode::hostValidation:
    case DriveTestMode::headFaultSequence: return QStringLiteral(u"30–40 minutes");
    case DriveTestMode::runTest: return QStringLiteral(u"20–25 minutes");
    case DriveTestMode::fullWrite: break;
    }
    if (generation) {
        switch (*generation) {
        case LTOGeneration::lto6: return QStringLiteral("~6 hours");
        case LTOGeneration::lto7: return QStringLiteral("~8 hours");
        case LTOGeneration::lto8: return QStringLiteral("~12 hours");
        case LTOGeneration::lto9: return QStringLiteral("~18 hours");
        case LTOGeneration::lto10: return QStringLiteral("~22 hours");
        // LTO-5, like a missing generation, falls through to the general upper bound.
        case LTOGeneration::lto5: break;
        }
    }
    return QStringLiteral("up to 24 hours");
}

#include <gtest/gtest.h>

#include <QDir>
#include <QSettings>
#include <vector>

#include "device/tape_drive.h"
#include "support/qt_test_support.h"

using namespace korvane;

namespace {

IOKitDeviceDiscovery::RawDriveData raw(const QString &vendor, const QString &product, const QString &serial,
                                       int target = 3)
{
    IOKitDeviceDiscovery::RawDriveData r;
    r.registryEntryID = 0x1000 + target;
    r.scsiTargetID = target;
    r.vendorID = vendor;
    r.productID = product;
    r.firmwareRevision = QStringLiteral(" S9A1\t");
    r.serialNumber = serial;
    r.sasAddress = QStringLiteral("5000E11156A4E900");
    r.deviceGUID = QStringLiteral("00A1B2");
    r.isPCITunnelled = true;
    return r;
}

std::string text(const std::optional<QString> &s)
{
    return s ? s->toStdString() : std::string("<none>");
}

}  // namespace

TEST(ProductID, FormFactorAndGeneration)
{
    using FF = DriveFormFactor;
    using G = LTOGeneration;
    const struct {
        const char *product;
        std::optional<FF> formFactor;
        std::optional<G> generation;
    } cases[] = {
        {"ULTRIUM-HH9", FF::halfHeight, G::lto9},
        {"ULTRIUM-TD8", FF::fullHeight, G::lto8},
        {"ULTRIUM-HHA", FF::halfHeight, G::lto10},
        {"ULTRIUM-XY7", std::nullopt, G::lto7},
        {"ULTRIUM", std::nullopt, std::nullopt},
        {"  ultrium-hh8  ", FF::halfHeight, G::lto8},
        {"A-B-HH7", FF::halfHeight, G::lto7},
        {"ULTRIUM-HH", std::nullopt, std::nullopt},
        {"ULTRIUM-TD4", FF::fullHeight, std::nullopt},
        {"ULTRIUM-HH5", FF::halfHeight, G::lto5},
    };
    for (const auto &c : cases) {
        const auto [ff, gen] = parseProductID(QString::fromLatin1(c.product));
        EXPECT_EQ(ff, c.formFactor) << c.product;
        EXPECT_EQ(gen, c.generation) << c.product;
    }
    EXPECT_LT(G::lto9, G::lto10);
    EXPECT_EQ(rawValue(G::lto10), 10);
    EXPECT_EQ(ltoGenerationFromRaw(4), std::nullopt);
    EXPECT_EQ(driveFormFactorFromRaw("FH"), FF::fullHeight);
    EXPECT_EQ(rawValue(FF::halfHeight), "HH");
}

TEST(TapeDriveRecord, MadeFromTheRegistryRecord)
{
    test::QtTestEnvironment env;
    TapeDrive d(raw(QStringLiteral("IBM     "), QStringLiteral("ULTRIUM-HH9     "), QStringLiteral(" 10WT0A1 ")));
    EXPECT_EQ(d.vendorID(), "IBM");
    EXPECT_EQ(d.productID(), "ULTRIUM-HH9");
    EXPECT_EQ(d.firmwareRevision(), "S9A1");
    EXPECT_EQ(d.serialNumber(), "10WT0A1");
    EXPECT_EQ(d.sasAddress(), "5000E11156A4E900");
    EXPECT_EQ(d.deviceGUID(), "00A1B2");
    EXPECT_EQ(d.registryEntryID(), 0x1003u);
    EXPECT_EQ(d.scsiTargetID(), 3);
    EXPECT_EQ(d.ltfsDeviceIndex(), 3);
    EXPECT_EQ(d.generation(), LTOGeneration::lto9);
    EXPECT_EQ(d.formFactor(), DriveFormFactor::halfHeight);
    EXPECT_TRUE(d.isPCITunnelled());
    EXPECT_EQ(d.modelName(), "Korvane LTO9 HH");
    EXPECT_EQ(d.displayName(0), "Drive1 (3)");
    EXPECT_EQ(d.tapeStatus(), TapeStatus::unknown());
    EXPECT_EQ(d.connectionProtocol(), ConnectionProtocol::unknown);
    EXPECT_EQ(d.firmwareCheckStatus(), FirmwareCheckStatus::manifestUnavailable());
    EXPECT_EQ(d.position(), DrivePosition::unset);
    EXPECT_EQ(d.chassisType(), ChassisType::desktop);
    EXPECT_FALSE(d.healthData() || d.mamData() || d.mountPoint() || d.sasConnectivity());
    EXPECT_FALSE(d.isBusy() || d.isMounted());
    EXPECT_TRUE(d.operationLabel().isEmpty());

    TapeDrive other(raw("IBM", "ULTRIUM-TD4", "X", 0));
    EXPECT_NE(other.id(), d.id());
    EXPECT_FALSE(other == d);
    EXPECT_EQ(other.displayName(1), "Drive2 (0)");
    EXPECT_EQ(other.modelName(), "IBM ULTRIUM-TD4");
    TapeDrive noFormFactor(raw("IBM", "ULTRIUM-XY8", "Y"));
    EXPECT_EQ(noFormFactor.modelName(), "Korvane LTO8");
}

TEST(TapeDriveRecord, AnnouncesOnlyRealChanges)
{
    test::QtTestEnvironment env;
    TapeDrive d(raw("IBM", "ULTRIUM-HH9", "10WT0A2"));
    std::vector<std::string> fields;
    QObject::connect(&d, &TapeDrive::changed, [&](const char *f) { fields.emplace_back(f); });

    d.setTapeStatus(TapeStatus::loaded());
    d.setTapeStatus(TapeStatus::loaded());
    d.setTapeStatus(TapeStatus::loaded(QString()));  // an empty barcode is a change
    d.setIsBusy(false);
    d.setOperationLabel(QStringLiteral("Loading"));
    d.setOperationLabel(QStringLiteral("Loading"));
    DriveHealthData health;
    health.temperatureCelsius = 40;
    d.setHealthData(health);
    d.setHealthData(health);
    health.temperatureCelsius = 41;
    d.setHealthData(health);
    d.setMamData(MAMAttributes{});
    d.setMamData(MAMAttributes{});
    d.setFirmwareCheckStatus(FirmwareCheckStatus::upToDate("S9A1"));
    EXPECT_EQ(fields, (std::vector<std::string>{"tapeStatus", "tapeStatus", "operationLabel", "healthData",
                                                "healthData", "mamData", "firmwareCheckStatus"}));
}

TEST(TapeDriveRecord, TextsAndLTFSState)
{
    test::QtTestEnvironment env;
    TapeDrive d(raw("IBM", "ULTRIUM-HH9", "10WT0A3"));
    const struct {
        FirmwareCheckStatus status;
        QString text;
    } firmware[] = {
        {FirmwareCheckStatus::upToDate("S9A1"), QStringLiteral(u"S9A1 ✓")},
        {FirmwareCheckStatus::updateAvailable("B9P0", "B9Q1", {}), QStringLiteral(u"B9P0 → B9Q1")},
        {FirmwareCheckStatus::aheadOfManifest("S9B0", "S9A1"), "S9B0 (ahead of manifest)"},
        {FirmwareCheckStatus::unknownVersion("x", "y"), "S9A1"},
        {FirmwareCheckStatus::driveNotInManifest(), "S9A1"},
        {FirmwareCheckStatus::manifestUnavailable(), "S9A1"},
    };
    for (const auto &f : firmware) {
        d.setFirmwareCheckStatus(f.status);
        EXPECT_EQ(d.firmwareDisplayText(), f.text);
    }

    EXPECT_FALSE(d.isLTFSFormatted());
    d.setVolumeLabel(QStringLiteral("VOL001"));
    EXPECT_FALSE(d.isLTFSFormatted());
    d.setTapeStatus(TapeStatus::loaded(QStringLiteral("KZ0001L9")));
    EXPECT_TRUE(d.isLTFSFormatted());
    d.setVolumeLabel(QString());
    EXPECT_FALSE(d.isLTFSFormatted());
    d.setVolumeLabel(QStringLiteral("VOL001"));
    d.setTapeStatus(TapeStatus::mounted(QStringLiteral("/tmp/x/mnt/VOL001")));
    EXPECT_FALSE(d.isLTFSFormatted());

    EXPECT_EQ(d.mountedVolumeSpace(), std::nullopt);
    d.setMountPoint(QString::fromStdString(env.root()));
    const auto space = d.mountedVolumeSpace();
    ASSERT_TRUE(space);
    EXPECT_GT(space->second, 0);
    EXPECT_LE(space->first, space->second);
    d.setMountPoint(QString::fromStdString(env.root() + "/no-such-folder"));
    EXPECT_EQ(d.mountedVolumeSpace(), std::nullopt);
}

TEST(TapeStatusValue, TextsAndEquality)
{
    const struct {
        TapeStatus status;
        const char *text;
    } cases[] = {
        {TapeStatus::loaded(), "Tape Present"},
        {TapeStatus::loaded(QString()), "Tape Present"},
        {TapeStatus::loaded(QStringLiteral("KZ0001L9")), "Loaded: KZ0001L9"},
        {TapeStatus::mounted(QStringLiteral("/tmp/x/mnt/VOL001")), "Mounted: VOL001"},
        {TapeStatus::notReady(QStringLiteral("Busy")), "(not ready: Busy)"},
        {TapeStatus::empty(), "(empty)"},
        {TapeStatus::needsFormat(), "(needs format)"},
        {TapeStatus::loading(), "(loading...)"},
        {TapeStatus::characterising(), "(characterising...)"},
        {TapeStatus::unknown(), ""},
        {TapeStatus::driveInUse(), "(in use)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.status.displayText().toStdString(), c.text);
    EXPECT_EQ(TapeStatus::loaded(), TapeStatus::loaded());
    EXPECT_NE(TapeStatus::loaded(), TapeStatus::loaded(QString()));
    EXPECT_NE(TapeStatus::notReady("a"), TapeStatus::notReady("b"));
    EXPECT_NE(TapeStatus::empty(), TapeStatus::unknown());
    EXPECT_EQ(TapeStatus(), TapeStatus::unknown());
}

TEST(DrivePlacement, LabelsAndStoredSettings)
{
    test::QtTestEnvironment env;
    std::vector<std::string> labels, shortLabels, raws;
    for (DrivePosition p : kAllDrivePositions) {
        labels.push_back(label(p).toStdString());
        shortLabels.push_back(text(shortLabel(p)));
        raws.push_back(rawValue(p).toStdString());
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"Select drive position", "Top drive", "Lower drive", "Left drive",
                                                "Right drive", "Lone drive", "Slot 1", "Slot 2", "Slot 3", "Slot 4",
                                                "Exp. Slot 1", "Exp. Slot 2", "Exp. Slot 3", "Exp. Slot 4"}));
    EXPECT_EQ(shortLabels, (std::vector<std::string>{"<none>", "Top", "Lower", "Left", "Right", "Lone", "Slot 1",
                                                     "Slot 2", "Slot 3", "Slot 4", "Exp. 1", "Exp. 2", "Exp. 3",
                                                     "Exp. 4"}));
    EXPECT_EQ(raws.front(), "unset");
    EXPECT_EQ(raws.back(), "expSlot4");
    EXPECT_EQ(rawValue(ChassisType::library), "library");
    EXPECT_EQ(rawValue(ConnectionProtocol::iscsi), "iSCSI");
    EXPECT_EQ(rawValue(ConnectionProtocol::thunderbolt), "Thunderbolt");

    // Stored by serial number and read back by the next record of that drive.
    saveChassisType(ChassisType::rack, "10WT0B1");
    saveDrivePosition(DrivePosition::expSlot2, "10WT0B1");
    TapeDrive d(raw("IBM", "ULTRIUM-HH9", " 10WT0B1 "));
    EXPECT_EQ(d.chassisType(), ChassisType::rack);
    EXPECT_EQ(d.position(), DrivePosition::expSlot2);
    {
        QSettings s(QStringLiteral("Korvane"), QStringLiteral("KorvaneZentrel2"));
        EXPECT_EQ(s.value("chassisType_10WT0B1").toString(), "rack");
        EXPECT_EQ(s.value("drivePosition_10WT0B1").toString(), "expSlot2");
        s.setValue("chassisType_10WT0B2", "Rack");
        s.setValue("drivePosition_10WT0B2", "middle");
    }
    EXPECT_EQ(loadChassisType("10WT0B2"), ChassisType::desktop);
    EXPECT_EQ(loadDrivePosition("10WT0B2"), DrivePosition::unset);
    EXPECT_EQ(loadChassisType("10WT0B3-never-stored"), ChassisType::desktop);
    // Serial numbers are used as read, whatever they hold.
    saveChassisType(ChassisType::library, "a/b\\c");
    EXPECT_EQ(loadChassisType("a/b\\c"), ChassisType::library);
}

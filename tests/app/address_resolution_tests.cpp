// Device address resolution: ITDT's device list applied to the drives, the
// ITDT device name rule, the two resolutions against the ITDT stand-in and the
// registry re-resolution on the simulated chassis.
#include <gtest/gtest.h>

#include <QCoroTask>

#include "controller_fixture.h"

using namespace korvane;
using korvane::test::Controller;

namespace {

ITDTScanResult result(const QString &tapeID, const QString &serial, const QString &hbtl = QString(),
                      int hba = 1)
{
    ITDTScanResult r;
    r.tapeID = tapeID;
    r.serialNumber = serial;
    r.productID = QStringLiteral("ULTRIUM-HH9");
    r.hbtlAddress = hbtl;
    r.hbaIndex = hba;
    return r;
}

int itdtScans(const Controller &c)
{
    return test::readText(QString::fromStdString(c.env.simDir() + "/tool-calls.log"))
        .count(QStringLiteral("itdt\tscan"));
}

}  // namespace

TEST(AddressResolution, DeviceListAppliedToTheDrives)
{
    Controller c("empty");
    DriveManager &m = *c.manager;
    const TapeDriveRef a = c.addDrive(QStringLiteral("SNA"));  // target 0
    const TapeDriveRef b = c.addDrive(QStringLiteral("SNB"));  // target 1
    const TapeDriveRef blank = c.addDrive(QString());          // target 2

    struct Row {
        ITDTScanResult r;
        int index;                      // SNA's ltfsDeviceIndex afterwards
        std::optional<QString> hbtl;    // SNA's hbtlAddress afterwards
        bool lines;                     // the device index entry and trace written
    };
    const Row rows[] = {
        {result(QStringLiteral("tape12"), QStringLiteral("SNA"), QStringLiteral("H1-B0-T4-L0"), 3), 12,
         QStringLiteral("H1-B0-T4-L0"), true},
        // Applying the same result again writes both lines and changes nothing.
        {result(QStringLiteral("tape12"), QStringLiteral("SNA"), QStringLiteral("H1-B0-T4-L0"), 3), 12,
         QStringLiteral("H1-B0-T4-L0"), true},
        {result(QStringLiteral("tape"), QStringLiteral("SNA"), QStringLiteral("H2-B0-T4-L0"), 2), 12,
         QStringLiteral("H2-B0-T4-L0"), false},
        {result(QStringLiteral("tapeX"), QStringLiteral("SNA")), 12, std::nullopt, false},
        {result(QStringLiteral("/dev/nst0"), QStringLiteral("SNA")), 12, std::nullopt, false},
        // A negative number is no LTFS device number; ITDT's device names
        // may carry a "+" before the digits.
        {result(QStringLiteral("tape-1"), QStringLiteral("SNA")), 12, std::nullopt, false},
        {result(QStringLiteral("tape+7"), QStringLiteral("SNA")), 7, std::nullopt, true},
    };
    for (const Row &row : rows) {
        const int entriesBefore = int(c.log.entries().size());
        const int tracesBefore = int(c.traceLines().size());
        m.assignDeviceIndexes({row.r});
        EXPECT_EQ(a->ltfsDeviceIndex(), row.index) << row.r.tapeID.toStdString();
        EXPECT_EQ(a->hbtlAddress(), row.hbtl) << row.r.tapeID.toStdString();
        EXPECT_EQ(a->hbaIndex(), int(row.r.hbaIndex));
        EXPECT_EQ(m.itdtDeviceMap().value(QStringLiteral("SNA")), row.r);
        EXPECT_EQ(int(c.log.entries().size()) - entriesBefore, row.lines ? 1 : 0) << row.r.tapeID.toStdString();
        EXPECT_EQ(int(c.traceLines().size()) - tracesBefore, row.lines ? 2 : 1) << row.r.tapeID.toStdString();
    }
    EXPECT_EQ(c.traceLines().at(0), QStringLiteral(u"scan: tape12 HBTL:H1-B0-T4-L0 → S/N:SNA [ULTRIUM-HH9]"));
    EXPECT_EQ(c.traceLines().at(1), QStringLiteral(u"ltfsDeviceIndex: S/N:SNA → 12 (scsiTargetID:0)"));
    EXPECT_EQ(c.entryTexts().at(0), QStringLiteral(u"INFO   Device index: S/N:SNA → devname 12 (SCSI target:0 HBTL:H1-B0-T4-L0)"));

    // Two results for one serial number: both applied in order, the later one stays.
    m.assignDeviceIndexes({result(QStringLiteral("tape5"), QStringLiteral("SNB"), QStringLiteral("H1-B0-T1-L0"), 1),
                           result(QStringLiteral("tape6"), QStringLiteral("SNB"), QStringLiteral("H0-B0-T1-L0"), 0)});
    EXPECT_EQ(b->ltfsDeviceIndex(), 6);
    EXPECT_EQ(b->hbaIndex(), 0);
    EXPECT_EQ(b->hbtlAddress(), QStringLiteral("H0-B0-T1-L0"));
    EXPECT_EQ(m.itdtDeviceMap().value(QStringLiteral("SNB")).tapeID, QStringLiteral("tape6"));

    // A result for an unknown drive is cached only; one without a serial
    // number names no drive at all (not even the drive whose serial is empty).
    m.assignDeviceIndexes({result(QStringLiteral("tape7"), QStringLiteral("ELSEWHERE")),
                           result(QStringLiteral("tape9"), QString(), QStringLiteral("H0-B0-T9-L0"))});
    EXPECT_TRUE(m.itdtDeviceMap().contains(QStringLiteral("ELSEWHERE")));
    EXPECT_FALSE(m.itdtDeviceMap().contains(QString()));
    EXPECT_EQ(blank->ltfsDeviceIndex(), 2);
    EXPECT_FALSE(blank->hbaIndex());

    // During a scan the drive of the list being built is updated, not the published one.
    IOKitDeviceDiscovery::RawDriveData raw;
    raw.productID = QStringLiteral("ULTRIUM-HH9");
    raw.serialNumber = QStringLiteral("SNA");
    raw.scsiTargetID = 4;
    const auto pending = std::make_shared<TapeDrive>(raw);
    m.setPendingScanDrives({pending});
    m.assignDeviceIndexes({result(QStringLiteral("tape3"), QStringLiteral("SNA"))});
    EXPECT_EQ(pending->ltfsDeviceIndex(), 3);
    EXPECT_EQ(a->ltfsDeviceIndex(), 7);

    // An empty list changes nothing.
    const ITDTDeviceMap before = m.itdtDeviceMap();
    m.assignDeviceIndexes({});
    EXPECT_EQ(m.itdtDeviceMap(), before);
}

TEST(AddressResolution, DeviceNameRule)
{
    Controller c("empty");
    DriveManager &m = *c.manager;
    const TapeDriveRef d = c.addDrive(QStringLiteral("SN1"));
    struct Row {
        ConnectionProtocol protocol;
        QString hbtl;
        QString expected;
    };
    const Row rows[] = {
        {ConnectionProtocol::thunderbolt, QStringLiteral("H0-B0-T0-L0"), QStringLiteral("H0-B0-T0-L0")},
        {ConnectionProtocol::sas, QStringLiteral("H0-B0-T0-L0"), QStringLiteral("H0-B0-T0-L0")},
        {ConnectionProtocol::sas, QString(), QStringLiteral("tape4")},
        {ConnectionProtocol::iscsi, QStringLiteral("H0-B0-T0-L0"), QStringLiteral("tape4")},
        {ConnectionProtocol::unknown, QStringLiteral("H0-B0-T0-L0"), QStringLiteral("tape4")},
    };
    for (const Row &row : rows) {
        d->setConnectionProtocol(row.protocol);
        EXPECT_EQ(m.itdtDeviceID(result(QStringLiteral("tape4"), QStringLiteral("SN1"), row.hbtl), *d), row.expected);
    }
    EXPECT_EQ(c.traceLines().at(1),
              QStringLiteral("device id: H0-B0-T0-L0 (S/N:SN1 tapeN:tape4 HBTL:H0-B0-T0-L0 proto:SAS)"));
}

TEST(AddressResolution, ResolvingThroughITDT)
{
    Controller c;  // the demo chassis; ITDT's stand-in lists its three drives
    DriveManager &m = *c.manager;
    const TapeDriveRef drive1 = c.addDrive(QStringLiteral("10WT018001"), QStringLiteral("ULTRIUM-TD8"));
    drive1->setConnectionProtocol(ConnectionProtocol::sas);

    // Not cached: one ITDT run, which also fills the cache.
    EXPECT_EQ(QCoro::waitFor(m.resolveITDTDevice(drive1)), QStringLiteral("H1-B0-T1-L0"));
    EXPECT_EQ(itdtScans(c), 1);
    EXPECT_EQ(drive1->ltfsDeviceIndex(), 1);
    EXPECT_EQ(drive1->hbaIndex(), 1);
    EXPECT_TRUE(c.entryTexts().contains(QStringLiteral("INFO   Running device scan to resolve tape address...")));
    EXPECT_TRUE(c.traceLines().contains(QStringLiteral("scan: resolving device for S/N:10WT018001")));

    // Cached: no run, only the device id trace.
    const int traces = int(c.traceLines().size());
    EXPECT_EQ(QCoro::waitFor(m.resolveITDTDevice(drive1)), QStringLiteral("H1-B0-T1-L0"));
    EXPECT_EQ(itdtScans(c), 1);
    EXPECT_EQ(int(c.traceLines().size()), traces + 1);

    // Fresh: always a run, even when cached.
    EXPECT_EQ(QCoro::waitFor(m.resolveITDTDeviceFresh(drive1)), QStringLiteral("H1-B0-T1-L0"));
    EXPECT_EQ(itdtScans(c), 2);
    EXPECT_TRUE(c.traceLines().contains(QStringLiteral("scan (fresh): resolving device for S/N:10WT018001")));

    // A drive the new list does not name: the fresh resolution never answers
    // from an earlier entry (it precedes erasing and flashing runs).
    const TapeDriveRef gone = c.addDrive(QStringLiteral("GONE01"));
    m.assignDeviceIndexes({result(QStringLiteral("tape7"), QStringLiteral("GONE01"))});
    EXPECT_EQ(QCoro::waitFor(m.resolveITDTDeviceFresh(gone)), std::nullopt);
    EXPECT_EQ(c.entryTexts().last(), QStringLiteral("ERROR   itdt scan: drive S/N:GONE01 not found in scan output."));
    EXPECT_TRUE(m.itdtDeviceMap().contains(QStringLiteral("GONE01")));  // the cache is not emptied
    // The cached resolution still answers from the cache.
    EXPECT_EQ(QCoro::waitFor(m.resolveITDTDevice(gone)), QStringLiteral("tape7"));

    // A drive without a serial number is never found.
    const TapeDriveRef blank = c.addDrive(QString());
    EXPECT_EQ(QCoro::waitFor(m.resolveITDTDevice(blank)), std::nullopt);

    // ITDT lists nothing: both resolutions give none with the error entry.
    QFile::remove(QString::fromStdString(c.env.toolRoot() + "/usr/local/bin/itdt-base/itdt"));
    const ITDTDeviceMap cache = m.itdtDeviceMap();
    const TapeDriveRef drive2 = c.addDrive(QStringLiteral("NEVER-LISTED"));
    EXPECT_EQ(QCoro::waitFor(m.resolveITDTDevice(drive2)), std::nullopt);
    EXPECT_EQ(c.entryTexts().last(), QStringLiteral("ERROR   itdt scan returned no devices."));
    EXPECT_EQ(QCoro::waitFor(m.resolveITDTDeviceFresh(drive1)), std::nullopt);
    EXPECT_EQ(c.entryTexts().last(), QStringLiteral("ERROR   itdt scan returned no devices."));
    EXPECT_EQ(m.itdtDeviceMap(), cache);
}

TEST(AddressResolution, RegistryEntryReResolved)
{
    Controller c;
    DriveManager &m = *c.manager;
    const auto records = IOKitDeviceDiscovery::discoverDrives();
    ASSERT_EQ(records.size(), 3u);
    const TapeDriveRef d = std::make_shared<TapeDrive>(records[1]);
    const std::uint64_t id = d->registryEntryID();

    EXPECT_EQ(QCoro::waitFor(m.reResolveRegistryEntryID(d)), id);
    EXPECT_TRUE(c.traceLines().isEmpty());

    d->setRegistryEntryID(77);
    EXPECT_EQ(QCoro::waitFor(m.reResolveRegistryEntryID(d)), id);
    EXPECT_EQ(d->registryEntryID(), id);
    EXPECT_EQ(c.traceLines().last(),
              QStringLiteral(u"Registry re-resolve: S/N:10WT018001 77 → %1").arg(id));

    d->setSerialNumber(QStringLiteral("NOT-THERE"));
    EXPECT_EQ(QCoro::waitFor(m.reResolveRegistryEntryID(d)), std::nullopt);
    EXPECT_EQ(d->registryEntryID(), id);
    EXPECT_EQ(c.traceLines().last(), QStringLiteral("Registry re-resolve: S/N:NOT-THERE not found in fresh enumeration"));
}

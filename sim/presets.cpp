/*
 * Builds the simulated units. makeTapeDrive fills a tape drive's identity from its generation,
 * form factor and target ID. presetUnits refills a vector with the units of a named preset. The
 * demo preset holds three tape drives in different cartridge states, plus a disk and an optical
 * unit.
 */
#include "presets.h"

#include <algorithm>
#include <cstdio>

#include "media.h"

namespace korvane::sim {

DriveState makeTapeDrive(const std::string &name, int generation, const std::string &formFactor,
                         int targetID)
{
    DriveState d;
    d.name = name;
    d.generation = generation;
    d.formFactor = formFactor;
    d.targetID = targetID;
    // Generation 10 shows as A, so the generation stays one character: generation 9 half height
    // gives ULTRIUM-HH9, and full height uses TD.
    const char gen = generation == 10 ? 'A' : char('0' + generation);
    d.product = std::string("ULTRIUM-") + (formFactor == "FH" ? "TD" : "HH") + gen;
    // Indexed directly by generation; entries below 5 are empty.
    static const char *revisions[] = {"", "", "", "", "", "G9Q1", "J2B0", "H991", "Q3F5", "S9A1",
                                      "T1B0"};
    d.revision = revisions[generation];
    char buf[32];
    // Generation 9 with target 0 gives 19000, so serial 10WT019000; the SAS address and WWN below
    // end in 900 and 009000 for the same drive.
    std::snprintf(buf, sizeof buf, "10WT%06d", 10000 + generation * 1000 + targetID);
    d.serial = buf;
    std::snprintf(buf, sizeof buf, "5000E11156A4E%03X", 0x100 * generation + targetID);
    d.sasAddress = buf;
    std::snprintf(buf, sizeof buf, "500507630F%06X", 0x1000 * generation + targetID);
    d.wwn = buf;
    // Field-replaceable unit numbers, build dates and engineering change
    // levels per generation (5..10), so each drive of a chassis has its own.
    static const char *halfHeight[] = {"46X5966", "00V7590", "38L7455", "38L7467", "02JH837", "03FX120"};
    static const char *fullHeight[] = {"46X2473", "35P2419", "38L7454", "38L7468", "02JH836", "03FX119"};
    static const char *built[] = {"11052012", "08112015", "09252018", "03172020", "06142023", "04022025"};
    static const char *levels[] = {"J70842", "K55310", "L31207", "M98112", "N12345", "P02011"};
    // The clamp keeps the six-row tables in range: generation 9 uses row 4, and any generation
    // below 5 uses row 0.
    const std::size_t row = std::size_t(std::clamp(generation, 5, 10) - 5);
    d.partNumber = formFactor == "FH" ? fullHeight[row] : halfHeight[row];
    d.manufactureDate = built[row];
    d.ecLevel = levels[row];
    return d;
}

bool presetUnits(const std::string &preset, std::vector<DriveState> &units)
{
    // Cleared first, so an unknown name returns false with no units.
    units.clear();
    if (preset == "empty")
        return true;
    if (preset != "demo")
        return false;

    // Thunderbolt desktop chassis, LTO-9 half height, an LTFS tape loaded.
    DriveState a = makeTapeDrive("drive0", 9, "HH", 0);
    a.pciTunnelled = true;
    a.cartridge = makeCartridge(9, "KZ0001L9", false);
    markLtfsFormatted(*a.cartridge, "ARCHIVE_2026");
    // The state is set directly rather than through threadCartridge, so the load is counted here.
    countLoad(*a.cartridge);
    a.cartridgeState = "loaded";
    units.push_back(a);

    // SAS-attached rack chassis, LTO-8 full height, a cartridge seated only.
    DriveState b = makeTapeDrive("drive1", 8, "FH", 1);
    b.pciTunnelled = false;
    b.hostAdapter = 1;
    // Seated only, so no load is counted.
    b.cartridge = makeCartridge(8, "KZ0100L8", false);
    b.cartridgeState = "seated";
    units.push_back(b);

    // Thunderbolt chassis, LTO-7 half height, empty.
    DriveState c = makeTapeDrive("drive2", 7, "HH", 2);
    c.pciTunnelled = true;
    units.push_back(c);

    // A disk and an optical unit on the same bus; the system ignores them.
    DriveState disk;
    disk.name = "unit8-disk";
    disk.peripheralType = 0;
    disk.vendor = "ATA";
    disk.product = "Samsung SSD 870";
    disk.revision = "SVT0";
    disk.serial = "S5Y1NX0T123456";
    disk.targetID = 8;
    disk.pciTunnelled = false;
    units.push_back(disk);

    // A copy of the disk, so it keeps pciTunnelled false without setting it again.
    DriveState optical = disk;
    optical.name = "unit9-optical";
    optical.peripheralType = 5;
    optical.vendor = "HL-DT-ST";
    optical.product = "BD-RE BU40N";
    optical.revision = "1.03";
    optical.serial = "KZL8A91234";
    optical.targetID = 9;
    units.push_back(optical);
    return true;
}

}  // namespace korvane::sim

// Golden output of the query, attribute and media commands against drives
// in the states that matter: LTO-9 loaded (drive0), LTO-8 seated (drive1),
// empty (drive2), LTO-8 loaded, and in use by another process.
#include <functional>
#include <optional>

// The case table leaves trailing members at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "ltocheck_test_support.h"
#include "sim/state.h"

using namespace korvane;
using korvane::test::LtocheckTest;

namespace {

using test::str;
const std::string &kInUse = test::kDriveInUse;

const std::string kDrive0Identity =
    "Device Information for drive 0...\n\n"
    "=== DRIVE IDENTIFICATION ===\n"
    "  Vendor:   IBM\n"
    "  Product:  ULTRIUM-HH9\n"
    "  Firmware: S9A1\n"
    "  Serial:   10WT019000\n"
    "  LTO-9+:   Yes\n";

using Setup = std::function<void(const test::TestEnvironment &)>;
using Check = std::function<void(const sim::Chassis &)>;

struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string out;
    int exitCode = 0;
    std::string err;
    Setup setup;
    Check check;  // on the chassis afterwards
};

void setMam(const test::TestEnvironment &env, std::uint16_t id, std::uint8_t format, sim::Bytes value)
{
    env.update("drive0", [&](sim::DriveState &s) { s.cartridge->mam[id] = {format, false, value}; });
}

const Setup lto8Loaded = [](const test::TestEnvironment &env) {
    env.update("drive1", [](sim::DriveState &s) { s.cartridgeState = "loaded"; });
};

const std::vector<Case> &cases()
{
    static const std::vector<Case> all = {
        {"tur loaded", {"tur", "0"}, "Test Unit Ready on drive 0...\nTest Unit Ready: OK\n"},
        {"tur seated", {"tur", "1"},
         "Test Unit Ready on drive 1...\nTest Unit Ready: NOT READY\n  Sense Key: 0x02\n  ASC/ASCQ:  0x04/0x02\n", 1},
        {"tur empty", {"tur", "2"},
         "Test Unit Ready on drive 2...\nTest Unit Ready: NOT READY\n  Sense Key: 0x02\n  ASC/ASCQ:  0x3A/0x00\n", 1},

        {"devinfo LTO-9 loaded", {"devinfo", "0"},
         kDrive0Identity + str(u8"  Part No:  02JH837\n"
             "\n=== UNIT STATUS ===\n"
             "  Ready:    Yes\n"
             "  Temperature: 38°C\n"
             "\n=== MEDIA OPTIMIZATION ===\n"
             "  Status: Complete (not needed)\n"
             "\n=== PARTITIONING ===\n"
             "  Max Partitions:  3\n"
             "  Defined:         1\n")},
        {"devinfo LTO-8 seated", {"devinfo", "1"},
         str(u8"Device Information for drive 1...\n\n"
             "=== DRIVE IDENTIFICATION ===\n"
             "  Vendor:   IBM\n"
             "  Product:  ULTRIUM-TD8\n"
             "  Firmware: Q3F5\n"
             "  Serial:   10WT018001\n"
             "  LTO-9+:   No\n"
             "  Part No:  38L7468\n"
             "\n=== UNIT STATUS ===\n"
             "  Ready:    No (SK=0x02 ASC=0x04)\n"
             "  Temperature: 38°C\n"
             "\n=== PARTITIONING ===\n"
             "  Max Partitions:  3\n"
             "  Defined:         0\n")},
        {"devinfo LTO-9 new cartridge", {"devinfo", "0"},
         kDrive0Identity + str(u8"\n=== UNIT STATUS ===\n"
             "  Ready:    Yes\n"
             "  Temperature: 41°C\n"
             "\n=== MEDIA OPTIMIZATION ===\n"
             "  Status: NEEDED - characterization required!\n"
             "\n=== PARTITIONING ===\n"
             "  Max Partitions:  3\n"
             "  Defined:         1\n"),
         0, "",
         [](const test::TestEnvironment &env) {
             env.update("drive0", [](sim::DriveState &s) {
                 s.partNumber.clear();
                 s.temperatureC = 41;
                 s.cartridge->mediaOptimisation = 1;
                 s.cartridge->partitions = 2;
             });
         }},
        {"devinfo LTO-9 with an LTO-8 cartridge", {"devinfo", "0"},
         kDrive0Identity + str(u8"  Part No:  02JH837\n"
             "\n=== UNIT STATUS ===\n"
             "  Ready:    Yes\n"
             "  Temperature: 38°C\n"
             "\n=== MEDIA OPTIMIZATION ===\n"
             "  Status: Unknown\n"
             "\n=== PARTITIONING ===\n"
             "  Max Partitions:  3\n"
             "  Defined:         1\n"),
         0, "",
         [](const test::TestEnvironment &env) {
             env.update("drive0", [](sim::DriveState &s) { s.cartridge->mediaGeneration = 8; });
         }},
        {"devinfo in use", {"devinfo", "0"}, "Device Information for drive 0...\n\n", 1,
         kInUse},

        {"qrypart LTO-9", {"qrypart", "0"},
         "Querying tape partitioning...\n"
         "  Max. Additional Partitions... 3\n"
         "  Additional Partitions defined 1\n"
         "  Partitioning Type is ........ longitudinal partitioning\n"
         "  POFM (Media Optimization).... 0\n"
         "  CLEAR ...................... 0\n"},
        {"qrypart LTO-8 two partitions", {"qrypart", "1"},
         "Querying tape partitioning...\n"
         "  Max. Additional Partitions... 3\n"
         "  Additional Partitions defined 1\n"
         "  Partitioning Type is ........ longitudinal partitioning\n",
         0, "",
         [](const test::TestEnvironment &env) {
             env.update("drive1", [](sim::DriveState &s) {
                 s.cartridgeState = "loaded";
                 s.cartridge->partitions = 2;
             });
         }},
        {"qrypart raw", {"-r", "qrypart", "2"},
         "Querying tape partitioning...\n"
         "Mode Page 0x11 (22 bytes):\n"
         "            0 1  2 3  4 5  6 7  8 9  A B  C D  E F   0123456789ABCDEF\n"
         "    0000 - 1500 1008 0000 0000 0000 0000 9108 0300  [................]\n"
         "    0010 - 0003 0900 0000                           [......]\n"
         "  Max. Additional Partitions... 3\n"
         "  Additional Partitions defined 0\n"
         "  Partitioning Type is ........ no partitioning\n"},

        {"qrymon not needed", {"qrymon", "0"}, "Querying media optimization needed...\nMedia optimization is not needed\n"},
        {"qrymon needed", {"qrymon", "0"},
         "Querying media optimization needed...\nMedia optimization IS NEEDED\n"
         "WARNING: FORMAT MEDIUM will trigger 2-3 hour characterization!\n",
         0, "",
         [](const test::TestEnvironment &env) {
             env.update("drive0", [](sim::DriveState &s) { s.cartridge->mediaOptimisation = 1; });
         }},
        {"qrymon in progress", {"qrymon", "0"}, "Querying media optimization needed...\nMedia optimization IN PROGRESS\n",
         0, "",
         [](const test::TestEnvironment &env) {
             env.update("drive0", [](sim::DriveState &s) { s.cartridge->mediaOptimisation = 2; });
         }},
        {"qrymon LTO-8 refuses the attribute", {"qrymon", "1"},
         "Querying media optimization needed...\nMedia optimization not supported (LTO-8 or earlier)\n", 0, "",
         [](const test::TestEnvironment &env) {
             lto8Loaded(env);
             env.update("drive1", [](sim::DriveState &s) {
                 s.faults.status = 0x02;
                 s.faults.statusSense = sim::hexBytes("700005000000000A00000000240000000000");
                 s.faults.statusCount = 1;
                 s.faults.statusOpcode = 0x8C;
             });
         }},
        // The cartridge has no media optimisation attribute: the drive answers
        // with the next one, which is not read as the status.
        {"qrymon LTO-8 cartridge", {"qrymon", "1"},
         "Querying media optimization needed...\nMedia optimization not supported (LTO-8 or earlier)\n", 0, "",
         lto8Loaded},
        {"qrymon empty", {"qrymon", "2"}, "Querying media optimization needed...\nFailed to query media optimization\n"},

        {"qrytemp", {"qrytemp", "0"},
         str(u8"Querying drive temperature...\n  Current Temperature: 38°C\n  Reference Temperature: 60°C\n")},
        {"qrytemp sensor reads 0", {"qrytemp", "0"}, str(u8"Querying drive temperature...\n  Reference Temperature: 60°C\n"),
         0, "",
         [](const test::TestEnvironment &env) {
             env.update("drive0", [](sim::DriveState &s) { s.temperatureC = 0; });
         }},
        {"qrytemp raw", {"-r", "qrytemp", "1"},
         str(u8"Querying drive temperature...\n"
             "Log Page 0x0D (Temperature) (16 bytes):\n"
             "            0 1  2 3  4 5  6 7  8 9  A B  C D  E F   0123456789ABCDEF\n"
             "    0000 - 0D00 000C 0000 0302 0026 0001 0302 003C  [.........&.....<]\n"
             "  Current Temperature: 38°C\n"
             "  Reference Temperature: 60°C\n")},
        {"qryhumid LTO-9", {"qryhumid", "0"},
         "Querying drive humidity...\n"
         "\n=== Environmental Conditions ===\n"
         "\n  Humidity Sensor:      Present (LTO-9+)\n"
         "  Min Humidity:         18%\n"
         "  Current Humidity:     40%\n"
         "  Humidity Threshold:   9%\n"},
        // Drives before LTO-9 have no humidity sensor: parameter 0003h is no humidity.
        {"qryhumid LTO-8", {"qryhumid", "1"},
         "Querying drive humidity...\n"
         "\n=== Environmental Conditions ===\n"
         "\n  Humidity Sensor:      Not present (LTO-8 or earlier)\n"
         "  Note: LTO-8 returns default values, not actual humidity\n"
         "  Raw param 0x0003:     588 (not valid humidity)\n",
         0, "", lto8Loaded},
        {"qryhumid in use", {"qryhumid", "0"}, "Querying drive humidity...\n", 1,
         kInUse},

        {"density LTO-9", {"density", "0"},
         "Reporting density support...\n"
         "  Drive: IBM ULTRIUM-HH9\n"
         "  Available Length: 106 bytes\n\n"
         "  [0] LTO-8 (0x5E): Ultrium 8/32T\n"
         "      Capacity: 12000000 MB, Write: Yes, Default: No\n"
         "  [1] LTO-9 (0x60): Ultrium 9/32T\n"
         "      Capacity: 18000000 MB, Write: Yes, Default: Yes\n"},
        {"density LTO-7 empty", {"density", "2"},
         "Reporting density support...\n"
         "  Drive: IBM ULTRIUM-HH7\n"
         "  Available Length: 158 bytes\n\n"
         "  [0] LTO-5 (0x58): Ultrium 5/16T\n"
         "      Capacity: 1500000 MB, Write: No, Default: No\n"
         "  [1] LTO-6 (0x5A): Ultrium 6/16T\n"
         "      Capacity: 2500000 MB, Write: Yes, Default: No\n"
         "  [2] LTO-7 (0x5C): Ultrium 7/32T\n"
         "      Capacity: 6000000 MB, Write: Yes, Default: Yes\n"},

        {"logsense tape capacity", {"logsense", "0", "0x31"},
         "Reading Log Page 0x31 (subpage 0x00)...\n"
         "            0 1  2 3  4 5  6 7  8 9  A B  C D  E F   0123456789ABCDEF\n"
         "    0000 - 3100 0020 0001 0004 0005 3D1A 0002 0004  [1.. ......=.....]\n"
         "    0010 - 0100 B21F 0003 0004 0005 3D1A 0004 0004  [..........=.....]\n"
         "    0020 - 0100 B21F                                [....]\n"
         "\nPage Length: 32 bytes\n"
         "Total parameters: 4\n"},
        {"logsense verbose subpage", {"-v", "logsense", "0", "LP0x37", "0x40"},
         "Reading Log Page 0x37 (subpage 0x40)...\n"
         "  CDB (6 bytes): 12 00 00 00 60 00 \n"
         "  Result: 0x00000000, Status: 0, Transferred: 96\n"
         "  CDB (6 bytes): 12 01 80 00 40 00 \n"
         "  Result: 0x00000000, Status: 0, Transferred: 14\n"
         "  CDB (10 bytes): 4d 00 77 40 00 00 00 10 00 00 \n"
         "  Result: 0x00000000, Status: 0, Transferred: 36\n"
         "            0 1  2 3  4 5  6 7  8 9  A B  C D  E F   0123456789ABCDEF\n"
         "    0000 - 7740 0020 0000 0004 0000 0000 0001 0004  [w@. ............]\n"
         "    0010 - 0000 0007 0002 0004 0000 0000 0003 0004  [................]\n"
         "    0020 - 0000 0000                                [....]\n"
         "\nPage Length: 32 bytes\n"
         "  Param 0x0000: len=4 value=00000000\n"
         "  Param 0x0001: len=4 value=00000007\n"
         "  Param 0x0002: len=4 value=00000000\n"
         "  Param 0x0003: len=4 value=00000000\n"
         "Total parameters: 4\n",
         0, "",
         [](const test::TestEnvironment &env) {
             env.update("drive0", [](sim::DriveState &s) { s.counters["37.4001"] = 7; });
         }},
        // Without a cartridge the capacity page reads all zero.
        {"logsense empty drive", {"-v", "logsense", "2", "0x31"},
         "Reading Log Page 0x31 (subpage 0x00)...\n"
         "  CDB (6 bytes): 12 00 00 00 60 00 \n"
         "  Result: 0x00000000, Status: 0, Transferred: 96\n"
         "  CDB (6 bytes): 12 01 80 00 40 00 \n"
         "  Result: 0x00000000, Status: 0, Transferred: 14\n"
         "  CDB (10 bytes): 4d 00 71 00 00 00 00 10 00 00 \n"
         "  Result: 0x00000000, Status: 0, Transferred: 36\n"
         "            0 1  2 3  4 5  6 7  8 9  A B  C D  E F   0123456789ABCDEF\n"
         "    0000 - 3100 0020 0001 0004 0000 0000 0002 0004  [1.. ............]\n"
         "    0010 - 0000 0000 0003 0004 0000 0000 0004 0004  [................]\n"
         "    0020 - 0000 0000                                [....]\n"
         "\nPage Length: 32 bytes\n"
         "  Param 0x0001: len=4 value=00000000\n"
         "  Param 0x0002: len=4 value=00000000\n"
         "  Param 0x0003: len=4 value=00000000\n"
         "  Param 0x0004: len=4 value=00000000\n"
         "Total parameters: 4\n"},
        {"logsense unsupported page", {"logsense", "2", "0x3F"},
         "Reading Log Page 0x3F (subpage 0x00)...\nFailed to read log page 0x3F\n", 1},

        {"modepage partition", {"modepage", "0", "0x11"},
         "Reading Mode Page 0x11...\n"
         "            0 1  2 3  4 5  6 7  8 9  A B  C D  E F   0123456789ABCDEF\n"
         "    0000 - 1700 1008 6000 0000 0000 0000 910A 0301  [....`...........]\n"
         "    0010 - 1803 0900 0168 44E8                      [.....hD.]\n"},
        {"modepage unsupported", {"modepage", "0", "5"}, "Reading Mode Page 0x05...\nFailed to read mode page 0x05\n", 1},

        {"readattr barcode", {"readattr", "0", "2054"},
         "Reading MAM Attribute 0x0806...\n"
         "            0 1  2 3  4 5  6 7  8 9  A B  C D  E F   0123456789ABCDEF\n"
         "    0000 - 0000 0096 0806 0100 204B 5A30 3030 314C  [........ KZ0001L]\n"
         "    0010 - 3920 2020 2020 2020 2020 2020 2020 2020  [9               ]\n"
         "    0020 - 2020 2020 2020 2020 2008 0702 0050 6B6F  [         ....Pko]\n"
         "    0030 - 7276 616E 652D 6D61 6320 2020 2020 2020  [rvane-mac       ]\n"
         "    0040 - 2020 2020 2020 2020 2020 2020 2020 2020  [                ]\n"
         "    0050 - 2020 2020 2020 2020 2020 2020 2020 2020  [                ]\n"
         "    0060 - 2020 2020 2020 2020 2020 2020 2020 2020  [                ]\n"
         "    0070 - 2020 2020 2020 2020 2020 2020 2020 0C00  [              ..]\n"
         "    0080 - 8000 0200 0110 1080 0001 0010 1180 0001  [................]\n"
         "    0090 - 0111 0080 0004 0005 F424                 [.........$]\n"
         "\nAttribute ID: 0x0806, Length: 32\n"
         "Value (string): \"KZ0001L9\"\n"},
        // Vendor attributes come after the standard ones: the reply holds only them.
        {"readattr 64-bit number", {"readattr", "0", "0x1401"},
         "Reading MAM Attribute 0x1401...\n"
         "            0 1  2 3  4 5  6 7  8 9  A B  C D  E F   0123456789ABCDEF\n"
         "    0000 - 0000 000D 1401 0000 0800 0000 0000 0012  [................]\n"
         "    0010 - 34                                       [4]\n"
         "\nAttribute ID: 0x1401, Length: 8\n"
         "Value (uint64):  4660\n",
         0, "",
         [](const test::TestEnvironment &env) { setMam(env, 0x1401, 0, {0, 0, 0, 0, 0, 0, 0x12, 0x34}); }},
        {"readattr 12-byte number", {"readattr", "0", "0x1401"},
         "Reading MAM Attribute 0x1401...\n"
         "            0 1  2 3  4 5  6 7  8 9  A B  C D  E F   0123456789ABCDEF\n"
         "    0000 - 0000 0011 1401 0000 0C01 0203 0405 0607  [................]\n"
         "    0010 - 0809 0A0B 0C                             [.....]\n"
         "\nAttribute ID: 0x1401, Length: 12\n",
         0, "",
         [](const test::TestEnvironment &env) { setMam(env, 0x1401, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}); }},
        // An absent attribute: the drive answers with the next one, whose
        // value is not taken for the one asked for.
        {"readattr next attribute", {"readattr", "0", "0x1400"},
         "Reading MAM Attribute 0x1400...\n"
         "            0 1  2 3  4 5  6 7  8 9  A B  C D  E F   0123456789ABCDEF\n"
         "    0000 - 0000 000D 1401 0000 0800 0000 0000 0012  [................]\n"
         "    0010 - 34                                       [4]\n"
         "\nAttribute ID: 0x1401, Length: 8\n",
         0, "",
         [](const test::TestEnvironment &env) { setMam(env, 0x1401, 0, {0, 0, 0, 0, 0, 0, 0x12, 0x34}); }},
        // Trailing blanks are removed before the text ends at its first NUL.
        {"readattr text padded with NULs", {"readattr", "0", "0x1401"},
         "Reading MAM Attribute 0x1401...\n"
         "            0 1  2 3  4 5  6 7  8 9  A B  C D  E F   0123456789ABCDEF\n"
         "    0000 - 0000 000D 1401 0200 0841 4220 2000 0020  [.........AB  .. ]\n"
         "    0010 - 00                                       [.]\n"
         "\nAttribute ID: 0x1401, Length: 8\n"
         "Value (string): \"AB  \"\n",
         0, "",
         [](const test::TestEnvironment &env) { setMam(env, 0x1401, 2, {'A', 'B', ' ', ' ', 0, 0, ' ', 0}); }},
        {"readattr absent", {"readattr", "0", "0xFFFF"},
         "Reading MAM Attribute 0xFFFF...\nAttribute 0xFFFF not present on this medium (SK=0x05 ASC=0x24 ASCQ=0x00)\n",
         1},
        {"readattr no cartridge", {"readattr", "2", "0x0806"},
         "Reading MAM Attribute 0x0806...\nFailed to read attribute (SK=0x02 ASC=0x3A ASCQ=0x00)\n", 1},

        {"readitdvpd", {"readitdvpd", "0"}, "drive_pn=02JH837\nmfg_date=06142023\ndrive_ec=N12345\n"},
        {"readitdvpd nothing known", {"readitdvpd", "tape1"}, "", 0, "",
         [](const test::TestEnvironment &env) {
             env.update("drive1", [](sim::DriveState &s) {
                 s.partNumber.clear();
                 s.manufactureDate.clear();
                 s.ecLevel.clear();
             });
         }},
        {"readitdvpd in use", {"readitdvpd", "0"}, "", 1,
         kInUse},

        {"load seated", {"load", "1"}, "Loading tape in drive 1...\nLoad: OK\n", 0, "", {},
         [](const sim::Chassis &c) { EXPECT_EQ(c.load("drive1")->cartridgeState, "loaded"); }},
        {"load nothing", {"load", "2"}, "Loading tape in drive 2...\nLoad: FAILED\n", 1},
        {"unthread keeps the cartridge", {"unthread", "0"},
         "Unthreading tape in drive 0 (HOLD=1, cartridge stays in drive)...\nUnthread: OK\n", 0, "", {},
         [](const sim::Chassis &c) { EXPECT_EQ(c.load("drive0")->cartridgeState, "seated"); }},
        {"unload ejects", {"unload", "1"}, "Unloading tape from drive 1...\nUnload: OK\n", 0, "", lto8Loaded,
         [](const sim::Chassis &c) { EXPECT_EQ(c.load("drive1")->cartridgeState, "none"); }},
        {"rewind", {"rewind", "0"}, "Rewinding tape in drive 0...\nRewind: OK\n", 0, "",
         [](const test::TestEnvironment &env) {
             env.update("drive0", [](sim::DriveState &s) { s.cartridge->positionBytes = 4096; });
         },
         [](const sim::Chassis &c) { EXPECT_EQ(c.load("drive0")->cartridge->positionBytes, 0u); }},
        {"rewind empty", {"rewind", "2"}, "Rewinding tape in drive 2...\nRewind: FAILED\n", 1},

        {"selftest", {"selftest", "0"}, "Issuing drive self-test on drive 0...\nSelf-test: PASSED\n"},
        // Sense byte 2 carries ILI besides the hardware error: the key is masked.
        {"selftest hardware error", {"selftest", "0"},
         "Issuing drive self-test on drive 0...\nSelf-test: FAILED (SK=0x04 ASC=0x40 ASCQ=0x80)\n", 1, "",
         [](const test::TestEnvironment &env) {
             env.update("drive0", [](sim::DriveState &s) {
                 s.faults.status = 0x02;
                 s.faults.statusSense = sim::hexBytes("700024000000000A00000000408000000000");
                 s.faults.statusCount = 1;
                 s.faults.statusOpcode = 0x1D;
             });
         }},

        {"rmp dry run LTO-9", {"-n", "rmp", "0"},
         "Current additional partitions: 1\n"
         "[DRY RUN] Would send REWIND + FORMAT MEDIUM\n"
         "[DRY RUN] WARNING: LTO-9+ may trigger characterization!\n"},
        {"rmp dry run LTO-8", {"-n", "rmp", "1"},
         "Current additional partitions: 1\n"
         "[DRY RUN] Would send REWIND + FORMAT MEDIUM\n",
         0, "",
         [](const test::TestEnvironment &env) {
             env.update("drive1", [](sim::DriveState &s) { s.cartridge->partitions = 2; });
         }},
        {"rmp no cartridge", {"rmp", "2"},
         "Current additional partitions: 0\nDrive not ready (SK=0x02 ASC=0x3A ASCQ=0x00) - tape loaded?\n", 1},
        {"rmp LTFS tape", {"rmp", "0"},
         "Current additional partitions: 1\n"
         "Rewinding to BOT...\n"
         "Sending FORMAT MEDIUM (default format, removes partitions)...\n"
         "WARNING: LTO-9+ may trigger media optimization (2-3 hours)\n"
         "FORMAT MEDIUM: OK\n",
         0, "",
         [](const test::TestEnvironment &env) {
             env.update("drive0", [](sim::DriveState &s) { s.cartridge->partitions = 2; });
         },
         [](const sim::Chassis &c) {
             const auto s = c.load("drive0");
             EXPECT_EQ(s->cartridge->partitions, 1);
             EXPECT_FALSE(s->cartridge->ltfsFormatted);
         }},
        {"rmp write protected", {"rmp", "0"},
         "Current additional partitions: 1\n"
         "Rewinding to BOT...\n"
         "Sending FORMAT MEDIUM (default format, removes partitions)...\n"
         "WARNING: LTO-9+ may trigger media optimization (2-3 hours)\n"
         "FORMAT MEDIUM: FAILED (SK=0x07 ASC=0x27 ASCQ=0x00)\n",
         1, "",
         [](const test::TestEnvironment &env) {
             env.update("drive0", [](sim::DriveState &s) { s.cartridge->writeProtected = true; });
         }},
    };
    return all;
}

}  // namespace

TEST_F(LtocheckTest, CommandOutput)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        test::TestEnvironment fresh("demo", 1000.0);
        if (c.setup)
            c.setup(fresh);
        std::optional<sim::FileLock> held;
        if (c.name.find("in use") != std::string::npos)
            held.emplace(fresh.chassis().exclusivePath("drive0"), true, false);
        const auto r = ltocheck(c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.exitCode, c.exitCode);
        if (c.check)
            c.check(fresh.chassis());
    }
}

// A dry run of rmp sends nothing that changes the medium.
TEST_F(LtocheckTest, DryRunSendsOnlyReads)
{
    captureCommands();
    ASSERT_EQ(ltocheck({"-n", "rmp", "0"}).exitCode, 0);
    EXPECT_EQ(commandsSentTo("drive0"),
              (std::vector<std::string>{"120000006000", "120180004000", "1A0011004000"}));
}

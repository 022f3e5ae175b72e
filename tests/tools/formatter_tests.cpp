// Pure parsers and formatters: cartridge memory texts, sizes, throughput rows
// and summaries, result files, firmware file names, ITDT scan lines, ltfsck
// listings, korvane-ltocheck lines and mount listings.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "tools/itdt_command_runner.h"
#include "tools/ltfs_command_runner.h"
#include "tools_test_support.h"

using R = ITDTCommandRunner;
using L = LTFSCommandRunner;

// Checks at compile time that the runner's nested MAMAttributes is the same type as the free one,
// so the tests below may build and compare records under either name.
static_assert(std::is_same_v<ITDTCommandRunner::MAMAttributes, MAMAttributes>);

// Runs each text helper of a cartridge memory record over tables of raw field values. Every helper
// gives an empty optional while its field is absent, and a formatted or fallback text once the
// field is set.
TEST(MamTexts, ComputedProperties)
{
    MAMAttributes m;
    // A default-constructed record equals a value-initialised one, so every optional field starts
    // absent.
    EXPECT_EQ(m, MAMAttributes{});  // all absent is a valid record
    EXPECT_FALSE(m.remainingCapacityPercent());
    EXPECT_FALSE(m.tapeMotionText());
    EXPECT_FALSE(m.lastLoadDriveSerialText());
    EXPECT_FALSE(m.mediumTypeText());
    EXPECT_FALSE(m.manufactureDateText());
    EXPECT_FALSE(m.eodValidityText());
    EXPECT_FALSE(m.lastWrittenText());

    // Each entry is remaining, maximum and wanted percent. For example, 50 of 200 gives 25.
    // Remaining above maximum (300 of 200) is capped at 100. A zero maximum gives no percent. In
    // the last entry the true ratio is just under one half, so the whole-number result is 49.
    const std::tuple<std::uint64_t, std::uint64_t, std::optional<int>> percents[] = {
        {0, 100, 0}, {50, 200, 25}, {300, 200, 100}, {1, 0, std::nullopt},
        {~0ULL / 2, ~0ULL, 49}};  // no overflow in the product
    // Both capacities are reassigned on every pass, so no entry depends on the one before it. On
    // failure the pair is printed as rem/max.
    for (const auto &[rem, max, want] : percents) {
        m.remainingCapacityGB = rem;
        m.maximumCapacityGB = max;
        EXPECT_EQ(m.remainingCapacityPercent(), want) << rem << "/" << max;
    }

    // From 1000 metres up the text is kilometres with one decimal (1234 gives "1.2km"). Below that
    // it is whole metres, down to "0m".
    const std::pair<std::uint64_t, const char *> motion[] = {
        {1234, "1.2km"}, {1000, "1.0km"}, {999, "999m"}, {0, "0m"}};
    for (const auto &[metres, text] : motion) {
        m.tapeMotionMeters = metres;
        EXPECT_EQ(m.tapeMotionText(), QString::fromUtf8(text));
    }

    // The word after the last run of blanks is kept, leading blanks included. A single word comes
    // back as is. When nothing follows the blanks, the input is returned untouched with its
    // trailing blanks, and an empty serial stays empty.
    const std::pair<const char *, const char *> serials[] = {
        {"IBM     10WT012345", "10WT012345"}, {"  IBM 10WT0", "10WT0"}, {"SINGLE", "SINGLE"},
        {"IBM    ", "IBM    "}, {"", ""}};
    for (const auto &[in, out] : serials) {
        m.lastLoadDriveSerial = QString::fromUtf8(in);
        EXPECT_EQ(m.lastLoadDriveSerialText(), QString::fromUtf8(out)) << in;
    }

    // Only 0, 1 and 0x80 have names. Any other value is upper-case hexadecimal with at least two
    // digits, so 2 gives "0x02" and 0x1FF keeps all three digits rather than being cut to a byte.
    const std::pair<std::uint64_t, const char *> types[] = {
        {0, "Data"}, {1, "Cleaning"}, {0x80, "WORM"}, {2, "0x02"}, {0x1FF, "0x1FF"}};
    for (const auto &[v, text] : types) {
        m.mediumType = v;
        EXPECT_EQ(m.mediumTypeText(), QString::fromUtf8(text));
    }

    // An eight-character YYYYMMDD value becomes "DD Mon YYYY". Month 13, a dashed date and a blank
    // where the month starts all come back raw. The month piece "+1" is still read as January. The
    // last entry shows that only the month is checked as a number: year and day are copied as
    // text.
    const std::pair<const char *, const char *> dates[] = {
        {"20230415", "15 Apr 2023"}, {"20231301", "20231301"}, {"2023-04-15", "2023-04-15"},
        {"2023+101", "01 Jan 2023"}, {"2023 101", "2023 101"}, {"abcd12xy", "xy Dec abcd"}};
    for (const auto &[in, out] : dates) {
        m.manufactureDate = QString::fromUtf8(in);
        EXPECT_EQ(m.manufactureDateText(), QString::fromUtf8(out)) << in;
    }

    // Values 0 to 3 have names. Anything else falls back to four-digit hexadecimal ("0x0004"),
    // unlike the two-digit form used for medium types.
    const std::pair<std::uint64_t, const char *> eod[] = {
        {0, "Unknown"}, {1, "Valid"}, {2, "Invalid (power loss)"}, {3, "Invalid (write error)"},
        {4, "0x0004"}};
    for (const auto &[v, text] : eod) {
        m.eodValidity = v;
        EXPECT_EQ(m.eodValidityText(), QString::fromUtf8(text));
    }

    // Twelve characters are cut by position into "YYYY-MM-DD HH:MM", letters included, as the last
    // entry shows. Eleven characters fail the length check and come back unchanged.
    const std::pair<const char *, const char *> written[] = {
        {"202403151407", "2024-03-15 14:07"}, {"20240315140", "20240315140"},
        {"abcdefghijkl", "abcd-ef-gh ij:kl"}};
    for (const auto &[in, out] : written) {
        m.dateTimeLastWritten = QString::fromUtf8(in);
        EXPECT_EQ(m.lastWrittenText(), QString::fromUtf8(out));
    }
}

// Covers the static density-code and size formatters that the drive views use.
TEST(MamTexts, DensityAndSizes)
{
    // Known codes give a generation name plus the code in upper-case hexadecimal with an "h"
    // suffix. Unknown codes, even 0x61 between two known ones, fall back to "0x" and two hex
    // digits.
    const std::pair<std::uint8_t, const char *> densities[] = {
        {0x44, "LTO-3 (44h)"}, {0x46, "LTO-4 (46h)"}, {0x58, "LTO-5 (58h)"},
        {0x5A, "LTO-6 (5Ah)"}, {0x5C, "LTO-7 (5Ch)"}, {0x5D, "LTO-M8 (5Dh)"},
        {0x5E, "LTO-8 (5Eh)"}, {0x60, "LTO-9 (60h)"}, {0x62, "LTO-10 (62h)"},
        {0x63, "LTO-10P (63h)"}, {0x61, "0x61"}, {0x00, "0x00"}, {0x4C, "0x4C"}};
    for (const auto &[code, text] : densities)
        EXPECT_EQ(R::densityCodeName(code), QString::fromUtf8(text));

    // 953675 MiB is the smallest count whose bytes reach 10^12.
    const std::pair<std::uint64_t, const char *> capacities[] = {
        {18000000, "18.87 TB"}, {953675, "1.00 TB"}, {953674, "931.3 GB"},
        {1024, "1.0 GB"}, {1023, "1023 MiB"}, {0, "0 MiB"}};
    // The input is MiB. TB is decimal with two places: 18000000 MiB is about 1.887e13 bytes,
    // giving "18.87 TB". GB is MiB/1024 with one place: 953674/1024 is 931.32, giving "931.3 GB".
    // From 1024 MiB down, the text switches to whole MiB below 1024.
    for (const auto &[mib, text] : capacities)
        EXPECT_EQ(R::capacityText(mib), QString::fromUtf8(text)) << mib;

    // The input is MB, with binary steps. 2621440/1048576 is 2.5 TB with one decimal. GB is a
    // whole number, rounded: 1600/1024 is 1.5625, which gives "2 GB", not 1. Below 1024 the value
    // stays in MB.
    const std::pair<std::uint64_t, const char *> sizes[] = {
        {1048576, "1.0 TB"}, {2621440, "2.5 TB"}, {1600, "2 GB"}, {1024, "1 GB"},
        {1023, "1023 MB"}, {0, "0 MB"}};
    for (const auto &[mb, text] : sizes)
        EXPECT_EQ(R::dataSizeText(mb), QString::fromUtf8(text)) << mb;
}

// Feeds one block of throughput output in which only three rows are well formed. Each other row
// breaks one rule: word count, run number, integer fields, finite and non-negative numbers, or
// control characters.
TEST(ThroughputRows, RowsAndPassedOverLines)
{
    // The header, the ruler and every malformed row must be skipped rather than ending the parse,
    // because later valid rows (#4 after the header, #8 after several bad rows) are still
    // expected.
    const QString text = QStringLiteral(
        "Run  Compr  Block(KiB)  Size(MB)  Time(s)  Rate(MB/s)\n"
        "------------------------------------------------------\n"
        "#3 no 256 10240.00 41.20 248.54\n"
        "  #4\tYES 512 20480 60 341.33  \n"
        "#5 no 256 10240.00 41.20 248.54 extra\n"      // seven words
        "# no 256 10240.00 41.20 248.54\n"             // no run number
        "#A no 256 10240.00 41.20 248.54\n"            // not a number
        "#6 no 256 10,240.00 41.20 248.54\n"           // thousands separator
        "#7 no 25x 10240.00 41.20 248.54\n"            // block size not an integer
        "#8 no 256 1e3 4 250\n"
        "#99999999999999999999 no 256 1 1 1\n"         // overflow
        "#9 no 256 10240.00 41.20 \x01\x02\n"          // control characters
        "#10 no 256 10240.00 41.20 nan\n"              // figures that are not finite
        "#11 no 256 10240.00 inf 248.54\n"
        "#12 no 256 INFINITY 41.20 248.54\n"
        "#13 no 256 10240.00 41.20 -nan\n"
        "#14 no 256 1e999 41.20 248.54\n"              // beyond a double
        "#15 no 256 10240.00 41.20 -248.54\n"          // negative figures
        "#16 no 256 -10240.00 41.20 248.54\n"
        "#17 no 256 10240.00 -41.20 248.54\n"
        "#18 no -256 10240.00 41.20 248.54\n"
        "#-19 no 256 10240.00 41.20 248.54\n");
    const auto rows = R::parseThroughputRows(text);
    // Of the twenty lines only #3, #4 and #8 survive. The surrounding blanks and tab of #4 and the
    // "YES" written in capitals are both accepted.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0], (ITDTThroughputRow{3, false, 256, 10240.0, 41.2, 248.54}));
    EXPECT_EQ(rows[1], (ITDTThroughputRow{4, true, 512, 20480, 60, 341.33}));
    // Size and time accept exponent notation: "1e3" reads as 1000 MB, giving 4 seconds at 250
    // MB/s.
    EXPECT_EQ(rows[2], (ITDTThroughputRow{8, false, 256, 1000, 4, 250}));
    // An empty list averages to 0.
    EXPECT_DOUBLE_EQ(R::averageDataRate({}), 0);
}

// Summaries group rows by compression and total the sizes and times.
TEST(ThroughputRows, Summary)
{
    // With no rows the summary is the fixed sentence, whatever drive name is passed.
    EXPECT_EQ(R::throughputSummary({}, QStringLiteral("HH9")), QStringLiteral("No throughput data recorded."));
    // One compressed row: no uncompressed rows, so that average is 0. The 512 MB total is 512/1024
    // = 0.5 GB, and 120 s is 2.0 min. The peak is the highest single rate.
    EXPECT_EQ(R::throughputSummary({{1, true, 256, 512, 120, 300}}, QStringLiteral("ULTRIUM-HH9")),
              QStringLiteral("Drive: ULTRIUM-HH9\n\n"
                             "Uncompressed avg: 0 MB/s\n"
                             "Compressed avg:   300 MB/s\n"
                             "Peak rate:        300 MB/s\n"
                             "Total data:       0.5 GB\n"
                             "Total time:       2.0 min"));
    // The uncompressed average is taken over the first two rows only: (200+300)/2 = 250. The peak,
    // 400, comes from the compressed row, so the peak spans both groups.
    const QList<ITDTThroughputRow> rows{{1, false, 256, 1024, 30, 200},
                                        {2, false, 256, 1024, 30, 300},
                                        {3, true, 256, 1024, 30, 400}};
    EXPECT_TRUE(R::throughputSummary(rows, {}).contains(QStringLiteral("Uncompressed avg: 250 MB/s\n")));
    EXPECT_TRUE(R::throughputSummary(rows, {}).contains(QStringLiteral("Peak rate:        400 MB/s\n")));
}

// Lists result files by extension (.blz and .dmp).
TEST(ResultFiles, ExtensionsHiddenFilesAndTextOrder)
{
    QTemporaryDir dir;
    // The .txt file must be left out. "a.DMP" checks that extension matching ignores case, and
    // ".x.blz" checks that hidden names are kept.
    for (const char *name : {"c.txt", "b.blz", "a.DMP", ".x.blz", "run9.blz", "run10.blz"})
        QFile(dir.filePath(QString::fromUtf8(name))).open(QIODevice::WriteOnly);
    // A folder whose name only contains ".dmp" but ends in ".d" must not be listed.
    QDir().mkdir(dir.filePath(QStringLiteral("sub.dmp.d")));
    // Reduces full paths to bare file names so the expected lists do not depend on the temporary
    // folder's path.
    auto names = [](const QStringList &paths) {
        QStringList out;
        for (const auto &p : paths)
            out << QFileInfo(p).fileName();
        return out;
    };
    // The order is plain text order, so "run10.blz" sorts before "run9.blz".
    EXPECT_EQ(names(R::resultFiles(dir.path())),
              (QStringList{".x.blz", "a.DMP", "b.blz", "run10.blz", "run9.blz"}));
    // Same entries as above, narrowed to the .blz extension.
    EXPECT_EQ(names(R::blzFiles(dir.path())), (QStringList{".x.blz", "b.blz", "run10.blz", "run9.blz"}));
    EXPECT_TRUE(R::resultFiles(dir.filePath(QStringLiteral("missing"))).isEmpty());
    // A path naming a regular file gives an empty list, the same as a missing folder.
    EXPECT_TRUE(R::resultFiles(QFile::decodeName(__FILE__)).isEmpty());  // a file, not a folder
}

// Splits firmware file names into generation, version, interface and form factor, then derives the
// product identification and the text a drive is compared against.
TEST(FirmwareFileNames, PartsTargetsAndWarnings)
{
    // Underscores separate the pieces and the folder part is dropped. The last field keeps the
    // bare file name, extension included.
    auto info = R::parseFirmwareFileName(QStringLiteral("/fw/LTO9_N1C0_sas_fh.ro"));
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, (R::FirmwareFileInfo{"LTO9", "N1C0", "sas", "fh", "LTO9_N1C0_sas_fh.ro"}));
    // Generation 9 with form "fh" maps to the "TD" identification.
    EXPECT_EQ(info->expectedProductID(), QStringLiteral("ULTRIUM-TD9"));
    EXPECT_EQ(info->targetDescription(), QStringLiteral("LTO-9 Full-Height SAS"));
    // The warning names the target description, the expected identification and the selected
    // drive's own identification.
    EXPECT_EQ(info->compatibilityWarning(QStringLiteral("ULTRIUM-HH9")),
              QStringLiteral("This file targets LTO-9 Full-Height SAS drives (ULTRIUM-TD9) but the "
                             "selected drive is ULTRIUM-HH9."));
    // A lower-case identification still matches, so the comparison ignores case.
    EXPECT_FALSE(info->compatibilityWarning(QStringLiteral("ultrium-td9")));

    // Dots separate pieces too. Generation and version come back upper case, interface and form
    // factor lower case, and the file name exactly as given.
    info = R::parseFirmwareFileName(QStringLiteral("lto8.abcd.FCP.HH.fw"));
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, (R::FirmwareFileInfo{"LTO8", "ABCD", "fcp", "hh", "lto8.abcd.FCP.HH.fw"}));
    EXPECT_EQ(info->expectedProductID(), QStringLiteral("ULTRIUM-HH8"));
    EXPECT_EQ(info->targetDescription(), QStringLiteral("LTO-8 Half-Height Fibre Channel"));

    // Three pieces are too few to give a result.
    EXPECT_FALSE(R::parseFirmwareFileName(QStringLiteral("LTO9_N1C0_sas")));
    EXPECT_FALSE(R::parseFirmwareFileName(QString()));
    // Two adjacent underscores give an empty version rather than a parse failure.
    info = R::parseFirmwareFileName(QStringLiteral("LTO9__sas_hh.bin"));  // an empty piece counts
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version, QString());
    // Blanks and tabs around the drive's identification are trimmed before the comparison.
    EXPECT_FALSE(info->compatibilityWarning(QStringLiteral("  ULTRIUM-HH9 \t")));

    // "LTOA" is read as generation 10. Generation 5, and a form factor other than "fh" or "hh",
    // give no expected identification but still a description; "xx" is described as Full-Height.
    const std::tuple<const char *, std::optional<QString>, const char *> table[] = {
        {"LTOA_X1Y2_sas_hh.bin", QStringLiteral("ULTRIUM-TDA"), "LTO-10 Half-Height SAS"},
        {"LTO5_A1B2_sas_hh.bin", std::nullopt, "LTO-5 Half-Height SAS"},
        {"LTO9_A1B2_sas_xx.bin", std::nullopt, "LTO-9 Full-Height SAS"},
        {"LTO7_A1B2_sas_fh.bin", QStringLiteral("ULTRIUM-FH7"), "LTO-7 Full-Height SAS"},
        {"LTO6_A1B2_sas_hh.bin", QStringLiteral("ULTRIUM-HH6"), "LTO-6 Half-Height SAS"}};
    for (const auto &[name, expected, description] : table) {
        info = R::parseFirmwareFileName(QString::fromUtf8(name));
        ASSERT_TRUE(info) << name;
        EXPECT_EQ(info->expectedProductID(), expected) << name;
        EXPECT_EQ(info->targetDescription(), QString::fromUtf8(description)) << name;
        // Without an expected identification there is nothing to compare, so no drive gets a
        // warning.
        if (!expected) {
            EXPECT_FALSE(info->compatibilityWarning(QStringLiteral("ANY")));
        }
    }
}

// Full-height LTO-6 to LTO-8 drives report the "TD" form (ULTRIUM-TD8): a
// full-height file of their generation fits them as well as the "FH" form;
// every other pairing keeps its answer.
TEST(FirmwareFileNames, FullHeightFilesFitTheDrivesThatReportTD)
{
    // One row per file and drive pairing; fits means no compatibility warning.
    const struct {
        const char *file;
        const char *drive;
        bool fits;
    } cases[] = {
        {"LTO8_Q3G0_sas_fh.fmrz", "ULTRIUM-TD8", true},   {"LTO8_Q3G0_sas_fh.fmrz", " ultrium-td8 ", true},
        {"LTO8_Q3G0_sas_fh.fmrz", "ULTRIUM-FH8", true},   {"LTO7_H991_sas_fh.fmrz", "ULTRIUM-TD7", true},
        {"LTO6_G9Q2_fcp_fh.fmrz", "ULTRIUM-TD6", true},   {"LTO9_S9B0_sas_fh.fmrz", "ULTRIUM-TD9", true},
        {"LTO8_Q3G0_sas_fh.fmrz", "ULTRIUM-HH8", false},  {"LTO8_Q3G0_sas_fh.fmrz", "ULTRIUM-TD7", false},
        {"LTO8_Q3G0_sas_fh.fmrz", "ULTRIUM-TD9", false},  {"LTO8_Q3G0_sas_hh.fmrz", "ULTRIUM-TD8", false},
        {"LTO9_S9B0_sas_fh.fmrz", "ULTRIUM-FH9", false},  {"LTO7_H991_sas_hh.fmrz", "ULTRIUM-TD7", false},
    };
    for (const auto &c : cases) {
        const auto info = R::parseFirmwareFileName(QString::fromUtf8(c.file));
        ASSERT_TRUE(info) << c.file;
        // An empty optional from compatibilityWarning means the drive fits, so negating it gives
        // the fit flag.
        EXPECT_EQ(!info->compatibilityWarning(QString::fromUtf8(c.drive)), c.fits) << c.file << " on " << c.drive;
    }
    // The table of expected identifications is unchanged; the TD form is
    // accepted beside it.
    EXPECT_EQ(R::parseFirmwareFileName(QStringLiteral("LTO8_Q3G0_sas_fh.fmrz"))->expectedProductID(),
              QStringLiteral("ULTRIUM-FH8"));
    // For the generation-8 full-height file, the expected "FH" identification comes first and the
    // "TD" form second. Generation 9 lists only TD9, because TD is already its expected form.
    // Half-height files list only their "HH" identification, and generation 5 lists none.
    EXPECT_EQ(R::parseFirmwareFileName(QStringLiteral("LTO8_Q3G0_sas_fh.fmrz"))->acceptedProductIDs(),
              (QStringList{QStringLiteral("ULTRIUM-FH8"), QStringLiteral("ULTRIUM-TD8")}));
    EXPECT_EQ(R::parseFirmwareFileName(QStringLiteral("LTO9_S9B0_sas_fh.fmrz"))->acceptedProductIDs(),
              QStringList{QStringLiteral("ULTRIUM-TD9")});
    EXPECT_EQ(R::parseFirmwareFileName(QStringLiteral("LTO8_Q3G0_sas_hh.fmrz"))->acceptedProductIDs(),
              QStringList{QStringLiteral("ULTRIUM-HH8")});
    EXPECT_TRUE(R::parseFirmwareFileName(QStringLiteral("LTO5_A1B2_sas_fh.fmrz"))->acceptedProductIDs().isEmpty());
    // The warning still names the expected identification.
    EXPECT_EQ(R::parseFirmwareFileName(QStringLiteral("LTO8_Q3G0_sas_fh.fmrz"))->compatibilityWarning(
                  QStringLiteral("ULTRIUM-HH8")),
              QStringLiteral("This file targets LTO-8 Full-Height SAS drives (ULTRIUM-FH8) but the selected drive is "
                             "ULTRIUM-HH8."));
}

// A folder and symbolic links are all listed by name.
TEST(ResultFiles, EveryKindOfEntryCounts)
{
    // ITDT may leave a result as a folder or a link: the name decides, not
    // the kind of entry.
    QTemporaryDir dir;
    QFile(dir.filePath(QStringLiteral("a.blz"))).open(QIODevice::WriteOnly);
    QDir().mkdir(dir.filePath(QStringLiteral("results.blz")));
    // A link to a target that was never created ("nowhere") is still listed as a result.
    QFile::link(dir.filePath(QStringLiteral("nowhere")), dir.filePath(QStringLiteral("gone.dmp")));
    // A link named with an upper-case .DMP extension to the .blz file: the link's own name decides
    // how it is classed.
    QFile::link(dir.filePath(QStringLiteral("a.blz")), dir.filePath(QStringLiteral("link.DMP")));
    QStringList names;
    for (const auto &p : R::resultFiles(dir.path()))
        names << QFileInfo(p).fileName();
    // The regular file, the dangling link, the live link and the folder all appear, in plain text
    // order.
    EXPECT_EQ(names, (QStringList{"a.blz", "gone.dmp", "link.DMP", "results.blz"}));
    names.clear();
    for (const auto &p : R::blzFiles(dir.path()))
        names << QFileInfo(p).fileName();
    // Only names ending in .blz remain: the folder is included and the .DMP link is not.
    EXPECT_EQ(names, (QStringList{"a.blz", "results.blz"}));
}

// Reads scan lines of the form "#n name - [product]-[revision] S/N:serial HBTL". Missing optional
// parts give empty fields, and lines lacking required parts are dropped.
TEST(ITDTScan, LinesAndSkippedLines)
{
    // The "Scanning..." header, the changer0 line, the line without a serial and the four-word
    // line give no entries, so six of the nine device lines remain.
    const QString text = QStringLiteral(
        "Scanning...\n"
        "#0 tape0 - [ULTRIUM-HH9]-[R1C0] S/N:10WT012345 H1-B0-T4-L0\n"
        "   #1 tape1 - [ULTRIUM-TD9] S/N:10WT0999 H0-B0-T4-L0\n"
        "#2 tape2 - [ULTRIUM-HH8]-[Q3F5] S/N:10WT08\n"
        "#3 changer0 - [TS4300]-[1.0] S/N:CH1 H1-B0-T5-L1\n"
        "#4 tape4 - [X]-[Y]\n"                                        // no serial
        "#5 tape5 - [ULTRIUM]\n"                                      // four words
        "#6 tape6 - [A]-[B] S/N:S6 H1-B0-T4 HX-B0-T4-L0\n"            // no usable HBTL
        "#7 tape7 - [A]-[B]-[C] S/N:S7 H99999999999999999999-B0-T1-L0\n"
        "#8 tape8\x01 - [A\x1b]-[B] S/N:S8\x7f x\n");
    const auto r = R::parseScanOutput(text);
    ASSERT_EQ(r.size(), 6);
    // The H number of "H1-B0-T4-L0" becomes hbaIndex 1, and "H0" becomes 0 in the next entry.
    EXPECT_EQ(r[0], (ITDTScanResult{"tape0", "10WT012345", "ULTRIUM-HH9", "R1C0", "H1-B0-T4-L0", 1}));
    // With no bracketed revision after the product, the revision field is empty.
    EXPECT_EQ(r[1], (ITDTScanResult{"tape1", "10WT0999", "ULTRIUM-TD9", "", "H0-B0-T4-L0", 0}));
    // With no address the HBTL is empty, yet hbaIndex is 1.
    EXPECT_EQ(r[2], (ITDTScanResult{"tape2", "10WT08", "ULTRIUM-HH8", "Q3F5", "", 1}));
    // Neither "H1-B0-T4" (three parts) nor "HX-…" is taken as an address: the HBTL stays empty and
    // hbaIndex is 1.
    EXPECT_EQ(r[3], (ITDTScanResult{"tape6", "S6", "A", "B", "", 1}));
    // Only the first two bracketed values are kept. An H number too large to read leaves the
    // address as text, with hbaIndex 1.
    EXPECT_EQ(r[4], (ITDTScanResult{"tape7", "S7", "A", "B", "H99999999999999999999-B0-T1-L0", 1}));
    // Control characters of the tool's text are replaced, never kept.
    EXPECT_EQ(r[5].tapeID, QStringLiteral(u"tape8\uFFFD"));
    EXPECT_EQ(r[5].productID, QStringLiteral(u"A\uFFFD"));
    EXPECT_EQ(r[5].serialNumber, QStringLiteral(u"S8\uFFFD"));
}

// Reads the volume block of an ltfsck listing into an optional record. The message code before
// "Volser" is tolerated, and "Enabled" sets compression to true.
TEST(Ltfsck, VolumeInfo)
{
    auto v = L::parseVolumeInfo(QStringLiteral("LTFS16xxxI Volser (bar code) : ABC123L9\nCompression : Enabled\n"));
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, (L::LtfsVolumeInfo{QStringLiteral("ABC123L9"), {}, {}, {}, true, {}, {}, {}}));

    // Block size and partition lines alone give no record. A UUID or a bar code line is enough, as
    // the next cases show.
    EXPECT_FALSE(L::parseVolumeInfo(QStringLiteral("Block size : 524288\nData partition : ID = b, SCSI Partition = 1\n")));

    // Exercises trimming and value extraction on each kind of line.
    v = L::parseVolumeInfo(QStringLiteral(
        "Volume UUID     : 0b1c2d3e-aaaa-bbbb-cccc-0123456789ab\n"
        "Format time     : 2024-03-15 14:07:22.000000 UTC .\n"
        "Block size      : 512K\n"
        "Block size      : no value\n"
        "Compression     : Disabled\n"
        "Index partition : ID = b, SCSI\n"
        "Data partition  : ID = , SCSI\n"
        "Tape attribute: Medium Label = a=b = FINAL.\n"));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->volumeUUID, QStringLiteral("0b1c2d3e-aaaa-bbbb-cccc-0123456789ab"));
    // A trailing " ." after the format time is removed.
    EXPECT_EQ(v->formatTime, QStringLiteral("2024-03-15 14:07:22.000000 UTC"));
    // Neither "512K" nor "no value" reads as a plain integer, so the block size stays absent.
    EXPECT_FALSE(v->blockSize);
    EXPECT_EQ(v->compressionEnabled, false);
    EXPECT_EQ(v->indexPartitionID, QStringLiteral("b"));
    EXPECT_EQ(v->dataPartitionID, QString());  // kept even when empty
    // The label is taken after the last "=" with the closing period removed, so "a=b = FINAL."
    // gives "FINAL".
    EXPECT_EQ(v->mediumLabel, QStringLiteral("FINAL"));

    v = L::parseVolumeInfo(QStringLiteral("Volser (bar code) : X\nBlock size : 524288\nBlock size\n"));
    EXPECT_EQ(v->blockSize, 524288);  // a line without a colon value leaves it
}

// Each generation line holds a number, a colon, free time text and a parenthesised position,
// optionally followed by "->" and a back position or the initial-index marker.
TEST(Ltfsck, GenerationLines)
{
    using G = L::GenerationMatch;
    // A single parenthesis of five numbers still gives both positions from its first four. The
    // entries that give no result are: one number, no parenthesis, a letter before the number, no
    // colon, a generation that overflows, and an empty line. An escape character in the time text
    // becomes U+FFFD.
    const std::pair<const char *, std::optional<G>> table[] = {
        {"12: 2024-03-15 14:07:22 JST (0, 1234) -> (1, 5678)",
         G{12, "2024-03-15 14:07:22 JST", 0, 1234, 1, 5678, false}},
        {"  3: 2024-03-14 09:00:00 (0, 20) <<Initial Index>>", G{3, "2024-03-14 09:00:00", 0, 20, {}, {}, true}},
        {"4: when (0, 5, 1, 6, 7)", G{4, "when", 0, 5, 1, 6, false}},
        {"5: only one (0)", std::nullopt},
        {"6: no parenthesis 0 1", std::nullopt},
        {"x7: (0, 1)", std::nullopt},
        {"8 (0, 1)", std::nullopt},
        {"99999999999999999999: (0, 1)", std::nullopt},
        {"", std::nullopt},
        {"9: \x1b[2J (0, 1)", G{9, QStringLiteral(u"\uFFFD[2J"), 0, 1, {}, {}, false}}};
    for (const auto &[line, want] : table)
        EXPECT_EQ(L::parseGenerationLine(QString::fromUtf8(line)), want) << line;
}

// Builds rollback points from a full listing. A parenthesised line after a generation supplies its
// UTC time, and the next free-text line supplies its commit message.
TEST(Ltfsck, RollbackPointListing)
{
    const QString text = QStringLiteral(
        "LTFS16xxxI Volser (bar code) : KZ0001L9\n"
        "12: 2024-03-15 14:07:22 (0, 1234) -> (1, 5678)\n"
        "    (2024-03-15 05:07:22 UTC-0)\n"
        "Nightly backup\n"
        "11: 2024-03-14 14:07:22 (0, 1000) -> (1, 4000)\n"
        "10: 2024-03-13 14:07:22 (0, 900)\n"
        "No commit message\n"
        "2: 2024-03-01 10:00:00 (0, 20) <<Initial Index>>\n"
        "---------------------------------\n"
        "LTFS16086I done\n");
    // The boolean passed in comes back as usedSalvage, and the whole text is kept verbatim as
    // rawOutput.
    const auto r = L::parseRollbackPoints(text, true);
    EXPECT_TRUE(r.usedSalvage);
    EXPECT_EQ(r.rawOutput, text);
    ASSERT_TRUE(r.volumeInfo);
    EXPECT_EQ(r.volumeInfo->barcode, QStringLiteral("KZ0001L9"));
    ASSERT_EQ(r.rollbackPoints.size(), 4);
    const auto &p = r.rollbackPoints;
    EXPECT_EQ(p[0].generation, 12);
    // The surrounding parentheses of the UTC line are dropped, leaving its inner text.
    EXPECT_EQ(p[0].dateTimeUTC, QStringLiteral("2024-03-15 05:07:22 UTC-0"));
    EXPECT_EQ(p[0].commitMessage, QStringLiteral("Nightly backup"));
    EXPECT_EQ(p[0].backPosition, 5678);
    EXPECT_EQ(p[1].generation, 11);  // directly followed by another generation line
    EXPECT_FALSE(p[1].dateTimeUTC);
    EXPECT_FALSE(p[1].commitMessage);
    EXPECT_EQ(p[2].generation, 10);
    EXPECT_FALSE(p[2].commitMessage);  // "No commit message"
    // A generation line with a single position leaves the back position absent.
    EXPECT_FALSE(p[2].backPartition);
    EXPECT_TRUE(p[3].isInitialIndex);
    EXPECT_FALSE(p[3].commitMessage);  // a ruler is never a commit message
    // Each point gets its own id, even within a single listing.
    EXPECT_NE(p[0].id, p[1].id);
}

// A generation's commit message is free text written by whoever wrote the
// tape: the volume's bar code, label and UUID come from the volume block only.
TEST(Ltfsck, CommitMessagesNeverReplaceTheVolumeBlock)
{
    // After the first generation line, the bar code, UUID and label lines are free text and must
    // not reach volumeInfo.
    const QString text = QStringLiteral(
        "Volser (bar code) : KZ0001L9\n"
        "Volume UUID       : 0b1c2d3e-aaaa-bbbb-cccc-0123456789ab\n"
        "LTFS17085I Tape attribute: Medium Label = ARCHIVE.\n"
        "LTFS16202I Index generations on the medium, newest first\n"
        "3: 2026-01-08 10:00:00 UTC (1, 3000) -> (0, 11)\n"
        "    (2026-01-08T10:00:00Z)\n"
        "Volser (bar code) : FORGED\n"
        "2: 2026-01-07 10:00:00 UTC (1, 2000) -> (0, 9)\n"
        "Volume UUID : ffffffff-0000-0000-0000-000000000000 Medium Label = FORGED\n"
        "1: 2026-01-05 09:30:00 UTC (0, 5) <<Initial Index>>\n"
        "Medium Label = FORGED\n");
    // Both entry points must read the same volume fields from this text.
    for (const auto &info : {L::parseVolumeInfo(text), L::parseRollbackPoints(text, false).volumeInfo}) {
        ASSERT_TRUE(info);
        EXPECT_EQ(info->barcode, QStringLiteral("KZ0001L9"));
        EXPECT_EQ(info->volumeUUID, QStringLiteral("0b1c2d3e-aaaa-bbbb-cccc-0123456789ab"));
        // The label comes from the message line whose code precedes "Tape attribute".
        EXPECT_EQ(info->mediumLabel, QStringLiteral("ARCHIVE"));
    }
    const auto listing = L::parseRollbackPoints(text, false);
    ASSERT_EQ(listing.rollbackPoints.size(), 3);
    // The forged bar code line becomes the newest point's commit message verbatim; it follows that
    // point's parenthesised time line.
    EXPECT_EQ(listing.rollbackPoints[0].commitMessage, QStringLiteral("Volser (bar code) : FORGED"));
}

// Reads key=value lines into part number, manufacture date and engineering change level, in the
// field order of VPDFields.
TEST(Ltocheck, VpdLines)
{
    // Blanks around a line and a carriage return before the line feed are removed from values.
    EXPECT_EQ(R::parseVPDOutput(QStringLiteral("  mfg_date=2021-03-04 \ndrive_ec=N13.2\r\ndrive_pn=01PL041\n")),
              (R::VPDFields{QStringLiteral("01PL041"), QStringLiteral("2021-03-04"), QStringLiteral("N13.2")}));
    // The empty second drive_pn line does not replace "A", the value is split at the first "="
    // only ("A=B"), and mfg_date stays absent when no line names it.
    EXPECT_EQ(R::parseVPDOutput(QStringLiteral("drive_pn=A\ndrive_pn=\ndrive_ec=A=B\nDRIVE_PN=x\nnoise\n")),
              (R::VPDFields{QStringLiteral("A"), {}, QStringLiteral("A=B")}));
    // "(none)" is an ordinary value, kept as written.
    EXPECT_EQ(R::parseVPDOutput(QStringLiteral("drive_pn=(none)")).partNumber, QStringLiteral("(none)"));
    EXPECT_EQ(R::parseVPDOutput({}), R::VPDFields{});
    // Each control character in a value is replaced by U+FFFD.
    EXPECT_EQ(R::parseVPDOutput(QStringLiteral("mfg_date=20\x1b[2J21\x08")).mfgDate, QStringLiteral(u"20\uFFFD[2J21\uFFFD"));
}

// Reads numeric and string attribute values from the lines the ltocheck tool prints.
TEST(Ltocheck, AttributeValueLines)
{
    // The number follows a "Value (uintN):" line and may carry a plus sign. A minus sign, a
    // missing number, anything past 2^64−1, trailing words or a string type all give no result. A
    // malformed "(uint64" line is skipped in favour of a later valid one.
    const std::pair<const char *, std::optional<quint64>> numbers[] = {
        {"Reading MAM Attribute 0x0220...\nValue (uint64):  1234\n", 1234},
        {"Value (uint8):  +7", 7},
        {"Value (uint8):  -1", std::nullopt},
        {"Value (uint8):", std::nullopt},
        {"Value (uint64):  18446744073709551615", 18446744073709551615ULL},
        {"Value (uint64):  18446744073709551616", std::nullopt},
        {"Value (uint64 broken\nValue (uint16):  12", 12},
        {"Value (uint16):  12 apples", std::nullopt},
        {"Value (string): \"12\"", std::nullopt}};
    for (const auto &[out, want] : numbers)
        EXPECT_EQ(R::parseUIntAttribute(QString::fromUtf8(out)), want) << out;

    // The value must be quoted and must hold something besides blanks, which are trimmed.
    // Backslashes are left as written. Non-UTF-8 content becomes the upper-case hexadecimal of all
    // its bytes, and a numeric line gives nothing.
    const std::pair<const char *, std::optional<QString>> texts[] = {
        {"Value (string): \"LTFS\"", QStringLiteral("LTFS")},
        {"Value (string): \"\"", std::nullopt},
        {"Value (string): LTFS", std::nullopt},
        {"Value (string): \"", std::nullopt},
        {"Value (string): \"\nValue (string): \"late\"", std::nullopt},  // the first quoted line decides
        {"Value (string): bare\nValue (string): \"second\"", QStringLiteral("second")},
        {"Value (string): \"a \\\"q\\\" b\"", QStringLiteral("a \\\"q\\\" b")},  // nothing unescaped
        // Without the reply above it the quoted bytes are read as they stand,
        // in the one form of a cartridge's text (views escape what control
        // characters stay inside); an escaped line feed stays as the tool
        // printed it, so a forged line is read back as part of the value.
        {"Value (string): \"a\x1b[2J\x07" "b\x7f\"", QStringLiteral("a\x1b[2J\x07" "b")},
        {"Value (string): \"  LTFS   \"", QStringLiteral("LTFS")},
        {"Value (string): \"   \"", std::nullopt},
        {"Value (string): \"LINE1\\nValue (string): \"FAKE\"\"", QStringLiteral("LINE1\\nValue (string): \"FAKE\"")},
        // Bytes that are not UTF-8 read as the drive's own READ ATTRIBUTE
        // reads them: in hexadecimal.
        {"Value (string): \"KZ\xff" "01\"", QStringLiteral("4B5AFF3031")},
        {"Value (uint8):  1", std::nullopt}};
    for (const auto &[out, want] : texts)
        EXPECT_EQ(R::parseStringAttribute(QByteArray(out)), want) << out;

    // With the reply that korvane-ltocheck prints above the value line, the
    // value's bytes come from that reply, as the drive returned them: the
    // quoted text ends at a NUL, keeps blanks before it and shows control
    // characters as escapes.
    const auto dumped = [](const char *cells, const char *quoted) {
        // Builds the tool's output around one reply: the read notice, the column ruler, the given
        // dump rows, an attribute line and the quoted value line.
        return QByteArray("Reading MAM Attribute 0x0803...\n"
                          "            0 1  2 3  4 5  6 7  8 9  A B  C D  E F   0123456789ABCDEF\n")
               + cells + "\nAttribute ID: 0x0803, Length: 0\nValue (string): \"" + quoted + "\"\n";
    };
    using namespace std::string_literals;
    const std::pair<QByteArray, std::optional<QString>> replies[] = {
        // "AB  " then NULs and blanks: all padding.
        {dumped("    0000 - 0000 000D 0803 0200 0841 4220 2000 0020  [.........AB  .. ]\n"
                "    0010 - 00                                       [.]", "AB  "),
         QStringLiteral("AB")},
        // "A", NUL, "B", blank: the NUL inside stays.
        {dumped("    0000 - 0000 0009 0803 0200 0441 0042 20          [.........A.B ]", "A"),
         QString::fromLatin1("A\0B", 3)},
        // A tab and an escape character: the characters themselves.
        {dumped("    0000 - 0000 0009 0803 0200 0409 4109 1B          [..........A..]", "\\tA\\t\\x1b"),
         QStringLiteral("A")},
        {dumped("    0000 - 0000 000A 0803 0200 0541 0942 2020        [.........A.B  ]", "A\\tB"),
         QStringLiteral("A\tB")},
        // Not UTF-8, padded with NULs: hexadecimal without the padding.
        {dumped("    0000 - 0000 000A 0803 0100 054B FF31 0000        [.........K.1..]", "K\xff" "1"),
         QStringLiteral("4BFF31")},
        // A NUL, "KZ0001L9" and blanks: the quotes hold nothing, the reply the
        // label, read as the drive card reads it.
        {dumped("    0000 - 0000 0011 0806 0100 0C00 4B5A 3030 3031  [..........KZ0001]\n"
                "    0010 - 4C39 2020 20                             [L9   ]", ""),
         QStringLiteral("KZ0001L9")},
        // Nothing but NULs: nothing.
        {dumped("    0000 - 0000 0009 0806 0100 0400 0000 00          [.............]", ""), std::nullopt},
        // A reply that is not a text attribute, or does not add up: the quoted bytes.
        {dumped("    0000 - 0000 0009 0803 0000 0441 0042 20          [.........A.B ]", "A"), QStringLiteral("A")},
        {dumped("    0000 - 0000 0009 0803 0200 0941 0042 20          [.........A.B ]", "A"), QStringLiteral("A")},
        {dumped("    0010 - 0000 0009 0803 0200 0441 0042 20          [.........A.B ]", "A"), QStringLiteral("A")},
    };
    // Each case is already raw bytes, passed straight to the parser; the text is printed on
    // failure.
    for (const auto &[out, want] : replies)
        EXPECT_EQ(R::parseStringAttribute(out), want) << out.toStdString();
}

// Mount lines come in two shapes: "source on path (options)" and "source on path type kind
// (options)". The path may hold blanks and parentheses. The first shape leaves the type empty.
TEST(MountListing, BothShapesAndFuseEscapes)
{
    using E = L::MountEntry;
    const std::pair<const char *, std::optional<E>> table[] = {
        {"ltfs@0 on /Volumes/LTFS_X (osxfuse, nodev, nosuid)",
         E{"ltfs@0", "/Volumes/LTFS_X", "", "osxfuse, nodev, nosuid"}},
        {"ltfs:0 on /tmp/KorvaneZentrel2/mnt/0/LTFS_S_V type fuse (rw,nosuid)",
         E{"ltfs:0", "/tmp/KorvaneZentrel2/mnt/0/LTFS_S_V", "fuse", "rw,nosuid"}},
        {"ltfs on /mnt/a b type fuse.ltfs (rw)", E{"ltfs", "/mnt/a b", "fuse.ltfs", "rw"}},
        // A volume name with a parenthesis stays whole in the mount folder.
        {"ltfs:0 on /m/0/LTFS_S_Archive (2026) type fuse (rw)",
         E{"ltfs:0", "/m/0/LTFS_S_Archive (2026)", "fuse", "rw"}},
        {"ltfs@0 on /Volumes/LTFS_S_A (b) (osxfuse)", E{"ltfs@0", "/Volumes/LTFS_S_A (b)", "", "osxfuse"}},
        {"ltfs (x) on /m", std::nullopt},  // the only parenthesis before " on "
        {"fuse S123 on /x", std::nullopt},
        {"no marker here", std::nullopt}};
    // Lines with no usable " on " part give an empty optional.
    for (const auto &[line, want] : table)
        EXPECT_EQ(L::parseMountLine(QString::fromUtf8(line)), want) << line;

    // A comma becomes "\," and a backslash becomes "\\", so the value cannot close the option
    // early.
    EXPECT_EQ(L::escapeFuseOptionValue(QStringLiteral("A,B\\C")), QStringLiteral("A\\,B\\\\C"));
    // The mount folder comes first, then five "-o" pairs. The volume name is escaped, so
    // ",allow_other" stays part of the name and starts no option of its own. "nobrowse" and "-f"
    // close the list.
    const auto args = L::mountArguments(QStringLiteral("/tmp/KorvaneZentrel2/mnt/1/LTFS_S_TAPE 01"), 1,
                                        QStringLiteral("TAPE01,allow_other"), false);
    EXPECT_EQ(args, (QStringList{"/tmp/KorvaneZentrel2/mnt/1/LTFS_S_TAPE 01", "-o", "devname=1", "-o",
                                 "rules=size=500k/name=metadata.xml", "-o", "sync_type=unmount", "-o",
                                 "iosize=524288", "-o", "volname=TAPE01\\,allow_other", "-o",
                                 "nobrowse", "-f"}));
    // Eleven entries plus "-o nobrowse" make thirteen, so mid(13) starts at "-f". With eject set,
    // "-o eject" follows it.
    EXPECT_EQ(L::mountArguments(QStringLiteral("/m"), 0, QStringLiteral("V"), true).mid(13),
              (QStringList{"-f", "-o", "eject"}));
}

// Builds format arguments in a fixed order.
TEST(FormatArguments, OrderForceAndSerial)
{
    // Device and volume name are always present, and the volume name keeps its blanks. "--force"
    // appears only when the flag is set. The serial is trimmed and left out entirely when nothing
    // but blanks remains.
    const std::tuple<qint64, const char *, const char *, bool, QStringList> table[] = {
        {0, "TAPE01", "", false, {"--device=0", "--volume-name=TAPE01"}},
        {0, "TAPE01", "ABC123", true, {"--device=0", "--volume-name=TAPE01", "--force", "--tape-serial=ABC123"}},
        {1, " V ", " \t ", false, {"--device=1", "--volume-name= V "}},
        {2, "V", " ABC123\t", false, {"--device=2", "--volume-name=V", "--tape-serial=ABC123"}}};
    for (const auto &[n, v, s, f, want] : table)
        EXPECT_EQ(L::formatArguments(n, QString::fromUtf8(v), QString::fromUtf8(s), f), want);
}

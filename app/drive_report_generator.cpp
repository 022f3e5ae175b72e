/*
 * Builds a Markdown diagnostic report for one tape drive as a single string. The public generate
 * call writes a metadata table and then the flagged issues from analyseIssues. It then adds
 * identity and connection tables, the drive health tables from writeHealth and the cartridge
 * memory tables from writeCartridgeMemory. All output goes through one Markdown builder that
 * escapes control characters in every line and bars in every table cell. Optional values are shown
 * as a dash when absent, and sections whose data is missing are replaced by an italic notice or
 * left out.
 */
#include "app/drive_report_generator.h"

#include <limits>

#include "app/report_text.h"
#include "device/tape_drive.h"
#include "tools/itdt_command_runner.h"
#include "tools/text_format.h"

namespace {

using R = DriveReportGenerator;

// Every helper below returns this en dash when a value is absent, so a missing reading is never
// shown as a zero or an empty cell.
const QString kDash = QStringLiteral("–");  // the placeholder of an absent value

// Shared base of the formatting helpers: the format callable runs only when the optional holds a
// value, so it never needs its own empty check.
template <typename T, typename F>
QString orDash(const std::optional<T> &value, F format)
{
    return value ? format(*value) : kDash;
}

// Text fields pass through unchanged when present, and a present but empty string stays empty
// rather than becoming a dash.
QString text(const std::optional<QString> &v) { return v.value_or(kDash); }

// Works for any integer width. For example, 42 gives "42" and an empty optional gives the dash.
template <typename T>
QString integer(const std::optional<T> &v)
{
    return orDash(v, [](T x) { return QString::number(x); });
}

// The caller passes the raw value it treats as "no reading": the current and reference
// temperatures pass 255, the lifetime and power-on extremes pass 128. A present value equal to
// that marker also gives the dash. The cast to unsigned makes a uint8_t print as a number, so 42
// gives "42 °C".
QString temperature(const std::optional<std::uint8_t> &v, std::uint8_t missing)
{
    if (!v || *v == missing)
        return kDash;
    return QString::number(unsigned(*v)) + QStringLiteral(" °C");
}

// Appends a percent sign to the plain number, so 37 gives "37%".
template <typename T>
QString percent(const std::optional<T> &v)
{
    return orDash(v, [](T x) { return QString::number(x) + u'%'; });
}

// These four pick the generator's formatter that fits the field's width and unit, so each table
// row only names the unit it wants.
QString count32(const std::optional<std::uint32_t> &v) { return orDash(v, R::formatCount); }
QString count64(const std::optional<std::uint64_t> &v) { return orDash(v, R::formatCount64); }
QString mebibytes(const std::optional<std::uint64_t> &v) { return orDash(v, R::formatMebibytes); }
QString megabytes(const std::optional<std::uint64_t> &v) { return orDash(v, R::formatMegabytes); }
QString yesNo(bool v) { return v ? QStringLiteral("Yes") : QStringLiteral("No"); }
// Only the true case is bolded, so an alarm condition stands out in the table while the normal
// state stays plain.
QString bigYes(bool v) { return v ? QStringLiteral("**YES**") : QStringLiteral("No"); }

// Two fixed decimals followed by ":1", so 2.5 gives "2.50:1".
QString ratio(const std::optional<double> &v)
{
    return orDash(v, [](double x) { return fixedDecimal(x, 2) + QStringLiteral(":1"); });
}

// Shows the raw metre count and a kilometre figure with one decimal. For example, 12345 m gives
// 12.345 km, written with one decimal.
QString kilometres(const std::optional<std::uint32_t> &metres)
{
    return orDash(metres, [](std::uint32_t m) {
        return R::formatCount(m) + QStringLiteral(" m (") + fixedDecimal(m / 1000.0, 1) + QStringLiteral(" km)");
    });
}

// Two counters that may be absent, summed; a sum beyond 64 bits stays at the
// largest value.
std::uint64_t saturatingSum(const std::optional<std::uint64_t> &a, const std::optional<std::uint64_t> &b)
{
    // An absent counter counts as zero, so a sum of two absent counters is 0.
    const std::uint64_t x = a.value_or(0), y = b.value_or(0);
    // Checks for overflow before adding. With x = max − 1 and y = 5, x is greater than max − 5, so
    // the result is max instead of wrapping to 3.
    return x > std::numeric_limits<std::uint64_t>::max() - y ? std::numeric_limits<std::uint64_t>::max() : x + y;
}

// Four zero-padded uppercase hex digits with no prefix, so 0x1F gives "001F". Callers add "0x"
// themselves.
QString hex4(std::uint16_t v) { return cFormat("%04X", unsigned(v)); }

// Shared by the medium density and formatted density rows of the cartridge tables.
QString densityName(const std::optional<std::uint64_t> &code)
{
    // Values up to 0xFF are narrowed to a byte and named by the command runner. Larger ones, such
    // as 0x1234, are printed as "0x1234".
    return orDash(code, [](std::uint64_t c) {
        // Codes beyond a byte are not density codes: shown in hexadecimal.
        return c <= 0xFF ? ITDTCommandRunner::densityCodeName(std::uint8_t(c)) : cFormat("0x%llX", (unsigned long long)c);
    });
}

// A table cell: a bar in the value is escaped, so the row keeps its columns.
QString cell(const QString &value)
{
    // Works on a copy because replace changes the string in place. For example, "a|b" becomes
    // "a\|b", so a Markdown renderer does not read the bar as a column edge.
    QString out = value;
    return out.replace(u'|', QStringLiteral("\\|"));
}

// Collects the report line by line into one string. Rows escape bars per cell and line escapes
// control characters, so every piece of output passes both guards that apply to it.
class Markdown {
public:
    // Text from drives, cartridges and tools reaches every line: a control
    // character in it is written as an escape, so it can neither end the
    // line (and start a heading or a row of its own) nor drive the terminal
    // of whoever reads the report.
    void line(const QString &s = {}) { out_ += escapeControlCharacters(s) + u'\n'; }
    // Both label and value go through cell before line adds the row delimiters. Only the content
    // is escaped, never the bars that separate columns.
    void row(const QString &label, const QString &value)
    {
        line(QStringLiteral("| ") + cell(label) + QStringLiteral(" | ") + cell(value) + QStringLiteral(" |"));
    }
    // Header text is not passed through cell: callers only give fixed literals here.
    void header(const char *left, const char *right)
    {
        line(QStringLiteral("| %1 | %2 |").arg(QLatin1String(left), QLatin1String(right)));
        line(QStringLiteral("|---|---|"));
    }
    void fieldHeader() { header("Field", "Value"); }
    void metricHeader() { header("Metric", "Value"); }
    // Each section title is followed by a blank line, which Markdown needs before a table can
    // start.
    void section(const char *title)
    {
        line(QString::fromUtf8(title));
        line();
    }
    // Hands the built text over by move instead of copying it, so it is meant to be called once,
    // after the last line is written.
    QString take() { return std::move(out_); }

private:
    // The accumulated report. Every line written so far ends with a newline.
    QString out_;
};

// Writes the health sections in a fixed order. The fixed tables always appear, with dashes for
// missing readings. The media optimisation, TapeAlert, supported-pages and collection-error
// sections are added only when their data is present.
void writeHealth(Markdown &md, const DriveHealthData &h)
{
    md.section("### Temperature & Environment");
    md.metricHeader();
    md.row(QStringLiteral("Current Temperature"), temperature(h.temperatureCelsius, 255));
    md.row(QStringLiteral("Reference (Max Rated)"), temperature(h.referenceTemperatureCelsius, 255));
    md.row(QStringLiteral("Humidity"), percent(h.relativeHumidityPercent));
    // The lifetime and power-on extremes use 128 as their no-reading marker, unlike the 255 used
    // for the two rows above.
    md.row(QStringLiteral("Temp Lifetime Max"), temperature(h.tempLifetimeMax, 128));
    md.row(QStringLiteral("Temp Lifetime Min"), temperature(h.tempLifetimeMin, 128));
    md.row(QStringLiteral("Temp Power-On Max"), temperature(h.tempPowerOnMax, 128));
    md.row(QStringLiteral("Temp Power-On Min"), temperature(h.tempPowerOnMin, 128));
    md.row(QStringLiteral("Humidity Lifetime Max"), percent(h.humidityLifetimeMax));
    md.row(QStringLiteral("Humidity Lifetime Min"), percent(h.humidityLifetimeMin));
    md.row(QStringLiteral("Humidity Power-On Max"), percent(h.humidityPowerOnMax));
    md.row(QStringLiteral("Humidity Power-On Min"), percent(h.humidityPowerOnMin));
    md.line();

    md.section("### Usage & Lifetime");
    md.metricHeader();
    md.row(QStringLiteral("Power-On Hours"), orDash(h.powerOnHours, R::formatPowerOnHours));
    md.row(QStringLiteral("Load Count"), count32(h.loadCount));
    md.row(QStringLiteral("Lifetime Power Cycles"), count32(h.lifetimePowerCycles));
    md.row(QStringLiteral("Lifetime Cleaning Ops"), count32(h.lifetimeCleaningOps));
    md.row(QStringLiteral("Motion Hours Since Clean"),
           orDash(h.mmhSinceLastClean, [](std::uint32_t v) { return R::formatCount(v) + u'h'; }));
    md.row(QStringLiteral("Loads Since Last Clean"), count64(h.loadsSinceLastClean));
    md.row(QStringLiteral("Drive Lifetime MB Written"), mebibytes(h.driveLifetimeMBWritten));
    md.row(QStringLiteral("Drive Lifetime MB Read"), mebibytes(h.driveLifetimeMBRead));
    md.row(QStringLiteral("Write Compression"), ratio(h.writeCompressionRatio));
    md.row(QStringLiteral("Read Compression"), ratio(h.readCompressionRatio));
    md.row(QStringLiteral("Write Protected"), yesNo(h.writeProtected));
    md.row(QStringLiteral("WORM"), yesNo(h.isWORM));
    md.line();

    md.section("### Native Capacity (LP 17h)");
    md.metricHeader();
    md.row(QStringLiteral("Total Native Capacity"), megabytes(h.totalNativeCapacityMB));
    md.row(QStringLiteral("Used Native Capacity"), megabytes(h.usedNativeCapacityMB));
    // Remaining capacity is computed only when both figures exist and the total is non-zero. The
    // zero check keeps the percentage division from dividing by zero.
    if (h.totalNativeCapacityMB && h.usedNativeCapacityMB && *h.totalNativeCapacityMB != 0) {
        const std::uint64_t total = *h.totalNativeCapacityMB, used = *h.usedNativeCapacityMB;
        // Clamps to zero when the reported used figure exceeds the total. For example, total
        // 18,000,000 and used 4,500,000 give 13,500,000 remaining, shown as 75.0%.
        const std::uint64_t remaining = used > total ? 0 : total - used;
        md.row(QStringLiteral("Remaining"), R::formatMegabytes(remaining) + QStringLiteral(" (")
                                                + fixedDecimal(double(remaining) / double(total) * 100.0, 1)
                                                + QStringLiteral("%)"));
    }
    md.line();

    md.section("### Error Counters (Session — LP 02h/03h/3Eh)");
    md.metricHeader();
    // These session counters are formatted directly, with no dash fallback, so they always show a
    // number.
    md.row(QStringLiteral("Write Errors Corrected"), R::formatCount64(h.writeErrorsCorrected));
    md.row(QStringLiteral("Write Errors Uncorrected"), R::formatCount64(h.writeErrorsUncorrected));
    md.row(QStringLiteral("Read Errors Corrected"), R::formatCount64(h.readErrorsCorrected));
    md.row(QStringLiteral("Read Errors Uncorrected"), R::formatCount64(h.readErrorsUncorrected));
    md.row(QStringLiteral("Non-Medium Errors"), R::formatCount64(h.nonMediumErrors));
    // The total row counts absent directions as zero, so it shows 0 when both are missing while
    // the two breakdown rows below show dashes.
    md.row(QStringLiteral("Read Servo Perms"),
           R::formatCount64(saturatingSum(h.readServoPermsOutbound, h.readServoPermsInbound)));
    md.row(QStringLiteral("  Outbound"), count64(h.readServoPermsOutbound));
    md.row(QStringLiteral("  Inbound"), count64(h.readServoPermsInbound));
    md.row(QStringLiteral("Write Servo Perms"),
           R::formatCount64(saturatingSum(h.writeServoPermsOutbound, h.writeServoPermsInbound)));
    md.row(QStringLiteral("  Outbound"), count64(h.writeServoPermsOutbound));
    md.row(QStringLiteral("  Inbound"), count64(h.writeServoPermsInbound));
    md.line();

    md.section("### Volume Lifetime Statistics (LP 17h)");
    md.metricHeader();
    md.row(QStringLiteral("Lifetime Datasets Written"), count64(h.lifetimeDatasetsWritten));
    md.row(QStringLiteral("Lifetime Datasets Read"), count64(h.lifetimeDatasetsRead));
    md.row(QStringLiteral("Lifetime Write Retries"), count64(h.lifetimeWriteRetries));
    md.row(QStringLiteral("Lifetime Read Retries"), count64(h.lifetimeReadRetries));
    md.row(QStringLiteral("Lifetime Unrecovered Write Errors"), count64(h.lifetimeUnrecoveredWriteErrors));
    md.row(QStringLiteral("Lifetime Unrecovered Read Errors"), count64(h.lifetimeUnrecoveredReadErrors));
    md.row(QStringLiteral("Volume Write Servo Errors"), count64(h.volumeWriteServoErrors));
    md.row(QStringLiteral("Volume Write Servo Perms"), count64(h.volumeWriteServoPerms));
    md.line();

    md.section("### Subsystem Statistics (LP 3Dh)");
    md.metricHeader();
    md.row(QStringLiteral("Volume Lifetime Mounts"), count32(h.volumeLifetimeMounts));
    md.row(QStringLiteral("Volume Lifetime MB Written"), mebibytes(h.volumeLifetimeMBWritten));
    md.row(QStringLiteral("Volume Lifetime MB Read"), mebibytes(h.volumeLifetimeMBRead));
    md.row(QStringLiteral("Clean Lifetime Mounts"), count32(h.cleanLifetimeMounts));
    md.row(QStringLiteral("MB Written Since Clean"), mebibytes(h.mbWrittenSinceClean));
    md.row(QStringLiteral("MB Read Since Clean"), mebibytes(h.mbReadSinceClean));
    md.row(QStringLiteral("Mounts Since Clean"), count32(h.mountsSinceClean));
    md.row(QStringLiteral("Drive Lifetime Write Perms"), count32(h.driveLifetimeWritePerms));
    md.row(QStringLiteral("Drive Lifetime Read Perms"), count32(h.driveLifetimeReadPerms));
    md.row(QStringLiteral("Drive Lifetime Load Perms"), count32(h.driveLifetimeLoadPerms));
    md.row(QStringLiteral("Drive Lifetime Unload Perms"), count32(h.driveLifetimeUnloadPerms));
    md.row(QStringLiteral("Drive Lifetime Write Temps"), count32(h.driveLifetimeWriteTemps));
    md.row(QStringLiteral("Drive Lifetime Read Temps"), count32(h.driveLifetimeReadTemps));
    md.row(QStringLiteral("Lifetime Power-On Seconds"), count64(h.lifetimePowerOnSeconds));
    md.row(QStringLiteral("Session Power-On Seconds"), count64(h.sessionPowerOnSeconds));
    md.row(QStringLiteral("Seconds Since Reset"), count64(h.resetSeconds));
    md.row(QStringLiteral("Drive Lifetime Motion Meters"), kilometres(h.driveLifetimeMotionMeters));
    md.line();

    md.section("### Head Element Faults (LP 3Eh)");
    md.header("Element", "Count");
    md.row(QStringLiteral("Open Data Readers"), integer(h.openDataReaders));
    md.row(QStringLiteral("Open Servo Readers"), integer(h.openServoReaders));
    md.row(QStringLiteral("Shorted Data Readers"), integer(h.shortedDataReaders));
    md.row(QStringLiteral("Shorted Servo Readers"), integer(h.shortedServoReaders));
    md.row(QStringLiteral("Open Data Writers"), integer(h.openDataWriters));
    md.row(QStringLiteral("Has Head Fault"), bigYes(h.hasHeadElementFault()));
    // The summary row is added only when the health data can describe the fault.
    if (const auto summary = h.headFaultSummary())
        md.row(QStringLiteral("Fault Summary"), *summary);
    md.line();

    md.section("### Host Interface");
    md.metricHeader();
    md.row(QStringLiteral("Host Recoveries Port 0"), count32(h.hostRecoveriesPort0));
    md.row(QStringLiteral("Host Recoveries Port 1"), count32(h.hostRecoveriesPort1));
    md.row(QStringLiteral("Mfg Serial (LP 14h)"), text(h.mfgSerialNumber));
    md.row(QStringLiteral("Library Serial (LP 14h)"), text(h.librarySerialNumber));
    // The result is an optional bool, so the row is omitted when the serials could not be compared
    // and gives one of two texts otherwise.
    if (const auto differ = h.serialNumbersDiffer())
        md.row(QStringLiteral("Library Installed"),
               *differ ? QStringLiteral("Yes (serials differ)") : QStringLiteral("No (standalone)"));
    md.line();

    md.section("### Cleaning Status");
    md.metricHeader();
    md.row(QStringLiteral("Cleaning Required"), bigYes(h.cleaningRequired));
    md.row(QStringLiteral("Cleaning Tape Loads (all-time)"), count32(h.cleaningTapeLoads));
    md.row(QStringLiteral("Loads Since Last Clean"), count64(h.loadsSinceLastClean));
    md.line();

    if (h.mediaOptimisationStatus) {
        md.section("### Media Optimisation (LTO-9+)");
        QString status;
        // No default branch: a status value outside the three cases leaves the row's value empty.
        switch (*h.mediaOptimisationStatus) {
        case MediaOptimisationStatus::notNeeded: status = QStringLiteral("Not needed (characterised)"); break;
        case MediaOptimisationStatus::needed:
            status = QStringLiteral("**NEEDED** — FORMAT MEDIUM will trigger 2-3 hr characterisation");
            break;
        case MediaOptimisationStatus::inProgress: status = QStringLiteral("In progress"); break;
        }
        md.row(QStringLiteral("Status"), status);
        md.line(QStringLiteral("|---|---|"));
        md.line();
    }

    // This table has three columns, so it writes its own header and rows. The label still goes
    // through cell, and the code is written as 0x plus four hex digits.
    if (!h.tapeAlertFlags.isEmpty()) {
        md.section("### TapeAlert Flags");
        md.line(QStringLiteral("| Code | Severity | Description |"));
        md.line(QStringLiteral("|---|---|---|"));
        for (const TapeAlertFlag &flag : h.tapeAlertFlags) {
            QString severity;
            switch (flag.severity) {
            case TapeAlertFlag::Severity::info: severity = QStringLiteral("Info"); break;
            case TapeAlertFlag::Severity::warning: severity = QStringLiteral("Warning"); break;
            case TapeAlertFlag::Severity::critical: severity = QStringLiteral("**CRITICAL**"); break;
            }
            md.line(QStringLiteral("| 0x") + hex4(flag.id) + QStringLiteral(" | ") + severity + QStringLiteral(" | ")
                    + cell(flag.label) + QStringLiteral(" |"));
        }
        md.line();
    }

    if (!h.supportedPages.isEmpty()) {
        md.section("### Supported LOG Pages");
        QStringList pages;
        // Each page number is printed as two hex digits with a 0x prefix and joined on one line,
        // so 0x0 and 0x17 give "0x00, 0x17".
        for (std::uint8_t page : h.supportedPages)
            pages << cFormat("0x%02X", unsigned(page));
        md.line(pages.join(QStringLiteral(", ")));
        md.line();
    }

    // Collection errors become a bullet list. Any control characters are escaped by line, but bars
    // are not, since these are not table cells.
    if (!h.errors.isEmpty()) {
        md.section("### Collection Errors");
        for (const QString &error : h.errors)
            md.line(QStringLiteral("- ") + error);
        md.line();
    }
}

// Writes four MAM tables in a fixed order. Each attribute that is absent becomes a dash, and the
// remaining-percent row is added only when it can be computed.
void writeCartridgeMemory(Markdown &md, const MAMAttributes &m)
{
    md.section("### MAM Device Attributes");
    md.header("Attribute", "Value");
    md.row(QStringLiteral("Remaining Capacity (raw MiB)"), integer(m.remainingCapacityGB));
    md.row(QStringLiteral("Maximum Capacity (raw MiB)"), integer(m.maximumCapacityGB));
    // The optional percentage is passed on as it is, so percent only formats a value that has
    // already been found present.
    if (const auto remaining = m.remainingCapacityPercent())
        md.row(QStringLiteral("Remaining %"), percent(remaining));
    md.row(QStringLiteral("Load Count (0x0003)"), integer(m.loadCount));
    // Both density rows go through densityName, so a code above one byte is shown in hex instead
    // of being named.
    md.row(QStringLiteral("Formatted Density"), densityName(m.formattedDensityCode));
    md.row(QStringLiteral("Init Count (0x0007)"), integer(m.initCount));
    md.row(QStringLiteral("Volume Change Ref"), integer(m.volumeChangeRef));
    md.row(QStringLiteral("Last Load Drive S/N"), text(m.lastLoadDriveSerialText()));
    md.row(QStringLiteral("Lifetime MB Written (tape)"), mebibytes(m.lifetimeMBWritten));
    md.row(QStringLiteral("Lifetime MB Read (tape)"), mebibytes(m.lifetimeMBRead));
    md.row(QStringLiteral("Session MB Written"), mebibytes(m.sessionMBWritten));
    md.row(QStringLiteral("Session MB Read"), mebibytes(m.sessionMBRead));
    md.line();

    md.section("### MAM Medium Attributes");
    md.header("Attribute", "Value");
    md.row(QStringLiteral("Manufacturer (0x0400)"), text(m.manufacturer));
    md.row(QStringLiteral("Medium Serial (0x0401)"), text(m.mediumSerial));
    md.row(QStringLiteral("Medium Density"), densityName(m.mediumDensityCode));
    md.row(QStringLiteral("Manufacture Date"), text(m.manufactureDateText()));
    md.row(QStringLiteral("MAM Capacity (bytes)"), integer(m.mamCapacityBytes));
    md.row(QStringLiteral("Medium Type"), text(m.mediumTypeText()));
    md.line();

    md.section("### MAM Host Attributes");
    md.header("Attribute", "Value");
    md.row(QStringLiteral("Application Name"), text(m.appName));
    md.row(QStringLiteral("Application Version"), text(m.appVersion));
    md.row(QStringLiteral("User Label (0x0803)"), text(m.userLabel));
    md.row(QStringLiteral("Date/Time Last Written"), text(m.lastWrittenText()));
    md.row(QStringLiteral("Barcode (0x0806)"), text(m.barcode));
    md.row(QStringLiteral("Owning Host"), text(m.owningHost));
    md.line();

    md.section("### MAM Vendor-Specific");
    md.header("Attribute", "Value");
    md.row(QStringLiteral("EOD Validity (0x0C00)"), text(m.eodValidityText()));
    md.row(QStringLiteral("Tape Motion"), text(m.tapeMotionText()));
    md.row(QStringLiteral("Media Optimisation Version (0x1011)"), integer(m.mediumOptimizationVersion));
    md.line();
}

}  // namespace

// The switch covers each named trigger. Any other value falls through to an empty label.
QString DriveReportGenerator::label(Trigger trigger)
{
    switch (trigger) {
    case Trigger::manual: return QStringLiteral("Manual");
    case Trigger::supportBundle: return QStringLiteral("Support Bundle");
    case Trigger::runTest: return QStringLiteral("Run Test");
    case Trigger::hostValidation: return QStringLiteral("Host Validation");
    case Trigger::fullWrite: return QStringLiteral("Full Write");
    case Trigger::firmwareUpgrade: return QStringLiteral("Firmware Upgrade");
    case Trigger::scan: return QStringLiteral("Scan");
    }
    return {};
}

// The text used as the bold severity tag in front of each flagged issue. A value outside the three
// cases gives an empty tag.
QString DriveReportGenerator::rawValue(IssueSeverity severity)
{
    switch (severity) {
    case IssueSeverity::critical: return QStringLiteral("CRITICAL");
    case IssueSeverity::warning: return QStringLiteral("WARNING");
    case IssueSeverity::info: return QStringLiteral("INFO");
    }
    return {};
}

// Convenience overload: takes the generation time, versions, platform and host from
// Context::current() and delegates to the overload below.
QString DriveReportGenerator::generate(const TapeDrive &drive, int driveIndex, Trigger trigger)
{
    return generate(drive, driveIndex, trigger, Context::current());
}

// Builds the report in a fixed order: metadata, flagged issues, identity, topology, health,
// cartridge and footer. Everything except the current time and environment comes from the drive
// passed in.
QString DriveReportGenerator::generate(const TapeDrive &drive, int driveIndex, Trigger trigger,
                                       const Context &context)
{
    Markdown md;
    md.section("# KorvaneZentrel2 Drive Diagnostic Report");
    // The metadata table has no column titles, so an empty header row and its separator come
    // before the rows.
    md.line(QStringLiteral("| | |"));
    md.line(QStringLiteral("|---|---|"));
    md.row(QStringLiteral("**Generated**"), isoTimestamp(context.generatedAt));
    md.row(QStringLiteral("**App Version**"), context.shortVersion + QStringLiteral(" (") + context.bundleVersion + u')');
    md.row(QStringLiteral("**Platform**"), context.systemName + u' ' + context.systemVersion);
    md.row(QStringLiteral("**Host**"), context.hostName);
    md.row(QStringLiteral("**Trigger**"), label(trigger));
    md.line();
    md.line(QStringLiteral("---"));
    md.line();

    // Issues are found before the body is written so they can appear at the top. The whole
    // section, including its rule, is left out when there are none.
    const QList<Issue> issues = analyseIssues(drive);
    if (!issues.isEmpty()) {
        md.section("## ⚠️ Flagged Issues");
        for (const Issue &issue : issues)
            md.line(QStringLiteral("- **") + rawValue(issue.severity) + QStringLiteral("**: ") + issue.message);
        md.line();
        md.line(QStringLiteral("---"));
        md.line();
    }

    md.section("## Drive Identity");
    md.fieldHeader();
    md.row(QStringLiteral("Display Name"), drive.modelName());
    md.row(QStringLiteral("Drive Label"), drive.displayName(driveIndex));
    md.row(QStringLiteral("Vendor / Product"), drive.vendorID() + u' ' + drive.productID());
    md.row(QStringLiteral("Serial Number"), drive.serialNumber());
    md.row(QStringLiteral("Firmware Revision"), drive.firmwareRevision());
    md.row(QStringLiteral("Firmware Status"), drive.firmwareDisplayText());
    md.row(QStringLiteral("LTO Generation"),
           orDash(drive.generation(), [](LTOGeneration g) { return QStringLiteral("LTO") + QString::number(::rawValue(g)); }));
    md.row(QStringLiteral("Form Factor"), orDash(drive.formFactor(), [](DriveFormFactor f) {
               // Every form factor other than half height is shown as "FH".
               return f == DriveFormFactor::halfHeight ? QStringLiteral("HH") : QStringLiteral("FH");
           }));
    md.row(QStringLiteral("Part Number"), text(drive.drivePartNumber()));
    md.row(QStringLiteral("Manufacturing Date"), text(drive.driveMfgDate()));
    md.row(QStringLiteral("Engineering Change"), text(drive.driveEC()));
    md.row(QStringLiteral("SAS Address"), drive.sasAddress());
    md.row(QStringLiteral("Device GUID"), drive.deviceGUID());
    md.row(QStringLiteral("SCSI Target ID"), QString::number(drive.scsiTargetID()));
    md.row(QStringLiteral("LTFS Device Index"), QString::number(drive.ltfsDeviceIndex()));
    md.row(QStringLiteral("HBTL Address"), text(drive.hbtlAddress()));
    md.row(QStringLiteral("HBA Index"), integer(drive.hbaIndex()));
    md.row(QStringLiteral("Registry Entry ID"), QString::number(drive.registryEntryID()));
    md.line();

    md.section("## Connection Topology");
    md.fieldHeader();
    // As above, :: reaches the free rawValue for the connection protocol rather than the member
    // overload.
    md.row(QStringLiteral("Connection Protocol"), ::rawValue(drive.connectionProtocol()));
    md.row(QStringLiteral("IOPCITunnelled"), yesNo(drive.isPCITunnelled()));
    // Without SAS connectivity data, one "Not available" row takes the place of the five HBA rows.
    if (const auto &sas = drive.sasConnectivity()) {
        md.row(QStringLiteral("SAS Domain"), QString::number(sas->sasDomain));
        md.row(QStringLiteral("HBA Product"), sas->hbaProduct);
        md.row(QStringLiteral("HBA Short Name"), sas->hbaShortName);
        md.row(QStringLiteral("HBA SAS Address"), sas->hbaSASAddress);
        md.row(QStringLiteral("Drive SAS Address"), sas->driveSASAddress);
    } else {
        md.row(QStringLiteral("SAS Connectivity"), QStringLiteral("Not available"));
    }
    QString chassis;
    // No default branch: a chassis value outside the three cases leaves the cell empty.
    switch (drive.chassisType()) {
    case ChassisType::desktop: chassis = QStringLiteral("Desktop"); break;
    case ChassisType::rack: chassis = QStringLiteral("Rack"); break;
    case ChassisType::library: chassis = QStringLiteral("Library"); break;
    }
    md.row(QStringLiteral("Chassis Type"), chassis);
    // Qualified with :: so the free label for the position is called, not the member
    // label(Trigger).
    md.row(QStringLiteral("Position"), ::label(drive.position()));
    md.line();

    md.section("## Drive Health (LOG SENSE)");
    // The collection time is written before the tables so the reader can see how old the readings
    // are. Without health data, a single notice replaces every health table.
    if (const auto &health = drive.healthData()) {
        md.line(QStringLiteral("**Collected**: ") + isoTimestamp(health->collectedAt));
        md.line();
        writeHealth(md, *health);
    } else {
        md.line(QStringLiteral("*No health data collected (LOG SENSE not yet run or drive not accessible).*"));
        md.line();
    }
    md.line(QStringLiteral("---"));
    md.line();

    md.section("## Tape Cartridge (MAM)");
    md.fieldHeader();
    md.row(QStringLiteral("Tape Status"), drive.tapeStatus().displayText());
    md.row(QStringLiteral("Volume Label (Barcode)"), text(drive.volumeLabel()));
    md.row(QStringLiteral("LTFS Volume Name"), text(drive.ltfsVolumeName()));
    md.row(QStringLiteral("Is Mounted"), yesNo(drive.isMounted()));
    md.row(QStringLiteral("Mount Point"), text(drive.mountPoint()));
    md.row(QStringLiteral("Known LTFS Formatted"), yesNo(drive.isLTFSFormatted()));
    // The pair is read as free then total bytes and shown in decimal gigabytes. For example,
    // 1.5e12 bytes gives "1500.0 GB".
    if (const auto space = drive.mountedVolumeSpaceReading())
        md.row(QStringLiteral("LTFS Free / Total"), fixedDecimal(space->first / 1e9, 1) + QStringLiteral(" GB / ")
                                                        + fixedDecimal(space->second / 1e9, 1) + QStringLiteral(" GB"));
    md.line();

    // Without cartridge memory data, a notice replaces all four MAM tables. The cartridge status
    // table above is written either way.
    if (const auto &mam = drive.mamData()) {
        writeCartridgeMemory(md, *mam);
    } else {
        md.line(QStringLiteral("*No MAM data available (no tape loaded or READ ATTRIBUTE not yet run).*"));
        md.line();
    }

    md.line(QStringLiteral("---"));
    md.line();
    // The footer repeats the version and platform from the same context as the header, so both
    // parts of the report agree.
    md.line(QStringLiteral("*Report generated by KorvaneZentrel2 ") + context.shortVersion + QStringLiteral(" (")
            + context.bundleVersion + QStringLiteral(") on ") + context.systemName + QStringLiteral(".*"));
    return md.take();
}

// Turns the drive's state into a list of issues. The list keeps append order and is never sorted
// by severity, so a later critical issue, such as an invalid EOD or an over-temperature reading,
// can come after warnings. It returns an empty list when nothing is flagged.
QList<DriveReportGenerator::Issue> DriveReportGenerator::analyseIssues(const TapeDrive &drive)
{
    using S = IssueSeverity;
    QList<Issue> issues;
    const auto &health = drive.healthData();
    if (health) {
        const DriveHealthData &h = *health;
        // When the health data gives no summary, the message uses "unknown" in its place.
        if (h.hasHeadElementFault())
            issues.append({S::critical, QStringLiteral("Head element fault detected: ")
                                            + h.headFaultSummary().value_or(QStringLiteral("unknown"))
                                            + QStringLiteral(". Drive replacement required — collect a dump for IBM analysis.")});
        const auto flagText = [](const TapeAlertFlag &f) {
            return QStringLiteral("TapeAlert 0x") + hex4(f.id) + QStringLiteral(": ") + f.label;
        };
        // Two passes over the same flags put every critical TapeAlert ahead of the others. Flags
        // of any other severity, info included, are reported as warnings.
        for (const TapeAlertFlag &f : h.tapeAlertFlags)
            if (f.severity == TapeAlertFlag::Severity::critical)
                issues.append({S::critical, flagText(f)});
        for (const TapeAlertFlag &f : h.tapeAlertFlags)
            if (f.severity != TapeAlertFlag::Severity::critical)
                issues.append({S::warning, flagText(f)});
        if (h.cleaningRequired)
            issues.append({S::warning, QStringLiteral("Drive is requesting a cleaning tape.")});
        if (h.writeErrorsUncorrected > 0)
            issues.append({S::warning, QStringLiteral("Uncorrected write errors this session: ")
                                           + QString::number(h.writeErrorsUncorrected)});
        if (h.readErrorsUncorrected > 0)
            issues.append({S::warning, QStringLiteral("Uncorrected read errors this session: ")
                                           + QString::number(h.readErrorsUncorrected)});
        // The separate outbound and inbound values appear in the message. Only their saturating
        // total decides whether the warning is raised.
        const std::uint64_t outbound = h.readServoPermsOutbound.value_or(0);
        const std::uint64_t inbound = h.readServoPermsInbound.value_or(0);
        const std::uint64_t total = saturatingSum(h.readServoPermsOutbound, h.readServoPermsInbound);
        if (total > 0)
            issues.append({S::warning, QStringLiteral("Permanent servo read errors: ") + QString::number(total)
                                           + QStringLiteral(" (outbound: ") + QString::number(outbound)
                                           + QStringLiteral(", inbound: ") + QString::number(inbound) + u')'});
        // An absent host-recovery counter and a zero counter are both treated as nothing to
        // report.
        if (h.hostRecoveriesPort0 && *h.hostRecoveriesPort0 != 0)
            issues.append({S::warning, QStringLiteral("Host recoveries on SAS port 0: ")
                                           + QString::number(*h.hostRecoveriesPort0)});
        if (h.hostRecoveriesPort1 && *h.hostRecoveriesPort1 != 0)
            issues.append({S::warning, QStringLiteral("Host recoveries on SAS port 1: ")
                                           + QString::number(*h.hostRecoveriesPort1)});
        // Comparing the optional directly with an enum value is false when the status is absent,
        // so no extra presence check is needed.
        if (h.mediaOptimisationStatus == MediaOptimisationStatus::needed)
            issues.append({S::warning, QStringLiteral("Media optimisation (TDS characterisation) needed on this tape. "
                                                      "FORMAT MEDIUM will take 2-3 hours.")});
    }
    // Only a present value of 2 or more raises the issue. Exactly 2 is described as power loss and
    // any higher value as a write error.
    if (const auto &mam = drive.mamData(); mam && mam->eodValidity && *mam->eodValidity >= 2)
        issues.append({S::critical, QStringLiteral("EOD is invalid (")
                                        + (*mam->eodValidity == 2 ? QStringLiteral("power loss") : QStringLiteral("write error"))
                                        + QStringLiteral("). Tape data integrity at risk — run LTFS check/repair.")});
    // Only the update-available state adds an issue, and it carries both versions so the message
    // can show the step from current to latest.
    if (const FirmwareCheckStatus &fw = drive.firmwareCheckStatus(); fw.kind == FirmwareCheckStatus::Kind::updateAvailable)
        issues.append({S::info, QStringLiteral("Firmware update available: ") + fw.current + QStringLiteral(" → ") + fw.latest});
    if (health) {
        const DriveHealthData &h = *health;
        // Each entry holds a reference into h, which outlives the loop, so the four lifetime
        // counters share one check-and-append path.
        const struct {
            const std::optional<std::uint32_t> &value;
            const char *text;
        } perms[] = {
            {h.driveLifetimeWritePerms, "Drive lifetime permanent write errors: "},
            {h.driveLifetimeReadPerms, "Drive lifetime permanent read errors: "},
            {h.driveLifetimeLoadPerms, "Drive lifetime permanent load errors: "},
            {h.driveLifetimeUnloadPerms, "Drive lifetime permanent unload errors: "},
        };
        // Absent and zero counters are both skipped. For example, a write-perms count of 3 gives
        // "Drive lifetime permanent write errors: 3".
        for (const auto &p : perms)
            if (p.value && *p.value != 0)
                issues.append({S::warning, QString::fromLatin1(p.text) + QString::number(*p.value)});
        // Both readings must be present and at most 254, which keeps out the 255 value that the
        // temperature rows show as a dash. For example, a reading of 60 with a reference of 55
        // raises a critical issue, and 55 against 55 does not.
        if (h.temperatureCelsius && h.referenceTemperatureCelsius && *h.temperatureCelsius <= 254
            && *h.referenceTemperatureCelsius <= 254 && *h.referenceTemperatureCelsius < *h.temperatureCelsius)
            issues.append({S::critical, QStringLiteral("Drive temperature (") + QString::number(*h.temperatureCelsius)
                                            + QStringLiteral(" °C) exceeds reference maximum (")
                                            + QString::number(*h.referenceTemperatureCelsius) + QStringLiteral(" °C).")});
    }
    return issues;
}

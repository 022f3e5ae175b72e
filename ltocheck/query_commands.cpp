// Query commands: they read state from one drive without changing it.
#include <cstdio>
#include <cstring>
#include <string>

#include "ltocheck.h"

namespace ltocheck {
namespace {

constexpr int kTemperaturePage = 0x0D;
constexpr int kEnvironmentPage = 0x14;
constexpr int kPartitionModePage = 0x11;
constexpr int kMediaOptimisationAttribute = 0x1010;

bool dumping()
{
    return g_verbose || g_raw;
}

// The drive answers READ ATTRIBUTE from the first attribute at or above the
// one asked for: the reply holds the media optimisation status only when its
// first attribute is 1010h.
bool holds_media_optimisation(const std::uint8_t *reply, long long n)
{
    return n >= 10 && be(reply + 4, 2) == std::uint64_t(kMediaOptimisationAttribute);
}

// Reply byte i, or 0 when the drive did not send it.
int byte_at(const std::uint8_t *reply, long long n, long long i)
{
    return i >= 0 && i < n ? reply[i] : 0;
}

}  // namespace

int cmd_tur(int drive)
{
    std::printf("Test Unit Ready on drive %d...\n", drive);
    DriveHandle ctx = drive_open(drive);
    if (!ctx)
        return 1;
    SenseTriple sense;
    if (scsi_test_unit_ready(ctx.get(), &sense) < 0) {
        // What the drive answered: the sense key's name, or BUSY and the
        // like when it sent no sense data at all.
        std::printf("Test Unit Ready: %s\n", failure_name(sense));
        if (sense.present) {
            std::printf("  Sense Key: 0x%02X\n", sense.key());
            std::printf("  ASC/ASCQ:  0x%02X/0x%02X\n", sense.asc, sense.ascq);
        }
        return 1;
    }
    std::puts("Test Unit Ready: OK");
    return 0;
}

int cmd_devinfo(int drive)
{
    std::printf("Device Information for drive %d...\n\n", drive);
    DriveHandle ctx = drive_open(drive);
    if (!ctx)
        return 1;
    std::puts("=== DRIVE IDENTIFICATION ===");
    std::printf("  Vendor:   %s\n", printable(ctx->vendor).c_str());
    std::printf("  Product:  %s\n", printable(ctx->product).c_str());
    std::printf("  Firmware: %s\n", printable(ctx->revision).c_str());
    std::printf("  Serial:   %s\n", printable(ctx->serial).c_str());
    std::printf("  LTO-9+:   %s\n", ctx->is_lto9_plus ? "Yes" : "No");
    if (ctx->part_number[0])
        std::printf("  Part No:  %s\n", printable(ctx->part_number).c_str());

    std::puts("\n=== UNIT STATUS ===");
    SenseTriple sense;
    if (scsi_test_unit_ready(ctx.get(), &sense) < 0 && sense.present)
        std::printf("  Ready:    No (SK=0x%02X ASC=0x%02X)\n", sense.key(), sense.asc);
    else if (sense.status != korvane::platform::kTaskStatusGood)
        std::printf("  Ready:    No (%s)\n", failure_name(sense));
    else
        std::puts("  Ready:    Yes");

    std::uint8_t page[256] = {};
    const long long n = scsi_log_sense(ctx.get(), kTemperaturePage, 0, page, sizeof page, nullptr);
    if (n > 3 && be(page + 2, 2) >= 4)
        walk_log_parameters(page, n, [](int code, int length, const std::uint8_t *value) {
            if (code == 0x0000 && length >= 2 && value[1] >= 1 && value[1] <= 99)
                std::printf("  Temperature: %d°C\n", value[1]);
        });

    if (ctx->is_lto9_plus) {
        std::puts("\n=== MEDIA OPTIMIZATION ===");
        std::uint8_t attr[64] = {};
        const long long got = scsi_read_attribute(ctx.get(), kMediaOptimisationAttribute, attr, sizeof attr, nullptr);
        if (!holds_media_optimisation(attr, got)) {
            std::puts("  Status: Unknown");
        } else {
            switch (attr[9]) {
            case 0: std::puts("  Status: Complete (not needed)"); break;
            case 1: std::puts("  Status: NEEDED - characterization required!"); break;
            case 2: std::puts("  Status: In Progress"); break;
            default: break;
            }
        }
    }

    std::puts("\n=== PARTITIONING ===");
    std::uint8_t mode[64] = {};
    const long long m = scsi_mode_sense6(ctx.get(), kPartitionModePage, mode, sizeof mode, nullptr);
    if (m > 3) {
        const int b = mode[3];
        if (b + 6 < m)
            std::printf("  Max Partitions:  %d\n", mode[b + 6]);
        if (b + 7 < m)
            std::printf("  Defined:         %d\n", mode[b + 7]);
    }
    return 0;
}

int cmd_qrypart(int drive)
{
    std::puts("Querying tape partitioning...");
    DriveHandle ctx = drive_open(drive);
    if (!ctx)
        return 1;
    std::uint8_t reply[64] = {};
    const long long n = scsi_mode_sense6(ctx.get(), kPartitionModePage, reply, sizeof reply, nullptr);
    if (n <= 0) {
        std::puts("Failed to read partition info");
        return 1;
    }
    if (dumping())
        hex_dump("Mode Page 0x11", reply, n);
    const int b = byte_at(reply, n, 3);
    if (4 + b < n) {
        const int max = byte_at(reply, n, b + 6);
        const int defined = byte_at(reply, n, b + 7);
        const int flags = byte_at(reply, n, b + 8);
        static const char *const kTypes[] = {"no partitioning", "wrap-wise partitioning",
                                             "buffer-wise partitioning", "longitudinal partitioning"};
        std::printf("  Max. Additional Partitions... %d\n", max);
        std::printf("  Additional Partitions defined %d\n", defined);
        std::printf("  Partitioning Type is ........ %s\n", kTypes[(flags >> 3) & 3]);
        if (ctx->is_lto9_plus) {
            std::printf("  POFM (Media Optimization).... %d\n", (flags >> 2) & 1);
            std::printf("  CLEAR ...................... %d\n", (flags >> 1) & 1);
        }
    }
    return 0;
}

int cmd_qrymon(int drive)
{
    std::puts("Querying media optimization needed...");
    DriveHandle ctx = drive_open(drive);
    if (!ctx)
        return 1;
    std::uint8_t reply[64] = {};
    SenseTriple sense;
    const long long n = scsi_read_attribute(ctx.get(), kMediaOptimisationAttribute, reply, sizeof reply, &sense);
    if (n <= 0) {
        if (sense.key() == 0x05 || sense.key() == 0x03)
            std::puts("Media optimization not supported (LTO-8 or earlier)");
        else
            std::puts("Failed to query media optimization");
        return 0;
    }
    if (dumping())
        hex_dump("MAM Attribute 0x1010", reply, n);
    if (n >= 10 && !holds_media_optimisation(reply, n)) {
        // Another attribute came back: this medium has none for media optimisation.
        std::puts("Media optimization not supported (LTO-8 or earlier)");
    } else if (n >= 10) {
        switch (reply[9]) {
        case 2: std::puts("Media optimization IN PROGRESS"); break;
        case 1:
            std::puts("Media optimization IS NEEDED");
            std::puts("WARNING: FORMAT MEDIUM will trigger 2-3 hour characterization!");
            break;
        case 0: std::puts("Media optimization is not needed"); break;
        default: std::printf("Media optimization status: 0x%02X (unknown)\n", reply[9]); break;
        }
    }
    return 0;
}

int cmd_qrytemp(int drive)
{
    std::puts("Querying drive temperature...");
    DriveHandle ctx = drive_open(drive);
    if (!ctx)
        return 1;
    std::uint8_t page[256] = {};
    long long n = scsi_log_sense(ctx.get(), kTemperaturePage, 0, page, sizeof page, nullptr);
    if (n > 0) {
        if (dumping())
            hex_dump("Log Page 0x0D (Temperature)", page, n);
        if (n > 7)
            walk_log_parameters(page, n, [](int code, int length, const std::uint8_t *value) {
                if (length < 2 || value[1] < 0x01 || value[1] > 0xFE)
                    return;
                if (code == 0x0000)
                    std::printf("  Current Temperature: %d°C\n", value[1]);
                else if (code == 0x0001)
                    std::printf("  Reference Temperature: %d°C\n", value[1]);
            });
        return 0;
    }
    std::puts("Log Page 0x0D not available, trying Environmental page...");
    std::memset(page, 0, sizeof page);
    n = scsi_log_sense(ctx.get(), kEnvironmentPage, 0, page, sizeof page, nullptr);
    if (n <= 0) {
        std::puts("Failed to read temperature");
        return 0;
    }
    if (n > 7)
        walk_log_parameters(page, n, [](int code, int length, const std::uint8_t *value) {
            if (code != 0x0000 || length < 4)
                return;
            const int last = value[length - 1];
            if (last >= 1 && last <= 99)
                std::printf("  Temperature (param 0x0000): %d°C\n", last);
        });
    return 0;
}

int cmd_qryhumid(int drive)
{
    std::puts("Querying drive humidity...");
    DriveHandle ctx = drive_open(drive);
    if (!ctx)
        return 1;
    std::uint8_t page[512] = {};
    const long long n = scsi_log_sense(ctx.get(), kEnvironmentPage, 0, page, sizeof page, nullptr);
    if (n <= 0) {
        std::puts("Failed to read environmental page 0x14");
        return 0;
    }
    if (dumping())
        hex_dump("Log Page 0x14 (Environmental)", page, n);
    unsigned temperature = 0, humidity = 0, minimum = 0, maximum = 0, current = 0, threshold = 0;
    if (n >= 8 && be(page + 2, 2) != 0)
        walk_log_parameters(page, n, [&](int code, int length, const std::uint8_t *value) {
            if (length < 4 || code > 0x000C)
                return;
            const unsigned v = unsigned(be(value, 4));
            switch (code) {
            case 0x0000: temperature = v; break;
            case 0x0003: humidity = v; break;
            case 0x0008: minimum = v; break;
            case 0x0009: maximum = v; break;
            case 0x000A: current = v; break;
            case 0x000C: threshold = v; break;
            default: break;
            }
        });
    std::puts("\n=== Environmental Conditions ===");
    if (temperature >= 1 && temperature <= 149) {
        std::printf("  Temperature (raw):    %u\n", temperature);
        std::puts("  Note: Subtract offset (ask IBM) for actual °C");
    }
    if (ctx->is_lto9_plus) {
        std::puts("\n  Humidity Sensor:      Present (LTO-9+)");
        if (humidity >= 1 && humidity <= 100)
            std::printf("  Relative Humidity:    %u%%\n", humidity);
    } else if (humidity < 20 || humidity > 80) {
        std::puts("\n  Humidity Sensor:      Not present (LTO-8 or earlier)");
        std::puts("  Note: LTO-8 returns default values, not actual humidity");
        std::printf("  Raw param 0x0003:     %u (not valid humidity)\n", humidity);
        return 0;
    } else {
        std::puts("\n  Humidity Sensor:      Possibly present");
        std::printf("  Relative Humidity:    %u%%\n", humidity);
    }
    const struct {
        unsigned value;
        const char *format;
    } kExtra[] = {{minimum, "  Min Humidity:         %u%%\n"},
                  {maximum, "  Max Humidity:         %u%%\n"},
                  {current, "  Current Humidity:     %u%%\n"},
                  {threshold, "  Humidity Threshold:   %u%%\n"}};
    for (const auto &e : kExtra)
        if (e.value >= 1 && e.value <= 100)
            std::printf(e.format, e.value);
    return 0;
}

int cmd_density(int drive)
{
    std::puts("Reporting density support...");
    DriveHandle ctx = drive_open(drive);
    if (!ctx)
        return 1;
    std::uint8_t reply[512] = {};
    const long long n = scsi_report_density(ctx.get(), reply, sizeof reply);
    if (n <= 0) {
        std::puts("Failed to read density support");
        return 1;
    }
    if (dumping())
        hex_dump("Density Support", reply, n);
    const int available = n >= 2 ? int(be(reply, 2)) : 0;
    std::printf("  Drive: %s %s\n", printable(ctx->vendor).c_str(), printable(ctx->product).c_str());
    std::printf("  Available Length: %d bytes\n\n", available);
    if (n < 56 || available == 0) {
        std::puts("  No density descriptors found");
        return 0;
    }
    constexpr int kDescriptorLength = 52;
    int number = 0;
    for (long long at = 4; at + kDescriptorLength <= n && at < available + 4; at += kDescriptorLength) {
        const std::uint8_t *d = reply + at;
        const int code = d[0];
        const int flags = d[2];
        const unsigned capacity = unsigned(be(d + 12, 4));
        std::string description(reinterpret_cast<const char *>(d + 32), 20);
        while (!description.empty() && description.back() == ' ')
            description.pop_back();
        static const struct {
            int code;
            const char *name;
        } kNames[] = {{0x40, "LTO-1"}, {0x42, "LTO-2"}, {0x44, "LTO-3"},    {0x46, "LTO-4"},
                      {0x58, "LTO-5"}, {0x5A, "LTO-6"}, {0x5C, "LTO-7"},    {0x5D, "LTO-7 M8"},
                      {0x5E, "LTO-8"}, {0x60, "LTO-9"}, {0x62, "LTO-10"}};
        const char *name = "Unknown";
        for (const auto &g : kNames)
            if (g.code == code)
                name = g.name;
        std::printf("  [%d] %s (0x%02X): %s\n", number++, name, code, printable(description.c_str()).c_str());
        std::printf("      Capacity: %u MB, Write: %s, Default: %s\n", capacity, flags & 0x80 ? "Yes" : "No",
                    flags & 0x20 ? "Yes" : "No");
    }
    return 0;
}

int cmd_logsense(int drive, int page, int subpage)
{
    std::printf("Reading Log Page 0x%02X (subpage 0x%02X)...\n", page, subpage);
    DriveHandle ctx = drive_open(drive);
    if (!ctx)
        return 1;
    constexpr int kAllocation = 4096;
    std::uint8_t reply[kAllocation] = {};
    const long long n = scsi_log_sense(ctx.get(), page, subpage, reply, kAllocation, nullptr);
    if (n <= 0) {
        std::printf("Failed to read log page 0x%02X\n", page);
        return 1;
    }
    hex_dump(nullptr, reply, n);
    const int pageLength = int(be(reply + 2, 2));
    std::printf("\nPage Length: %d bytes\n", pageLength);
    int count = 0;
    if (n > 7 && pageLength != 0) {
        // A parameter counts once its header is in the page; its value is
        // shown only when all of it is.
        const long long end = n < pageLength + 4 ? n : pageLength + 4;
        long long at = 4;
        while (at + 4 <= end) {
            const int code = int(be(reply + at, 2));
            const int length = reply[at + 3];
            ++count;
            if (g_verbose) {
                std::printf("  Param 0x%04X: len=%d", code, length);
                if (length >= 1 && length <= 8 && at + 4 + length <= end) {
                    std::printf(" value=");
                    for (int i = 0; i < length; ++i)
                        std::printf("%02X", reply[at + 4 + i]);
                }
                std::printf("\n");
            }
            at += 4 + length;
        }
    }
    std::printf("Total parameters: %d\n", count);
    return 0;
}

int cmd_modepage(int drive, int page)
{
    std::printf("Reading Mode Page 0x%02X...\n", page);
    DriveHandle ctx = drive_open(drive);
    if (!ctx)
        return 1;
    std::uint8_t reply[255] = {};
    const long long n = scsi_mode_sense6(ctx.get(), page, reply, sizeof reply, nullptr);
    if (n <= 0) {
        std::printf("Failed to read mode page 0x%02X\n", page);
        return 1;
    }
    hex_dump(nullptr, reply, n);
    return 0;
}

}  // namespace ltocheck

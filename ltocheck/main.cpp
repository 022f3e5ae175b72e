// korvane-ltocheck: options, command word, drive number and dispatch.
#include <getopt.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ltocheck.h"

using namespace ltocheck;

namespace {

// Log and mode page codes are six bits of their command block: the two bits
// above them select the kind of values, so a larger number reads another page.
constexpr int kMaxPageCode = 0x3F;

// The whole word as a number in `base` (0: automatic, "0x" hexadecimal, a
// leading 0 octal) from 0 to `limit`. No sign, no blanks, nothing after it.
bool parse_number(const char *text, int base, long limit, int *number)
{
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char first = hex ? text[2] : text[0];
    const bool hexDigit = (first >= 'A' && first <= 'F') || (first >= 'a' && first <= 'f');
    const bool digit = (first >= '0' && first <= '9') || ((hex || base == 16) && hexDigit);
    if (!digit)
        return false;
    errno = 0;
    char *end = nullptr;
    const long value = std::strtol(text, &end, base);
    if (errno != 0 || *end != '\0' || value < 0 || value > limit)
        return false;
    *number = int(value);
    return true;
}

// Page or subpage number: "17" is seventeen, "2E", "0x2e" and "LP2E" are 2Eh,
// "017" is octal. False for a word that is not wholly such a number or is
// above `limit`, so that a mistyped word never reads another page.
bool parse_page_number(const char *text, int limit, int *number)
{
    if ((text[0] == 'L' || text[0] == 'l') && (text[1] == 'P' || text[1] == 'p'))
        text += 2;
    int base = 0;
    if (!(text[0] == '0' && (text[1] == 'x' || text[1] == 'X')))
        for (const char *p = text; *p; ++p)
            if ((*p >= 'A' && *p <= 'F') || (*p >= 'a' && *p <= 'f')) {
                base = 16;
                break;
            }
    return parse_number(text, base, limit, number);
}

void print_usage()
{
    static const char *const kLines[] = {
        "korvane-ltocheck - Native LTO Tape Diagnostics Tool",
        "v202604260001 b056\n",
        "Usage: korvane-ltocheck [-v] [-n] [-r] <command> [drive] [args...]\n",
        "Options:",
        "  -v        Verbose output (show CDB bytes)",
        "  -n        Dry run (don't execute dangerous commands)",
        "  -r        Raw hex dump output\n",
        "Drive addressing:",
        "  <N>       Drive index (0-based discovery order from scan)",
        "",
        "Diagnostic Commands:",
        "  scan                  Scan for tape drives",
        "  tur <drive>           Test Unit Ready",
        "  devinfo <drive>       Device information summary",
        "  selftest <drive>      Drive self-test (SEND DIAGNOSTIC)",
        "  dump <drive> [dir]    Retrieve drive dump buffers A+B to directory",
        "  systemtest <drive>    Host Validation write/read test",
        "  standardtest <drive> [dir]  Full standard diagnostic test (~20-25 min)",
        "  fullwrite <drive>     Full tape write (incompressible, 512 KiB blocks)",
        "  ucode <drive> <file>  Update drive firmware (fmrz container, WRITE BUFFER mode 07h)\n",
        "Query Commands:",
        "  qrypart <drive>       Query partition status",
        "  qrymon <drive>        Query media optimization (LTO-9+)",
        "  qrytemp <drive>       Query drive temperature",
        "  qryhumid <drive>      Query drive humidity (LTO-9+)",
        "  density <drive>       Report density support",
        "  logsense <drive> <page> [subpage]  Read log sense page",
        "  readattr <drive> <attr_id>         Read MAM attribute (hex)",
        "  readitdvpd <drive>                 Read ITD VPD fields (drive_pn, mfg_date, drive_ec)",
        "  modepage <drive> <page>            Read mode page (hex)\n",
        "Media Commands:",
        "  load <drive>          Load tape (LOAD=1 — thread tape into drive)",
        "  unload <drive>        Unload/eject tape (LOAD=0, HOLD=0 — cartridge ejects)",
        "  unthread <drive>      Unthread tape (LOAD=0, HOLD=1 — cartridge stays in drive)",
        "  rewind <drive>        Rewind to BOT",
        "  rmp <drive>           Remove partitions (FORMAT MEDIUM)\n",
        "Common Log Pages:",
        "  0x02 - Write Errors    0x03 - Read Errors",
        "  0x0D - Temperature     0x14 - Environmental/Humidity",
        "  0x17 - Volume Stats    0x2E - Tape Alert",
        "  0x31 - Tape Capacity\n",
        "Common MAM Attributes:",
        "  0x0000 - Remaining Capacity   0x0001 - Maximum Capacity",
        "  0x0003 - Load Count           0x0400 - Manufacturer",
        "  0x0401 - Medium Serial        0x0806 - Barcode",
        "  0x1010 - Media Opt Needed\n",
        "Examples:",
        "  sudo korvane-ltocheck scan",
        "  sudo korvane-ltocheck dump 0 /tmp/drive-dump",
        "  sudo korvane-ltocheck systemtest 0",
        "  sudo korvane-ltocheck ucode 0 LTO8_S2T1.sas_hh.fmrz",
    };
    for (const char *line : kLines)
        std::puts(line);
}

// "2", "tape2" and "TAPE2" address drive 2; anything else reads like atoi.
int parse_drive_word(const char *word)
{
    if (!word)
        return 0;
    if (strncasecmp(word, "tape", 4) == 0)
        word += 4;
    return std::atoi(word);
}

// The strict reading for the commands that write, erase or flash: after an
// optional "tape", decimal digits only. False for anything else, so that a
// mistyped word can never address drive 0.
bool strict_drive_number(const char *word, int *drive)
{
    if (strncasecmp(word, "tape", 4) == 0)
        word += 4;
    if (!*word)
        return false;
    long long value = 0;
    for (const char *p = word; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + (*p - '0');
        if (value > INT_MAX)
            return false;
    }
    *drive = int(value);
    return true;
}

// The commands that write, erase, flash or move the medium, with the usage
// line shown when their drive word is missing. They never default to a drive.
const char *strict_usage(const char *command)
{
    static const struct {
        const char *command;
        const char *usage;
    } kCommands[] = {
        {"selftest", "Usage: korvane-ltocheck selftest <drive>\n"},
        {"dump", "Usage: korvane-ltocheck dump <drive> [dir]\n"},
        {"systemtest", "Usage: korvane-ltocheck systemtest <drive>\n"},
        {"fullwrite", "Usage: korvane-ltocheck fullwrite <drive>\n"},
        {"standardtest", "Usage: korvane-ltocheck standardtest <drive> [dir]\n"},
        {"ucode", "Usage: korvane-ltocheck ucode <drive> <firmware.fmrz>\n"},
        {"load", "Usage: korvane-ltocheck load <drive>\n"},
        {"unload", "Usage: korvane-ltocheck unload <drive>\n"},
        {"unthread", "Usage: korvane-ltocheck unthread <drive>\n"},
        {"rewind", "Usage: korvane-ltocheck rewind <drive>\n"},
        {"rmp", "Usage: korvane-ltocheck rmp <drive>\n"},
    };
    for (const auto &c : kCommands)
        if (std::strcmp(command, c.command) == 0)
            return c.usage;
    return nullptr;
}

int missing_argument(const char *line)
{
    std::fputs(line, stderr);
    return 1;
}

int invalid_identifier(const char *what, const char *word)
{
    std::fprintf(stderr, "ERROR: Invalid %s: %s\n", what, word);
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    std::setlocale(LC_NUMERIC, "C");
    static const option kLongOptions[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
    int letter;
    // "+": stop at the first word that is not an option, so options come first.
    while ((letter = getopt_long(argc, argv, "+vnrh", kLongOptions, nullptr)) != -1) {
        switch (letter) {
        case 'v': g_verbose = true; break;
        case 'n': g_dry_run = true; break;
        case 'r': g_raw = true; break;
        case 'h': print_usage(); return 0;
        default: print_usage(); return 1;
        }
    }
    if (optind >= argc) {
        print_usage();
        return 1;
    }
    const char *command = argv[optind];
    const char *driveWord = optind + 1 < argc ? argv[optind + 1] : nullptr;
    const char *arg1 = optind + 2 < argc ? argv[optind + 2] : nullptr;
    const char *arg2 = optind + 3 < argc ? argv[optind + 3] : nullptr;
    int drive = std::strcmp(command, "scan") == 0 ? 0 : parse_drive_word(driveWord);
    if (const char *usage = strict_usage(command)) {
        if (!driveWord) {
            std::fputs("ERROR: No drive given\n", stderr);
            return missing_argument(usage);
        }
        if (!strict_drive_number(driveWord, &drive)) {
            std::fprintf(stderr, "ERROR: Invalid drive: %s\n", driveWord);
            return 1;
        }
    }
    auto is = [&](const char *name) { return std::strcmp(command, name) == 0; };

    if (is("scan")) return cmd_scan() == 0 ? 1 : 0;
    if (is("tur")) return cmd_tur(drive);
    if (is("devinfo")) return cmd_devinfo(drive);
    if (is("selftest")) return cmd_selftest(drive);
    if (is("dump")) return cmd_dump(drive, arg1);
    if (is("systemtest")) return cmd_systemtest(drive);
    if (is("fullwrite")) return cmd_fullwrite(drive);
    if (is("standardtest")) return cmd_standardtest(drive, arg1);
    if (is("ucode")) {
        if (!arg1)
            return missing_argument(strict_usage(command));
        return cmd_ucode(drive, arg1);
    }
    if (is("qrypart")) return cmd_qrypart(drive);
    if (is("qrymon")) return cmd_qrymon(drive);
    if (is("qrytemp")) return cmd_qrytemp(drive);
    if (is("qryhumid")) return cmd_qryhumid(drive);
    if (is("density")) return cmd_density(drive);
    if (is("logsense")) {
        if (!arg1)
            return missing_argument("Usage: korvane-ltocheck logsense <drive> <page> [subpage]\n");
        int page = 0, subpage = 0;
        if (!parse_page_number(arg1, kMaxPageCode, &page))
            return invalid_identifier("page ID", arg1);
        if (arg2 && !parse_page_number(arg2, 0xFF, &subpage))
            return invalid_identifier("subpage ID", arg2);
        return cmd_logsense(drive, page, subpage);
    }
    if (is("readattr")) {
        if (!arg1)
            return missing_argument("Usage: korvane-ltocheck readattr <drive> <attr_id>\n");
        int id = 0;
        if (!parse_number(arg1, 0, 0xFFFF, &id))
            return invalid_identifier("attribute ID", arg1);
        return cmd_readattr(drive, id);
    }
    if (is("modepage")) {
        if (!arg1)
            return missing_argument("Usage: korvane-ltocheck modepage <drive> <page>\n");
        int page = 0;
        if (!parse_number(arg1, 0, kMaxPageCode, &page))
            return invalid_identifier("page ID", arg1);
        return cmd_modepage(drive, page);
    }
    if (is("readitdvpd")) return cmd_readitdvpd(drive);
    if (is("load")) return cmd_load(drive);
    if (is("unload")) return cmd_unload(drive);
    if (is("unthread")) return cmd_unthread(drive);
    if (is("rewind")) return cmd_rewind(drive);
    if (is("rmp")) return cmd_rmp(drive);
    std::fprintf(stderr, "Unknown command: %s\n", command);
    print_usage();
    return 1;
}

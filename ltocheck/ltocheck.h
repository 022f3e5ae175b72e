// korvane-ltocheck: a single-threaded command-line tool that talks SCSI to
// one tape drive per invocation. One function per command; each opens its
// drive, prints its findings on standard output and returns the exit status.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/scsi_task.h"

namespace ltocheck {

// Process-wide option flags, set while parsing the command line.
extern bool g_verbose;  // -v: trace every command block; query commands dump hex
extern bool g_dry_run;  // -n: commands that write, erase or flash only report what they would do
extern bool g_raw;      // -r: query commands dump hex

// Data direction of a command.
enum Direction { kDirNone = 0, kDirIn = 1, kDirOut = 2 };

// Sense byte 2 as received (sense key in bits 0-3, FILEMARK, EOM and ILI
// above it), ASC and ASCQ. 00 00 00 when the drive returned no sense data.
// Beside them: whether sense data came back at all, and the task status, so
// that a command ended by BUSY or a transport failure is never mistaken for
// one that ended with sense key 0 (the end of the medium, for a WRITE).
struct SenseTriple {
    std::uint8_t byte2 = 0;
    std::uint8_t asc = 0;
    std::uint8_t ascq = 0;
    bool present = false;  // the drive returned fixed-format sense data
    std::uint32_t status = korvane::platform::kTaskStatusNoStatus;
    bool sent = false;  // false: the command could not be run (-1)

    std::uint8_t key() const { return byte2 & 0x0F; }
    void clear() { *this = SenseTriple{}; }
};

// What ended a failed command, for a person: the sense key's name
// ("NOT READY") when sense data came back, else the task status ("BUSY",
// "RESERVATION CONFLICT", ...) or the transport's failure.
const char *failure_name(const SenseTriple &sense);
// The sense key's name, "NO SENSE" to "MISCOMPARE".
const char *sense_key_name(int key);

constexpr std::uint8_t kSenseEom = 0x40;  // sense byte 2

// One opened drive, held with exclusive access until it is closed.
struct DriveContext {
    std::unique_ptr<korvane::platform::ScsiTaskDevice> device;
    char vendor[9] = {};
    char product[17] = {};
    char revision[5] = {};
    char serial[16] = {};
    char part_number[9] = {};
    int index = 0;
    int is_lto9_plus = 0;
};

void drive_close(DriveContext *ctx);
struct DriveCloser {
    void operator()(DriveContext *ctx) const { drive_close(ctx); }
};
using DriveHandle = std::unique_ptr<DriveContext, DriveCloser>;

// Opens drive n (0-based, discovery order) or writes an error line on
// standard error and gives nothing.
DriveHandle drive_open(int n);

// Runs one command: the number of bytes transferred, -1 when the command
// could not be run, -2 when the drive ended it with a status other than GOOD.
long long drive_execute(DriveContext *ctx, const std::uint8_t *cdb, int cdb_len, void *buf, long long len,
                        int dir, SenseTriple *sense, int timeout_ms);

// Copies `count` bytes to `out` (count + 1 long) and removes trailing blanks
// (and NULs when asked): a fixed-width text field of a reply or a file.
void copy_trimmed(char *out, const std::uint8_t *in, int count, bool nuls);

// Prints bytes as offset, hex pairs and printable characters.
void hex_dump(const char *title, const std::uint8_t *data, long long n);

// Text from a drive, a cartridge or a file, safe to print: control
// characters become escapes ("\n", "\x1b"), so such text can never start a
// line of its own or drive the terminal.
std::string printable(const char *text);
std::string printable(const char *text, std::size_t length);

// "LTO-9" and so on from a product identification, "Unknown" otherwise.
const char *generation_text(const char *product);

// Calls fn(code, length, value) for each log parameter that lies wholly
// within the page length and the returned data, in order.
template <typename Fn>
void walk_log_parameters(const std::uint8_t *page, long long n, Fn fn)
{
    if (n < 4)
        return;
    const long long pageEnd = 4 + ((page[2] << 8) | page[3]);
    const long long end = pageEnd < n ? pageEnd : n;
    long long at = 4;
    while (at + 4 <= end) {
        const int code = (page[at] << 8) | page[at + 1];
        const int length = page[at + 3];
        if (at + 4 + length > end)
            break;
        fn(code, length, page + at + 4);
        at += 4 + length;
    }
}

// Big-endian number of `count` bytes.
std::uint64_t be(const std::uint8_t *p, int count);

// Waits for the named interval; tests shorten every wait through the
// environment variable KORVANE_LTOCHECK_TIME_SCALE.
struct Timing {
    int readyPollMs = 1000;     // between TEST UNIT READY polls after a load
    int ejectSettleMs = 3000;   // after an eject, before polling for it
    int postPollMs = 1000;      // between POST A result polls
    double postLimitS = 120.0;  // how long POST A may take
    int traceSettleMs = 1000;   // between the trace buffer's arming and reading
    // After a microcode download the drive is watched for its restart: so
    // many answers of a drive on the bus end the watch, asked this far apart.
    int restartProbes = 5;
    int restartProbeMs = 1000;
    // How long the drive may stay off the bus or becoming ready, and answer
    // no INQUIRY, after the download.
    double restartReadyLimitS = 120.0;
};
const Timing &timing();
void sleep_ms(int ms);
double monotonic_seconds();

// Creates an output file without following a link at its name: the bytes go
// to a new private file beside it, which replaces the name when closed.
class OutputFile {
public:
    // False when the file cannot be created.
    bool create(const char *path);
    bool write(const void *data, std::size_t n);
    // Puts the file in place; false when that fails (the bytes are then
    // removed). Called by the destructor as well.
    bool close();
    ~OutputFile();

private:
    int fd_ = -1;
    char path_[512] = {};
    char temp_[600] = {};
};

// The SCSI commands the tool sends; each returns drive_execute's result.
// `timeout_ms` 0: the command's own time-out.
long long scsi_test_unit_ready(DriveContext *ctx, SenseTriple *sense, int timeout_ms = 0);
long long scsi_mode_sense6(DriveContext *ctx, int page, std::uint8_t *buf, int alloc, SenseTriple *sense);
long long scsi_mode_select6(DriveContext *ctx, std::uint8_t *buf, int len);
long long scsi_log_sense(DriveContext *ctx, int page, int subpage, std::uint8_t *buf, int alloc,
                         SenseTriple *sense);
long long scsi_log_select_reset(DriveContext *ctx);
long long scsi_read_attribute(DriveContext *ctx, int id, std::uint8_t *buf, int alloc, SenseTriple *sense);
long long scsi_report_density(DriveContext *ctx, std::uint8_t *buf, int alloc);
long long scsi_load_unload(DriveContext *ctx, int load, SenseTriple *sense = nullptr);
long long scsi_unthread(DriveContext *ctx);
long long scsi_rewind(DriveContext *ctx);
long long scsi_format_medium(DriveContext *ctx, SenseTriple *sense);
long long scsi_space_filemark(DriveContext *ctx, SenseTriple *sense);
long long scsi_write6(DriveContext *ctx, const std::uint8_t *data, int len, int timeout_s, SenseTriple *sense);
long long scsi_write_filemarks(DriveContext *ctx, SenseTriple *sense);
long long scsi_self_test(DriveContext *ctx, SenseTriple *sense);
long long scsi_thermal_request(DriveContext *ctx, SenseTriple *sense);
long long scsi_dump_capture(DriveContext *ctx, SenseTriple *sense);
long long scsi_receive_diagnostic(DriveContext *ctx, std::uint8_t *buf, SenseTriple *sense);
long long scsi_read_buffer_descriptor(DriveContext *ctx, int buffer, std::uint8_t *buf4, SenseTriple *sense);
long long scsi_read_buffer_data(DriveContext *ctx, int buffer, std::uint32_t offset, std::uint8_t *buf,
                                std::uint32_t len, SenseTriple *sense);
// Standard INQUIRY data, at most 255 bytes.
long long scsi_inquiry(DriveContext *ctx, std::uint8_t *buf, int alloc, SenseTriple *sense, int timeout_ms = 0);
long long scsi_write_buffer_microcode(DriveContext *ctx, std::uint32_t offset, const std::uint8_t *data,
                                      std::uint32_t len, SenseTriple *sense);

// Commands.
int cmd_scan();
int cmd_tur(int drive);
int cmd_devinfo(int drive);
int cmd_qrypart(int drive);
int cmd_qrymon(int drive);
int cmd_qrytemp(int drive);
int cmd_qryhumid(int drive);
int cmd_density(int drive);
int cmd_logsense(int drive, int page, int subpage);
int cmd_modepage(int drive, int page);
int cmd_readattr(int drive, int id);
int cmd_readitdvpd(int drive);
int cmd_load(int drive);
int cmd_unload(int drive);
int cmd_unthread(int drive);
int cmd_rewind(int drive);
int cmd_rmp(int drive);
int cmd_selftest(int drive);
int cmd_dump(int drive, const char *folder);
int cmd_ucode(int drive, const char *path);
int cmd_systemtest(int drive);
int cmd_fullwrite(int drive);
int cmd_standardtest(int drive, const char *folder);

}  // namespace ltocheck

// The long runs: drive dump, host validation, full write and the standard
// test, at the simulator's time scale. Rates and elapsed times vary: "{#}"
// stands for them in the expected text.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>

#include "ltocheck_test_support.h"
#include "sim/state.h"

using namespace korvane;
using korvane::test::LtocheckTest;
using korvane::test::matchesTemplate;
namespace fs = std::filesystem;

namespace {

// Turns a u8 literal into a std::string. In C++20 such literals are char8_t arrays, which
// std::string does not accept, so the bytes are reinterpreted as char unchanged.
std::string str(const char8_t *text)
{
    return reinterpret_cast<const char *>(text);
}

// Reads the whole file in binary mode, so the 262144-byte buffers compare byte for byte with no
// newline translation.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs fn with the working folder changed.
template <typename Fn>
auto inFolder(const std::string &folder, Fn fn)
{
    // The previous folder is saved first and restored after fn returns, so later paths built from
    // env.root() keep their meaning. The result of fn is passed through to the caller.
    const fs::path saved = fs::current_path();
    fs::current_path(folder);
    auto result = fn();
    fs::current_path(saved);
    return result;
}

// The dump command's lines: the two buffer sections, the trigger line and the summary.
std::string dumpReport(const std::string &bufferA, const std::string &trigger, const std::string &bufferB,
                       const std::string &summary)
{
    // Builds the dump command's standard output in the order the command prints it. The summary is
    // appended as given, so callers supply "Dump complete." and the saved-file lines themselves.
    return "Retrieving drive dump from drive 0...\nReading pre-ForceDump state (buffer A)...\n" + bufferA
           + "Triggering dump capture (this may take ~10 seconds)...\n" + trigger
           + "Reading post-capture state (buffer B)...\n" + bufferB + summary;
}

std::string fullBuffer(char label)
{
    // The "\r" lets the progress line overwrite the size line on a terminal. 262144 bytes is shown
    // as 0.25 MB because 262144 / 1048576 = 0.25.
    return std::string("  Buffer ") + label + ": 262144 bytes (0.25 MB)\n\r  Buffer " + label
           + ": 262144 / 262144 bytes (100%)\n";
}

std::string saved(char label, const std::string &path, int bytes)
{
    // The extension is the label lowercased, so buffer 'A' is saved with ".a" and buffer 'B' with
    // ".b".
    const char extension = char(std::tolower(label));
    return std::string("  Buffer ") + label + " (." + extension + "): " + path + " (" + std::to_string(bytes)
           + " bytes)\n";
}

const std::string kCaptured = "  Capture trigger: OK\n";
const std::string kNote = "  NOTE: Open .a/.b files in ITDT-XE-OEM via File > Open for analysis.\n";

// The output when both buffers are read in full and both files are written, with a and b as the
// file paths.
std::string dumpOutput(const std::string &a, const std::string &b)
{
    return dumpReport(fullBuffer('A'), kCaptured, fullBuffer('B'),
                      "Dump complete.\n" + saved('A', a, 262144) + saved('B', b, 262144) + kNote);
}

// The expected output of a passing standard test on the small tape. Each "{#}" stands for a
// varying rate, time or size and is matched by matchesTemplate. "{TRACE}" must be swapped for the
// trace file's path with replaced() before matching.
const char8_t *const kStandardTest =
    u8"Standard Test: starting on drive 0\n"
    u8"  Sequence: SEQ_SICO_STANDARD_TEST\n"
    u8"  Duration: approximately 20-25 minutes\n"
    u8"Step 1: Reading thermal sensor...\n"
    u8"  Thermal Value: 38 (degrees C)\n"
    u8"  Max Thermal Value: 70 (degrees C)\n"
    u8"\n"
    u8"Step 2: Mounting tape (LOAD)...\n"
    u8"  Tape loaded and ready\n"
    u8"\n"
    u8"Step 3: Load/Write/Unload cycles (3×)...\n"
    u8"  (Each cycle writes 625 MiB at 1 MiB/block)\n"
    u8"\n"
    u8"  Load/Unload cycle 1/3\n"
    u8"    Loading tape...\n"
    u8"    Load: OK\n"
    u8"    Unloading tape...\n"
    u8"    Unload: OK\n"
    u8"    Cycle 1/3: PASS\n"
    u8"\n"
    u8"  Load/Unload cycle 2/3\n"
    u8"    Loading tape...\n"
    u8"    Load: OK\n"
    u8"    Unloading tape...\n"
    u8"    Unload: OK\n"
    u8"    Cycle 2/3: PASS\n"
    u8"\n"
    u8"  Load/Unload cycle 3/3\n"
    u8"    Loading tape...\n"
    u8"    Load: OK\n"
    u8"    Unloading tape...\n"
    u8"    Unload: OK\n"
    u8"    Cycle 3/3: PASS\n"
    u8"\n"
    u8"Step 3: Load/Write/Unload cycles complete\n"
    u8"\n"
    u8"Step 4: Ejecting tape (triggers internal POST A)...\n"
    u8"  Tape ejected\n"
    u8"\n"
    u8"Step 5: Waiting for POST A (internal drive self-test)...\n"
    u8"  Waiting for POST A to complete (up to 120s)...\n"
    u8"  POST A: complete ({#}s, no SIM/MIM)\n"
    u8"\n"
    u8"Step 6: Reloading tape for performance test...\n"
    u8"  Tape loaded\n"
    u8"\n"
    u8"Step 7: Performance write test...\n"
    u8"  Writing (1 MiB blocks until wrap boundary)...\n"
    u8"  Performance write complete:\n"
    u8"    Total written: 64 MB (0.1 GB)\n"
    u8"    Average rate:  {#}MB/s\n"
    u8"    Elapsed:       {#}seconds\n"
    u8"\n"
    u8"Step 8: Reading thermal sensor (post-performance)...\n"
    u8"  Thermal Value: 38 (degrees C)\n"
    u8"  Max Thermal Value: 70 (degrees C)\n"
    u8"\n"
    u8"Step 9: Unmounting (rewind, tape stays loaded)...\n"
    u8"\n"
    u8"Step 10: GetFSC (LOG SENSE 0x7E)...\n"
    u8"  FSC log collected ({#}bytes)\n"
    u8"\n"
    u8"Step 11: GetLogs (log sweep + buffer dump)...\n"
    u8"  GetLogs complete\n"
    u8"\n"
    u8"Step 12: Retrieving SCSI trace buffer (buffer 01h)...\n"
    u8"  SCSI trace buffer written to: {TRACE}\n"
    u8"\n"
    u8"Step 13: ForceDump release...\n"
    u8"\n"
    u8"========================================\n"
    u8"Standard Test: PASS\n"
    u8"  Avg write speed (performance): {#}MB/s\n"
    u8"  Drive: 0  Temp: 38°C\n"
    u8"========================================\n";

// Only the first occurrence of from is replaced. If from is absent, the text comes back unchanged,
// so the template would keep "{TRACE}" and the match would fail.
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    const auto at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

TEST_F(LtocheckTest, DumpSavesBothBuffers)
{
    captureCommands();
    // The test makes only the parent "dumps", so the command itself must create the last folder
    // "new".
    const std::string dir = env.root() + "/dumps/new";
    fs::create_directories(env.root() + "/dumps");
    auto r = ltocheck({"dump", "0", dir});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, dumpOutput(dir + "/10WT019000.a", dir + "/10WT019000.b"));
    const std::string a = readFile(dir + "/10WT019000.a");
    const std::string b = readFile(dir + "/10WT019000.b");
    EXPECT_EQ(a.size(), 262144u);
    EXPECT_EQ(b.size(), 262144u);
    // Buffer A is read before the capture trigger and buffer B after it, so equal contents would
    // mean the capture changed nothing.
    EXPECT_NE(a, b) << "the capture changes the buffer";
    // The drive's serial 10WT019000 must sit at bytes 8 to 17 of buffer A; the same serial names
    // both files.
    EXPECT_EQ(a.substr(8, 10), "10WT019000");
    // Running it again replaces the files.
    r = ltocheck({"dump", "0", dir});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Buffer A from the second run differs from the first run's, so the old file content cannot
    // have been kept.
    EXPECT_NE(readFile(dir + "/10WT019000.a"), a);

    // An empty buffer is no failure; no file is made for it.
    env.update("drive0", [](sim::DriveState &s) { s.dumpSize = 0; });
    // With a dump size of 0, both buffers report empty. The summary still lists both files with 0
    // bytes, and the exit code stays 0.
    const std::string empty = env.root() + "/empty";
    r = ltocheck({"dump", "0", empty});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, dumpReport("  Buffer A: empty (size=0)\n", kCaptured, "  Buffer B: empty (size=0)\n",
                                "Dump complete.\n" + saved('A', empty + "/10WT019000.a", 0)
                                    + saved('B', empty + "/10WT019000.b", 0) + kNote));
    // fs::is_empty throws on a missing path, so this also shows that the folder was created, only
    // with no file in it.
    EXPECT_TRUE(fs::is_empty(empty));
}

TEST_F(LtocheckTest, DumpFailures)
{
    // A folder that cannot be made: the drive is not touched.
    captureCommands();
    // Neither "no" nor "such" exists, and making the folder fails before any command is sent.
    // allCommandsSent, fed by captureCommands, proves this.
    auto r = ltocheck({"dump", "0", env.root() + "/no/such/folder"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Retrieving drive dump from drive 0...\n");
    EXPECT_EQ(r.err, "Cannot create output directory: " + env.root() + "/no/such/folder\n");
    EXPECT_TRUE(allCommandsSent().empty());

    // A regular file where the folder should be: neither buffer can be saved.
    const std::string file = test::writeTempFile(env.root(), "plain", "x");
    r = ltocheck({"dump", "0", file});
    EXPECT_EQ(r.exitCode, 1);
    // Every file path under a regular file fails to open. With both buffers lost, the exit code is
    // 1.
    EXPECT_EQ(r.err, "  Cannot open " + file + "/10WT019000.a for writing\n" + "  Cannot open " + file
                         + "/10WT019000.b for writing\n");
    // Starting the rfind at size() - 2 skips the final newline and finds the one before it, so
    // only the last output line is compared.
    EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1),
              str(u8"Dump: FAILED — both buffers unreadable\n"));

    // A folder where buffer A's file should be: A cannot be saved, B is.
    const std::string taken = env.root() + "/taken";
    // A folder at the .a path makes opening that path for writing fail.
    fs::create_directories(taken + "/10WT019000.a");
    r = ltocheck({"dump", "0", taken});
    // One saved buffer is enough for exit code 0. Buffer A's line then shows only its size, with
    // no progress line, and the summary lists B alone.
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "  Cannot open " + taken + "/10WT019000.a for writing\n");
    EXPECT_EQ(r.out, dumpReport("  Buffer A: 262144 bytes (0.25 MB)\n", kCaptured, fullBuffer('B'),
                                "Dump complete.\n" + saved('B', taken + "/10WT019000.b", 262144) + kNote));
    // Nothing was written inside the blocking folder.
    EXPECT_TRUE(fs::is_empty(taken + "/10WT019000.a"));

    // A buffer read fails: buffer B is still saved.
    injectCheckCondition("drive0", 0x3C, 0x04, 0x44, 0x00, 1, 1);
    const std::string dir = env.root() + "/partial";
    r = ltocheck({"dump", "0", dir});
    EXPECT_EQ(r.exitCode, 0);
    // A failed read of buffer A saves no A file. B is still read and saved, and the run exits 0.
    EXPECT_EQ(r.out, dumpReport("  Buffer A: 262144 bytes (0.25 MB)\n"
                                "  Buffer A read failed at offset 0 (SK=0x04 ASC=0x44 ASCQ=0x00)\n",
                                kCaptured, fullBuffer('B'),
                                "Dump complete.\n" + saved('B', dir + "/10WT019000.b", 262144) + kNote));

    // The capture trigger fails (FILEMARK beside the key: shown masked); the
    // buffer is read as B anyway.
    injectCheckCondition("drive0", 0x1D, 0x85, 0x2C, 0x00);
    // 0x85 minus the 0x80 FILEMARK bit leaves key 0x05, which is the only key shown for the failed
    // SEND DIAGNOSTIC (0x1D). The run still reads B and exits 0.
    r = ltocheck({"dump", "0", dir});
    EXPECT_EQ(r.exitCode, 0);
    // Only this fragment is searched, because the rest of the output is the ordinary report.
    EXPECT_NE(r.out.find(str(u8"\n  Capture trigger returned SK=0x05 ASC=0x2C — reading existing buffer as B\n"
                             u8"Reading post-capture state (buffer B)...\n")),
              std::string::npos)
        << r.out;
}

// The serial number comes from the drive: it names files only once made
// safe, and a link planted at a file's name is replaced, not followed.
TEST_F(LtocheckTest, DumpFilesAreSafeFromTheDriveAndTheFolder)
{
    // Taken raw, the slashes in this serial would climb two folders. The expected names
    // ".._.._evil.a" and ".._.._evil.b" show each '/' replaced by '_'.
    env.update("drive0", [](sim::DriveState &s) { s.serial = "../../evil"; });
    const std::string dir = env.root() + "/shared";
    fs::create_directories(dir);
    const std::string victim = test::writeTempFile(env.root(), "victim", "keep me");
    // A symlink at the name buffer B will use points to a file outside the dump folder.
    fs::create_symlink(victim, dir + "/.._.._evil.b");
    const auto r = ltocheck({"dump", "0", dir});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, dumpOutput(dir + "/.._.._evil.a", dir + "/.._.._evil.b"));
    // The victim keeps its text, so the link was not written through. The .b path must now hold a
    // regular 262144-byte file.
    EXPECT_EQ(readFile(victim), "keep me");
    EXPECT_FALSE(fs::is_symlink(dir + "/.._.._evil.b"));
    EXPECT_EQ(fs::file_size(dir + "/.._.._evil.b"), 262144u);
    EXPECT_FALSE(fs::exists(env.root() + "/evil.a"));
    // Exactly two entries, .a and .b, must remain. This shows the link was replaced rather than
    // left beside a new file, and that no temporary file was left.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator(dir))
        ++files;
    EXPECT_EQ(files, 2u) << "no temporary file is left behind";
}

TEST_F(LtocheckTest, DumpGoesToTheDefaultFolder)
{
    // A serial of its own, so that the fixed folder is shared safely.
    const std::string serial = "KZ" + std::to_string(::getpid());
    env.update("drive0", [&](sim::DriveState &s) { s.serial = serial; });
    const std::string folder = "/tmp/korvane-ltocheck-dump";
    // No folder argument is given, so the command writes to its default folder.
    const auto r = ltocheck({"dump", "0"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, dumpOutput(folder + "/" + serial + ".a", folder + "/" + serial + ".b"));
    EXPECT_TRUE(fs::is_directory(folder));
    // Only this run's two files are removed; the shared folder stays.
    fs::remove(folder + "/" + serial + ".a");
    fs::remove(folder + "/" + serial + ".b");
}

TEST_F(LtocheckTest, HostValidation)
{
    // The header and rule lines of the result table. The rows that follow are matched as
    // templates, with "{#}{#}" for the elapsed time and rate columns.
    const std::string table =
        "BlockSize    Written(MB)  Elapsed(s)   Rate(MB/s) Result      \n"
        "----------   -----------  ----------   ---------  ------      \n";
    smallTape();
    auto r = ltocheck({"systemtest", "0"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    // 64 MB remaining: 16 MiB per block size.
    EXPECT_TRUE(matchesTemplate(r.out, "Running Host Validation on drive 0...\n\n"
                                       "Tape remaining capacity: 64 MB\n\n"
                                       + table
                                       + "64           16.0         {#}{#}PASS        \n"
                                         "256          16.0         {#}{#}PASS        \n"
                                         "512          16.0         {#}{#}PASS        \n"
                                         "1024         16.0         {#}{#}PASS        \n"
                                         "\nHost Validation: PASSED\n"));

    // Without the capacity page 2048 MB are assumed (512 MiB per size); the
    // 8 MiB medium ends each size early, which is no failure. A medium error
    // fails its row only.
    env.update("drive0", [](sim::DriveState &s) { s.cartridge->writableMiB = 8; });
    // LOG SENSE (0x4D) is the command made to fail (SK=0x05 ASC=0x24), which is how the capacity
    // page goes missing.
    injectCheckCondition("drive0", 0x4D, 0x05, 0x24, 0x00);
    r = ltocheck({"systemtest", "0"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(matchesTemplate(r.out, "Running Host Validation on drive 0...\n\n"
                                       "Tape remaining capacity: 2048 MB\n\n"
                                       + table
                                       + "64           8.0          {#}{#}PASS        \n"
                                         "256          8.0          {#}{#}PASS        \n"
                                         "512          8.0          {#}{#}PASS        \n"
                                         "1024         8.0          {#}{#}PASS        \n"
                                         "\nHost Validation: PASSED\n"));

    // Clearing the written count frees the 8 MiB medium again. The capacity page now reports 8 MB,
    // so each of the four sizes gets 8 / 4 = 2.0 MB.
    env.update("drive0", [](sim::DriveState &s) { s.cartridge->writtenBytes = 0; });
    // A medium error (SK=0x03 ASC=0x11) on WRITE(6), opcode 0x0A, stops the first size at 0.1 MB.
    // Its row fails while the other three write their 2.0 MB, and the single failed row makes the
    // result FAILED with exit code 1.
    injectCheckCondition("drive0", 0x0A, 0x03, 0x11, 0x00, 1, 2);
    r = ltocheck({"systemtest", "0"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(matchesTemplate(r.out, "Running Host Validation on drive 0...\n\n"
                                       "Tape remaining capacity: 8 MB\n\n"
                                       + table
                                       + "64           0.1          {#}{#}FAIL        \n"
                                         "256          2.0          {#}{#}PASS        \n"
                                         "512          2.0          {#}{#}PASS        \n"
                                         "1024         2.0          {#}{#}PASS        \n"
                                         "\nHost Validation: FAILED\n"));

    // Drive 1 answers not ready, so the run stops after the heading, with no capacity line or
    // table, and exits 1.
    r = ltocheck({"systemtest", "1"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, str(u8"Running Host Validation on drive 1...\n\n"
                         u8"Drive not ready (SK=0x02 ASC=0x04 ASCQ=0x02) — tape loaded?\n"));
}

TEST_F(LtocheckTest, FullWrite)
{
    // Every full-write output starts with these four lines. The case loop below strips them by
    // length before comparing what follows.
    const std::string head = "Running Full Write on drive 0...\n"
                             "WARNING: This will overwrite ALL data on the tape.\n"
                             "Rewinding...\n"
                             "Writing at 512 KiB/block until EOM...\n";
    smallTape();
    auto r = ltocheck({"fullwrite", "0"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(matchesTemplate(r.out, head + "\n"
                                              "Full Write: COMPLETE\n"
                                              "  Total written: 64 MB (0.1 GB)\n"
                                              "  Elapsed:       {#}seconds ({#}hours)\n"
                                              "  Average rate:  {#}MB/s\n"));
    const auto state = env.chassis().load("drive0");
    // A completed full write leaves two filemarks on the cartridge.
    EXPECT_EQ(state->cartridge->filemarks, 2u);

    // Each case injects one WRITE failure. byte2 is the sense byte carrying the FILEMARK, EOM and
    // ILI bits above a four-bit key: 0x43 is EOM 0x40 plus key 0x03, and 0x23 is ILI 0x20 plus key
    // 0x03. tail is the text expected right after the head lines.
    const struct {
        const char *name;
        std::uint8_t byte2, asc;
        int exitCode;
        std::string tail;
    } cases[] = {
        // EOM set ends the run as a full tape whatever the key.
        {"end of medium with a medium error", 0x43, 0x11, 0,
         "\nFull Write: COMPLETE\n  Total written: 5 MB (0.0 GB)\n"},
        {"medium error without sense code: full", 0x03, 0x00, 0,
         "\nFull Write: COMPLETE\n  Total written: 5 MB (0.0 GB)\n"},
        // ILI beside the key: the key is shown masked.
        {"medium error", 0x23, 0x11, 1, "\nWrite error at block 10 (SK=0x03 ASC=0x11 ASCQ=0x00)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Ten 512 KiB blocks are written before the failure: 10 × 512 KiB = 5 MiB, shown as "5 MB
        // (0.0 GB)", and the error names block 10.
        injectCheckCondition("drive0", 0x0A, c.byte2, c.asc, 0x00, 1, 10);
        r = ltocheck({"fullwrite", "0"});
        EXPECT_EQ(r.exitCode, c.exitCode);
        const std::string out = r.out.substr(head.size());
        // Only the start of the text after the head is compared, so the varying elapsed time and
        // rate that follow go unchecked.
        EXPECT_EQ(out.substr(0, c.tail.size()), c.tail) << r.out;
    }

    // The first write meets the end of the medium: the progress line once.
    env.update("drive0", [](sim::DriveState &s) { s.cartridge->writableMiB = 0; });
    // With no writable space, the very first write meets the end of medium. The progress line
    // appears once with 0 MB, and the average rate is a fixed 0.
    r = ltocheck({"fullwrite", "0"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(matchesTemplate(r.out, head + "\r  Written: 0 MB  Rate: 0 MB/s\n"
                                              "Full Write: COMPLETE\n"
                                              "  Total written: 0 MB (0.0 GB)\n"
                                              "  Elapsed:       {#}seconds ({#}hours)\n"
                                              "  Average rate:  0 MB/s\n"));

    // Drive 2 reports no medium (ASC=0x3A), so the run ends after the warning line with exit code
    // 1, before any rewind.
    r = ltocheck({"fullwrite", "2"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, str(u8"Running Full Write on drive 2...\n"
                         u8"WARNING: This will overwrite ALL data on the tape.\n"
                         u8"Drive not ready (SK=0x02 ASC=0x3A ASCQ=0x00) — tape loaded?\n"));
}

TEST_F(LtocheckTest, StandardTestRunsAllThirteenSteps)
{
    smallTape();
    captureCommands();
    // No folder: the trace file lands in the working folder.
    const auto r = inFolder(env.root(), [&] { return ltocheck({"standardtest", "0"}); });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    // Page 7Eh is read as 3Eh (the page code has six bits): the drive's
    // head element page.
    const std::string expected = replaced(str(kStandardTest), "{TRACE}",
                                    "./scsi_trace_10WT019000.dmp");
    EXPECT_TRUE(matchesTemplate(r.out, expected));
    // With the default dump size, the trace file is 262144 bytes. The last test shows that this
    // size follows dumpSize.
    EXPECT_EQ(fs::file_size(env.root() + "/scsi_trace_10WT019000.dmp"), 262144u);

    // The drive ends loaded and rewound, with the performance data and two
    // filemarks on the tape.
    const auto state = env.chassis().load("drive0");
    EXPECT_EQ(state->cartridgeState, "loaded");
    EXPECT_EQ(state->cartridge->positionBytes, 0u);
    // 65ULL << 20 is 68157440 bytes, that is 65 MiB.
    EXPECT_EQ(state->cartridge->writtenBytes, 65ULL << 20);
    EXPECT_EQ(state->cartridge->filemarks, 2u);
    EXPECT_FALSE(state->dataCompression);
    // The whole run triggers exactly one dump capture and leaves compression off.
    EXPECT_EQ(state->dumpCaptures, 1);
}

TEST_F(LtocheckTest, StandardTestWarnings)
{
    smallTape();
    // At the thermal maximum, and with a POST A that never reports done.
    env.update("drive0", [](sim::DriveState &s) {
        // 70 equals the maximum thermal value, so the "at or above maximum" warning fires.
        s.temperatureC = 70;
        s.simMimPending = true;
        // An empty serial makes the trace file name "scsi_trace_unknown.dmp".
        s.serial.clear();
    });
    // With env.root() as the folder argument, the trace file goes there instead of to the working
    // folder.
    const auto r = ltocheck({"standardtest", "0", env.root()});
    // Warnings alone make the exit code 1, even though every step ran.
    EXPECT_EQ(r.exitCode, 1);
    for (const char8_t *line : {u8"  WARNING: drive temperature at or above maximum!\n",
                                u8"  POST A: timed out or polling failed — continuing\n",
                                u8"Standard Test: WARNINGS (check output above)\n", u8"  Drive: 0  Temp: 70°C\n"})
        EXPECT_NE(r.out.find(str(line)), std::string::npos) << str(line) << r.out;
    // The wait time varies, so a regex with [0-9]+ matches it.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n  POST A: timed out after [0-9]+s\n")));
    EXPECT_NE(r.out.find("  SCSI trace buffer written to: " + env.root() + "/scsi_trace_unknown.dmp\n"),
              std::string::npos);

    // Fatal: the tape will not load.
    env.update("drive0", [](sim::DriveState &s) { s.simMimPending = false; });
    // LOAD UNLOAD (0x1B) fails with not ready, medium not present (SK=0x02 ASC=0x3A).
    injectCheckCondition("drive0", 0x1B, 0x02, 0x3A, 0x00);
    const auto fatal = ltocheck({"standardtest", "0", env.root()});
    EXPECT_EQ(fatal.exitCode, 1);
    // Everything from "\nStep 2" to the end must be exactly the LOAD failure, so no later step
    // ran. If "\nStep 2" were missing, find would return npos and substr would throw, failing the
    // test.
    EXPECT_EQ(fatal.out.substr(fatal.out.find("\nStep 2")), "\nStep 2: Mounting tape (LOAD)...\n  LOAD failed\n");
}

// When the trace buffer's descriptor fails, its default size is read in
// pieces of 1 MiB.
TEST_F(LtocheckTest, StandardTestTraceBufferWithoutDescriptor)
{
    smallTape();
    captureCommands();
    // This dump size is not a multiple of 1 MiB, so the last piece must be short.
    env.update("drive0", [](sim::DriveState &s) { s.dumpSize = 4723120; });
    ASSERT_EQ(ltocheck({"standardtest", "0", env.root()}).exitCode, 0);
    // The READ BUFFER commands before the trace buffer's descriptor.
    int before = 0;
    // First pass: counts the READ BUFFER commands (opcode 3C) sent before the trace buffer's
    // descriptor request, which is the CDB compared here.
    for (const auto &cdb : commandsSentTo("drive0")) {
        if (cdb == "3C030100000000000400")
            break;
        // rfind(prefix, 0) == 0 tests whether the CDB starts with the prefix. The bool adds 0 or 1
        // to the count.
        before += cdb.rfind("3C", 0) == 0;
    }
    // The log is cleared so that only the second run's commands are collected.
    clearCommandLog();
    // Passing the count taken above places the failure (SK=0x05 ASC=0x24) on the descriptor
    // request, and the run must still exit 0.
    injectCheckCondition("drive0", 0x3C, 0x05, 0x24, 0x00, 1, before);
    ASSERT_EQ(ltocheck({"standardtest", "0", env.root()}).exitCode, 0);
    std::vector<std::string> pieces;
    // Collects only the CDBs that start with 3C0201, the reads of the trace buffer.
    for (const auto &cdb : commandsSentTo("drive0"))
        if (cdb.rfind("3C0201", 0) == 0)
            pieces.push_back(cdb);
    EXPECT_EQ(pieces, (std::vector<std::string>{"3C020100000000000000", "3C020100000010000000",
                                                "3C020110000010000000", "3C020120000010000000",
                                                "3C020130000010000000", "3C0201400000" "0811B000"}));
    // Four full 1 MiB pieces make 4194304 bytes, and the last piece covers the remaining 528816,
    // so the file holds all 4723120 bytes.
    EXPECT_EQ(fs::file_size(env.root() + "/scsi_trace_10WT019000.dmp"), 4723120u);
}

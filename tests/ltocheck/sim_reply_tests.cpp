// The simulated drives answer the commands korvane-ltocheck sends as LTO
// drives do, and sg3-utils agrees with what they serve.
#include "sim/microcode_image.h"
#include "sim/state.h"
#include "support/sim_command.h"
#include "support/test_env.h"

using namespace korvane;
using korvane::test::sendCommand;
using korvane::test::userClientOf;

namespace {

struct SenseTriple {
    int byte2, asc, ascq;
    bool operator==(const SenseTriple &) const = default;
};

SenseTriple triple(const test::RawOutcome &o)
{
    return {o.sense[2], o.sense[12], o.sense[13]};
}

// Bytes as sg3-utils reads them: pairs separated by blanks.
std::string hex(const std::vector<std::uint8_t> &b)
{
    const std::string text = sim::hexString(b);
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 2)
        out += text.substr(i, 2) + ((i / 2) % 16 == 15 ? "\n" : " ");
    return out;
}

const std::vector<std::uint8_t> kRewind = {0x01, 0, 0, 0, 0, 0};
const std::vector<std::uint8_t> kSpaceFilemark = {0x11, 0x01, 0, 0, 1, 0};
const std::vector<std::uint8_t> kWriteFilemark = {0x10, 0, 0, 0, 1, 0};

std::vector<std::uint8_t> write6(std::uint32_t length)
{
    return {0x0A, 0, std::uint8_t(length >> 16), std::uint8_t(length >> 8), std::uint8_t(length), 0};
}

}  // namespace

// Writes fill the medium to early warning (NO SENSE, EOM) and then to its end
// (VOLUME OVERFLOW, nothing written); filemarks and SPACE follow the data.
TEST(SimDriveMedium, WritesFilemarksAndSpace)
{
    test::TestEnvironment env;
    env.update("drive0", [](sim::DriveState &s) { s.cartridge->writableMiB = 3; });
    const auto drive = userClientOf(0);
    const std::vector<std::uint8_t> block(1 << 20, 0x5A);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sendCommand(drive, write6(1 << 20), 0, block).status, 0u);
    EXPECT_EQ(triple(sendCommand(drive, kWriteFilemark, 0)), (SenseTriple{0, 0, 0}));
    // Past early warning: written, with NO SENSE and EOM.
    auto o = sendCommand(drive, write6(1 << 20), 0, block);
    EXPECT_EQ(triple(o), (SenseTriple{0x40, 0x00, 0x02}));
    // Past the end: VOLUME OVERFLOW, the residue in the information field.
    const std::vector<std::uint8_t> big(8 << 20, 0);
    o = sendCommand(drive, write6(8 << 20), 0, big);
    EXPECT_EQ(triple(o), (SenseTriple{0x4D, 0x00, 0x02}));
    EXPECT_EQ(o.sense[0], 0xF0);
    EXPECT_EQ((o.sense[3] << 24) | (o.sense[4] << 16) | (o.sense[5] << 8) | o.sense[6], 8 << 20);
    auto s = env.chassis().load("drive0");
    EXPECT_EQ(s->cartridge->writtenBytes, 4u << 20);
    EXPECT_EQ(s->cartridge->filemarks, 1u);

    // From the beginning, SPACE passes the one filemark, then meets the end
    // of data (BLANK CHECK).
    EXPECT_EQ(sendCommand(drive, kRewind, 0).status, 0u);
    EXPECT_EQ(sendCommand(drive, kSpaceFilemark, 0).status, 0u);
    o = sendCommand(drive, kSpaceFilemark, 0);
    EXPECT_EQ(triple(o), (SenseTriple{0x08, 0x00, 0x05}));
    // Back over two filemarks: the beginning of the medium stops it.
    o = sendCommand(drive, {0x11, 0x01, 0xFF, 0xFF, 0xFE, 0}, 0);
    EXPECT_EQ(triple(o), (SenseTriple{0x40, 0x00, 0x04}));

    // Writing at the beginning ends the data there.
    EXPECT_EQ(sendCommand(drive, write6(4096), 0, std::vector<std::uint8_t>(4096)).status, 0u);
    s = env.chassis().load("drive0");
    EXPECT_EQ(s->cartridge->writtenBytes, 4096u);
    EXPECT_EQ(s->cartridge->filemarks, 0u);

    // Write protection and fixed-block writes are refused.
    env.update("drive0", [](sim::DriveState &s) { s.cartridge->writeProtected = true; });
    EXPECT_EQ(triple(sendCommand(drive, write6(16), 0, std::vector<std::uint8_t>(16))), (SenseTriple{7, 0x27, 0}));
    EXPECT_EQ(triple(sendCommand(drive, {0x0A, 0x01, 0, 0, 1, 0}, 0)), (SenseTriple{5, 0x24, 0}));

    // The sense of a full medium decodes as such.
    if (!test::haveProgram("sg_decode_sense"))
        GTEST_SKIP() << "sg3-utils is not installed";
    env.update("drive0", [](sim::DriveState &s) {
        s.cartridge->writeProtected = false;
        s.cartridge->positionBytes = (3 << 20) + (16 << 20);
    });
    o = sendCommand(drive, write6(16), 0, std::vector<std::uint8_t>(16));
    const std::string sense = test::writeTempFile(env.root(), "overflow.hex", hex({o.sense.begin(), o.sense.end()}));
    const auto decoded = test::runProcess({"sg_decode_sense", "--file=" + sense});
    EXPECT_NE(decoded.out.find("Volume Overflow"), std::string::npos) << decoded.out;
    EXPECT_NE(decoded.out.find("EOM"), std::string::npos) << decoded.out;
    EXPECT_NE(decoded.out.find("End-of-partition/medium detected"), std::string::npos) << decoded.out;
}

// READ(6) answers from what was written: block lengths (the contents are not
// kept and read as zeros), filemarks and the end of data, with the sense a
// drive gives: ILI with the residue (negative for a longer block), FILEMARK,
// BLANK CHECK at the end of data; in variable and in fixed-block mode.
TEST(SimDriveMedium, ReadAnswersWhatWasWritten)
{
    test::TestEnvironment env;
    env.update("drive0", [](sim::DriveState &s) { s.cartridge->writableMiB = 64; });
    const auto drive = userClientOf(0);
    // 64K 64K 16K | 32K 8K, then the end of data.
    for (std::uint32_t length : {65536u, 65536u, 16384u, 0u, 32768u, 8192u}) {
        const auto o = length ? sendCommand(drive, write6(length), 0, std::vector<std::uint8_t>(length, 0x5A))
                              : sendCommand(drive, kWriteFilemark, 0);
        ASSERT_EQ(o.status, 0u) << length;
    }
    ASSERT_EQ(sendCommand(drive, kRewind, 0).status, 0u);

    const auto read6 = [](std::uint8_t flags, std::uint32_t length) {
        return std::vector<std::uint8_t>{0x08, flags, std::uint8_t(length >> 16), std::uint8_t(length >> 8),
                                         std::uint8_t(length), 0};
    };
    const auto modeSelectBlockLength = [](std::uint32_t length) {
        return std::vector<std::uint8_t>{0, 0, 0x10, 8, 0, 0, 0, 0, 0,
                                         std::uint8_t(length >> 16), std::uint8_t(length >> 8), std::uint8_t(length)};
    };
    constexpr std::uint8_t kFixed = 0x01, kSili = 0x02;
    const struct {
        const char *name;
        std::vector<std::uint8_t> cdb;
        std::uint32_t allocation;
        unsigned status;
        SenseTriple sense;       // byte 2 (key and FILEMARK, EOM, ILI), ASC, ASCQ
        std::int32_t information;  // with the VALID bit; 0 and no sense: none
        std::size_t received;
    } steps[] = {
        {"a block of the asked length", read6(0, 65536), 65536, 0, {}, 0, 65536},
        {"a shorter block: ILI, the residue", read6(0, 131072), 131072, 2, {0x20, 0, 0}, 65536, 65536},
        {"a longer block: ILI, negative residue, the rest skipped", read6(0, 8192), 8192, 2, {0x20, 0, 0}, -8192, 8192},
        {"a filemark: FILEMARK, nothing read", read6(0, 1024), 1024, 2, {0x80, 0, 1}, 1024, 0},
        {"a shorter block with SILI", read6(kSili, 65536), 65536, 0, {}, 0, 32768},
        {"a longer block with SILI in variable-block mode", read6(kSili, 4096), 4096, 0, {}, 0, 4096},
        {"the end of data: BLANK CHECK", read6(0, 4096), 4096, 2, {0x08, 0, 5}, 4096, 0},
        {"the end of data again: the head stays", read6(0, 4096), 4096, 2, {0x08, 0, 5}, 4096, 0},
        {"back over the filemark", {0x11, 0x01, 0xFF, 0xFF, 0xFF, 0}, 0, 0, {}, 0, 0},
        {"the head is before it", read6(0, 4096), 4096, 2, {0x80, 0, 1}, 4096, 0},
        {"FIXED in variable-block mode", read6(kFixed, 1), 65536, 2, {0x05, 0x24, 0}, 0, 0},
        {"64 KiB fixed blocks", {}, 0, 0, {}, 0, 0},  // MODE SELECT, below
        {"rewound", kRewind, 0, 0, {}, 0, 0},
        {"fixed: two blocks, then a 16 KiB one (ILI, residue 1)", read6(kFixed, 3), 3 * 65536, 2, {0x20, 0, 0}, 1, 2 * 65536},
        {"fixed: the filemark at once", read6(kFixed, 2), 2 * 65536, 2, {0x80, 0, 1}, 2, 0},
        {"FIXED with SILI", read6(kFixed | kSili, 1), 65536, 2, {0x05, 0x24, 0}, 0, 0},
        {"variable read of a longer block with SILI and a fixed length set", read6(kSili, 4096), 4096, 2, {0x20, 0, 0}, 4096 - 32768, 4096},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        const test::RawOutcome o = step.cdb.empty()
                                       ? sendCommand(drive, {0x15, 0x10, 0, 0, 12, 0}, 0, modeSelectBlockLength(65536))
                                       : sendCommand(drive, step.cdb, step.allocation);
        ASSERT_EQ(o.status, step.status);
        EXPECT_EQ(o.data.size(), step.received);
        if (step.status != 2)
            continue;
        EXPECT_EQ(triple(o), step.sense);
        const bool valid = o.sense[0] & 0x80;
        EXPECT_EQ(valid, step.information != 0);
        if (valid) {
            EXPECT_EQ(std::int32_t(std::uint32_t(o.sense[3]) << 24 | o.sense[4] << 16 | o.sense[5] << 8 | o.sense[6]),
                      step.information);
        }
    }

    // Fixed-block writes store blocks of the set length, which read back.
    ASSERT_EQ(sendCommand(drive, kRewind, 0).status, 0u);
    ASSERT_EQ(sendCommand(drive, {0x0A, kFixed, 0, 0, 2, 0}, 0, std::vector<std::uint8_t>(2 * 65536)).status, 0u);
    auto s = env.chassis().load("drive0");
    EXPECT_EQ(s->cartridge->writtenBytes, 2u * 65536);
    ASSERT_EQ(sendCommand(drive, kRewind, 0).status, 0u);
    EXPECT_EQ(sendCommand(drive, read6(0, 65536), 65536).status, 0u);
    EXPECT_EQ(sendCommand(drive, read6(kFixed, 1), 65536).status, 0u);
    EXPECT_EQ(triple(sendCommand(drive, read6(kFixed, 1), 65536)), (SenseTriple{0x08, 0, 5}));
}

// The sense of each READ outcome decodes as such with sg3-utils.
TEST(SimDriveMedium, Sg3UtilsDecodesReadSense)
{
    if (!test::haveProgram("sg_decode_sense"))
        GTEST_SKIP() << "sg3-utils is not installed";
    test::TestEnvironment env;
    const auto drive = userClientOf(0);
    ASSERT_EQ(sendCommand(drive, write6(16384), 0, std::vector<std::uint8_t>(16384)).status, 0u);
    ASSERT_EQ(sendCommand(drive, kWriteFilemark, 0).status, 0u);
    ASSERT_EQ(sendCommand(drive, kRewind, 0).status, 0u);
    const struct {
        std::uint32_t length;
        std::vector<std::string> shown;
    } reads[] = {
        {4096, {"No Sense", "ILI", "Info fld=0xffffd000"}},
        {4096, {"No Sense", "Filemark", "Info fld=0x1000"}},
        {4096, {"Blank Check", "End-of-data detected", "Info fld=0x1000"}},
    };
    for (const auto &r : reads) {
        const auto o = sendCommand(drive, {0x08, 0, 0, std::uint8_t(r.length >> 8), std::uint8_t(r.length), 0}, r.length);
        ASSERT_EQ(o.status, 2u);
        const std::string file = test::writeTempFile(env.root(), "read.hex", hex({o.sense.begin(), o.sense.end()}));
        const auto decoded = test::runProcess({"sg_decode_sense", "--file=" + file});
        for (const auto &text : r.shown)
            EXPECT_NE(decoded.out.find(text), std::string::npos) << text << "\n" << decoded.out;
    }
}

// The capacity page and the buffer descriptor decode with sg3-utils.
TEST(SimDriveMedium, Sg3UtilsDecodesCapacityAndBuffers)
{
    if (!test::haveProgram("sg_logs") || !test::haveProgram("sg_read_buffer"))
        GTEST_SKIP() << "sg3-utils is not installed";
    test::TestEnvironment env;
    // An unpartitioned cartridge with a writable area of 64 MiB, 24 MiB written.
    env.update("drive0", [](sim::DriveState &s) {
        s.cartridge->ltfsFormatted = false;
        s.cartridge->partitions = 1;
        s.cartridge->writableMiB = 64;
        s.cartridge->writtenBytes = 24 << 20;
    });
    auto page = sendCommand(userClientOf(0), {0x4D, 0, 0x71, 0, 0, 0, 0, 1, 0, 0}, 256);
    ASSERT_EQ(page.status, 0u);
    const std::string file = test::writeTempFile(env.root(), "p31.hex", hex(page.data));
    auto logs = test::runProcess({"sg_logs", "--pdt=1", "--in=" + file});
    EXPECT_NE(logs.out.find("Main partition remaining capacity (in MiB): 40"), std::string::npos) << logs.out;
    EXPECT_NE(logs.out.find("Main partition maximum capacity (in MiB): 64"), std::string::npos) << logs.out;

    auto descriptor = sendCommand(userClientOf(0), {0x3C, 0x03, 0x01, 0, 0, 0, 0, 0, 4, 0}, 4);
    ASSERT_EQ(descriptor.status, 0u);
    const std::string desc = test::writeTempFile(env.root(), "desc.hex", hex(descriptor.data));
    auto buffer = test::runProcess({"sg_read_buffer", "--inhex=" + desc, "--mode=desc"});
    EXPECT_NE(buffer.out.find("BUFFER CAPACITY: 262144 (0x40000)"), std::string::npos) << buffer.out;
}

// Mode page 0Fh: MODE SELECT turns compression off, MODE SENSE shows it.
TEST(SimDriveMedium, CompressionFollowsModeSelect)
{
    test::TestEnvironment env;
    const auto drive = userClientOf(0);
    auto sense = sendCommand(drive, {0x1A, 0x08, 0x0F, 0, 0xFF, 0}, 255);  // no block descriptor
    ASSERT_EQ(sense.data.size(), 20u);
    EXPECT_EQ(sense.data[4], 0x8F);
    EXPECT_EQ(sense.data[6] & 0x80, 0x80);
    // The header of a parameter list is all zero; the page follows it.
    std::vector<std::uint8_t> list = sense.data;
    std::fill_n(list.begin(), 4, 0);
    list[4] &= 0x3F;
    list[6] &= 0x7F;
    EXPECT_EQ(sendCommand(drive, {0x15, 0x10, 0, 0, 20, 0}, 0, list).status, 0u);
    EXPECT_FALSE(env.chassis().load("drive0")->dataCompression);
    sense = sendCommand(drive, {0x1A, 0x08, 0x0F, 0, 0xFF, 0}, 255);
    EXPECT_EQ(sense.data[6] & 0x80, 0);
    // A page the drive does not have, and saved values, are refused.
    EXPECT_EQ(triple(sendCommand(drive, {0x1A, 0, 0x05, 0, 0xFF, 0}, 255)), (SenseTriple{5, 0x24, 0}));
    EXPECT_EQ(triple(sendCommand(drive, {0x1A, 0, 0xCF, 0, 0xFF, 0}, 255)), (SenseTriple{5, 0x39, 0}));
}

// Microcode pieces must follow each other; the last one resets the drive.
TEST(SimDriveMedium, MicrocodeDownloadInSequence)
{
    test::TestEnvironment env;
    const auto drive = userClientOf(2);
    std::vector<std::uint8_t> image(64, 0);
    image[3] = 64;  // length
    image[8] = 'H', image[9] = '9', image[10] = '9', image[11] = '2';
    sim::sealMicrocodeImage(image.data(), image.size());
    const std::vector<std::uint8_t> first(image.begin(), image.begin() + 32);
    const std::vector<std::uint8_t> second(image.begin() + 32, image.end());
    EXPECT_EQ(sendCommand(drive, {0x3B, 0x07, 0, 0, 0, 0, 0, 0, 32, 0}, 0, first).status, 0u);
    // Out of sequence.
    EXPECT_EQ(triple(sendCommand(drive, {0x3B, 0x07, 0, 0, 0, 16, 0, 0, 32, 0}, 0, second)),
              (SenseTriple{5, 0x24, 0}));
    EXPECT_EQ(triple(sendCommand(drive, {0x3B, 0x07, 0, 0, 0, 32, 0, 0, 32, 0}, 0, second)),
              (SenseTriple{6, 0x29, 0}));
    EXPECT_EQ(env.chassis().load("drive2")->revision, "H992");
    // Not an image: no header with a length.
    EXPECT_EQ(triple(sendCommand(drive, {0x3B, 0x07, 0, 0, 0, 0, 0, 0, 32, 0}, 0, std::vector<std::uint8_t>(32))),
              (SenseTriple{5, 0x26, 0}));
}

// The drive verifies the image it receives: one whose checksum does not match
// its bytes (two of them altered after it was made) is refused after its last
// piece, and the drive keeps its firmware and does not reset.
TEST(SimDriveMedium, MicrocodeImageWithAlteredBytesIsRefused)
{
    test::TestEnvironment env;
    const auto drive = userClientOf(2);
    std::vector<std::uint8_t> image(64, 0x5A);
    std::fill(image.begin(), image.begin() + 16, 0);
    image[3] = 64;
    image[8] = 'H', image[9] = '9', image[10] = '9', image[11] = '2';
    sim::sealMicrocodeImage(image.data(), image.size());
    image[20] ^= 0x01;
    image[50] ^= 0x80;
    const std::vector<std::uint8_t> first(image.begin(), image.begin() + 32);
    const std::vector<std::uint8_t> second(image.begin() + 32, image.end());
    EXPECT_EQ(sendCommand(drive, {0x3B, 0x07, 0, 0, 0, 0, 0, 0, 32, 0}, 0, first).status, 0u);
    EXPECT_EQ(triple(sendCommand(drive, {0x3B, 0x07, 0, 0, 0, 32, 0, 0, 32, 0}, 0, second)),
              (SenseTriple{5, 0x26, 0}));
    const auto state = env.chassis().load("drive2");
    EXPECT_EQ(state->revision, "H991");
    EXPECT_TRUE(state->unitAttentions.empty());
    // No reset to report: the empty drive answers that it holds no medium.
    EXPECT_EQ(triple(sendCommand(drive, {0x00, 0, 0, 0, 0, 0}, 0)), (SenseTriple{2, 0x3A, 0}));
}

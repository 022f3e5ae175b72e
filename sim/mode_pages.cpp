// MODE SENSE(6) and MODE SELECT(6): the mode pages of an LTO drive with the
// SSC header and block descriptor.
#include <algorithm>

#include "cartridge_model.h"
#include "drive.h"
#include "mam.h"
#include "media.h"

namespace korvane::sim {
namespace {

constexpr std::uint8_t kAllPages = 0x3F;

int maxAdditionalPartitions(const DriveState &d)
{
    return d.generation >= 7 ? 3 : 1;
}

// One page's bytes; its first byte carries the page code, its second the
// length. `changeable` asks for the mask of the fields MODE SELECT may change.
Bytes modePage(const DriveState &d, std::uint8_t page, bool changeable, bool &known)
{
    known = true;
    Bytes p;
    auto sized = [&](std::size_t length) {
        p.assign(length + 2, 0);
        p[0] = std::uint8_t(page | 0x80);  // PS: the page can be saved
        p[1] = std::uint8_t(length);
    };
    switch (page) {
    case 0x01:  // read-write error recovery
        sized(0x0A);
        if (!changeable) {
            p[3] = 0x05;  // read retry count
            p[8] = 0x05;  // write retry count
        }
        break;
    case 0x02:  // disconnect-reconnect
        sized(0x0E);
        break;
    case 0x0A:  // control
        sized(0x0A);
        if (!changeable) {
            p[3] = 0x10;                 // unrestricted reordering
            putBE(p, 8, 0xFFFF, 2);      // busy time-out: unlimited
            putBE(p, 10, 0x0000, 2);
        }
        break;
    case 0x0F: {  // data compression
        sized(0x0E);
        if (changeable) {
            p[2] = 0x80;  // DCE
        } else {
            p[2] = std::uint8_t((d.dataCompression ? 0x80 : 0x00) | 0x40);  // DCE, DCC
            p[3] = 0x80;                                                     // DDE
            putBE(p, 4, 0x00000001, 4);  // compression algorithm
            putBE(p, 8, 0x00000001, 4);  // decompression algorithm
        }
        break;
    }
    case 0x10:  // device configuration
        sized(0x0E);
        if (changeable) {
            p[14] = 0xFF;  // select data compression algorithm
        } else {
            p[8] = 0x40;   // BIS: block identifiers supported
            p[10] = 0x18;  // EEG, SEW
            p[14] = d.dataCompression ? 0x01 : 0x00;
        }
        break;
    case 0x11: {  // medium partition
        const int partitions = d.cartridge ? std::max(1, d.cartridge->partitions) : 1;
        sized(std::size_t(6 + 2 * partitions));
        if (changeable)
            break;
        p[2] = std::uint8_t(maxAdditionalPartitions(d));
        p[3] = std::uint8_t(d.cartridge ? partitions - 1 : 0);
        p[4] = partitions > 1 ? 0x18 : 0x00;  // PSUM 11b: sizes in units below
        p[5] = 0x03;                          // medium format recognition
        p[6] = 0x09;                          // partition units: 10^9 bytes
        if (d.cartridge) {
            const std::uint64_t gigabytes = writableBytes(*d.cartridge) / 1'000'000'000ULL;
            const std::uint64_t first = partitions > 1 ? gigabytes / kIndexPartitionShare : gigabytes;
            for (int i = 0; i < partitions; ++i) {
                const std::uint64_t size =
                    i == 0 ? first : (gigabytes - first) / std::uint64_t(partitions - 1);
                putBE(p, std::size_t(8 + 2 * i), std::min<std::uint64_t>(size, 0xFFFF), 2);
            }
        }
        break;
    }
    case 0x18:  // protocol specific logical unit: SAS
        sized(0x06);
        p[2] = 0x06;
        break;
    case 0x19:  // protocol specific port: SAS, short format
        sized(0x0E);
        p[2] = 0x06;
        if (!changeable) {
            putBE(p, 4, 2000, 2);  // I_T nexus loss time, ms
            putBE(p, 6, 0, 2);
        }
        break;
    case 0x1A:  // power condition
        sized(0x26);
        break;
    case 0x1C:  // informational exceptions control
        sized(0x0A);
        if (!changeable)
            p[3] = 0x03;  // MRIE: conditionally generate recovered error
        break;
    case 0x1D:  // medium configuration
        sized(0x1E);
        if (!changeable && d.cartridge && d.cartridge->worm)
            p[2] = 0x01;  // WORMM
        break;
    case 0x2F:  // vendor: behaviour configuration
        sized(0x1A);
        break;
    case 0x30:  // vendor
        sized(0x1E);
        break;
    default:
        known = false;
        return {};
    }
    return p;
}

constexpr std::uint8_t kPages[] = {0x01, 0x02, 0x0A, 0x0F, 0x10, 0x11, 0x18,
                                   0x19, 0x1A, 0x1C, 0x1D, 0x2F, 0x30};

void modeSense6(CommandContext &ctx, CommandOutcome &out)
{
    const DriveState &d = ctx.drive;
    const bool dbd = ctx.byte(1) & 0x08;
    const std::uint8_t pc = ctx.byte(2) >> 6;
    const std::uint8_t page = ctx.byte(2) & 0x3F;
    const std::uint8_t subpage = ctx.byte(3);
    if (pc == 3) {
        out.illegalRequest(0x39, 0x00);  // saving parameters not supported
        return;
    }
    if (subpage != 0x00 && !(page == kAllPages && subpage == 0xFF)) {
        out.illegalRequest();
        return;
    }
    Bytes pages;
    bool known = false;
    const std::size_t headerLength = dbd ? 4 : 12;
    if (page == kAllPages) {
        // The mode data length is one byte: pages that do not fit are left out.
        for (std::uint8_t p : kPages) {
            const Bytes one = modePage(d, p, pc == 1, known);
            if (headerLength + pages.size() + one.size() > 0x100)
                break;
            pages.insert(pages.end(), one.begin(), one.end());
        }
    } else {
        pages = modePage(d, page, pc == 1, known);
        if (!known) {
            out.illegalRequest();
            return;
        }
    }
    Bytes b(4, 0);
    const bool loaded = d.cartridgeState == "loaded" && d.cartridge;
    b[1] = 0x00;  // medium type
    b[2] = std::uint8_t(0x10 | (loaded && writeProtectedInDrive(d) ? 0x80 : 0x00));
    if (!dbd) {
        b[3] = 8;
        Bytes descriptor(8, 0);
        descriptor[0] = loaded ? cartridgeModel(d.cartridge->mediaGeneration).densityCode : 0x00;
        // Number of blocks 0; block length 0: variable-length blocks.
        putBE(descriptor, 5, d.blockLength, 3);
        b.insert(b.end(), descriptor.begin(), descriptor.end());
    }
    b.insert(b.end(), pages.begin(), pages.end());
    b[0] = std::uint8_t(b.size() - 1);
    out.dataIn = b;
}

void modeSelect6(CommandContext &ctx, CommandOutcome &out)
{
    DriveState &d = ctx.drive;
    if (!(ctx.byte(1) & 0x10) || (ctx.byte(1) & 0x01)) {  // PF required, SP unsupported
        out.illegalRequest();
        return;
    }
    const std::size_t length = std::min<std::size_t>(ctx.byte(4), ctx.dataOut.size());
    const Bytes &data = ctx.dataOut;
    if (length == 0)
        return;
    if (length < 4) {
        out.illegalRequest(0x1A, 0x00);  // parameter list length error
        return;
    }
    std::size_t at = 4 + data[3];
    if (data[3] != 0 && data[3] != 8) {
        out.illegalRequest(0x26, 0x00);
        return;
    }
    std::uint32_t blockLength = d.blockLength;
    if (data[3] == 8) {
        if (length < 12) {
            out.illegalRequest(0x1A, 0x00);
            return;
        }
        blockLength = std::uint32_t(data[9]) << 16 | std::uint32_t(data[10]) << 8 | data[11];
        if (blockLength > kMaxFixedBlockLength) {
            out.illegalRequest(0x26, 0x00);
            return;
        }
    }
    bool compression = d.dataCompression;
    while (at + 2 <= length) {
        const std::uint8_t page = data[at] & 0x3F;
        const std::size_t pageLength = data[at + 1];
        if (at + 2 + pageLength > length) {
            out.illegalRequest(0x1A, 0x00);
            return;
        }
        bool known = false;
        const Bytes current = modePage(d, page, false, known);
        if (!known || current.size() != pageLength + 2) {
            out.illegalRequest(0x26, 0x00);  // invalid field in parameter list
            return;
        }
        if (page == 0x0F)
            compression = data[at + 2] & 0x80;
        else if (page == 0x10)
            compression = data[at + 14] != 0;
        at += 2 + pageLength;
    }
    d.dataCompression = compression;
    d.blockLength = blockLength;
}

}  // namespace

void registerModeCommands(CommandTable &t)
{
    t.add(0x1A, modeSense6);
    t.add(0x15, modeSelect6);
}

}  // namespace korvane::sim

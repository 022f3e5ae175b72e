// readattr and readitdvpd: the lines the desktop application parses.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "ltocheck.h"

namespace ltocheck {
namespace {

// The READ ATTRIBUTE reply buffer. A string value is shown up to kMaxStringAttribute bytes, which
// fits well within it.
constexpr int kAttributeAllocation = 512;
constexpr int kMaxStringAttribute = 256;

// VPD records are read in 64 KiB chunks. Up to kVpdCarry bytes of an unfinished record can be held
// over to the next chunk. A record's length field must lie between kMinRecord and kMaxRecord.
// kMaxData keeps a value short enough to fit a slot with its terminator.
constexpr int kVpdBuffer = 0x03;
constexpr std::uint32_t kVpdChunk = 65536;
constexpr std::size_t kVpdCarry = 512;
constexpr std::uint32_t kMinRecord = 16;
constexpr std::uint32_t kMaxRecord = 8192;
constexpr std::uint32_t kMaxName = 256;
constexpr std::uint32_t kMaxData = 63;

// A wanted name and its value. An empty first byte marks the slot as still unfilled.
struct VpdSlot {
    const char *name;
    char value[kMaxData + 1];
};

// Checks one record at `record` (its whole extent is inside the work
// buffer) and fills a wanted slot that is still empty. Returns 1 on a match.
int match_record(const std::uint8_t *record, std::size_t size, VpdSlot *slots, int slotCount)
{
    // The layout checked here: "NAME" at 8, the name length at 12, the name at 16, "DATA" right
    // after the name, the data length 16 bytes past that tag and the data 20 bytes past it. 36 +
    // nameLength is the smallest size that holds every field up to the data. Example: an 8-byte
    // name with 8 bytes of data needs a size of at least 52.
    if (size < 16 || std::memcmp(record + 8, "NAME", 4) != 0)
        return 0;
    const std::uint64_t nameLength = be(record + 12, 4);
    if (nameLength < 1 || nameLength > kMaxName || 36 + nameLength > size)
        return 0;
    const std::uint8_t *name = record + 16;
    if (std::memcmp(name + nameLength, "DATA", 4) != 0)
        return 0;
    const std::uint64_t dataLength = be(name + nameLength + 16, 4);
    if (dataLength < 1 || dataLength > kMaxData || 36 + nameLength + dataLength > size)
        return 0;
    const std::uint8_t *data = name + nameLength + 20;
    // The name may be NUL-padded inside its field. Only the text before the first NUL is compared,
    // and it must match the slot name in full.
    const std::size_t nameText = strnlen(reinterpret_cast<const char *>(name), std::size_t(nameLength));
    for (int i = 0; i < slotCount; ++i) {
        VpdSlot &slot = slots[i];
        if (slot.value[0] || nameText != std::strlen(slot.name) || std::memcmp(name, slot.name, nameText) != 0)
            continue;
        std::size_t length = std::size_t(dataLength);
        // Trailing NULs are dropped. Data that is all NULs leaves the slot empty, so a later
        // record with the same name can still fill it.
        while (length > 0 && data[length - 1] == 0)
            --length;
        if (length == 0)
            return 0;
        std::memcpy(slot.value, data, length);
        slot.value[length] = '\0';
        return 1;
    }
    return 0;
}

}  // namespace

int cmd_readattr(int drive, int id)
{
    std::printf("Reading MAM Attribute 0x%04X...\n", id);
    DriveHandle ctx = drive_open(drive);
    if (!ctx)
        return 1;
    std::uint8_t reply[kAttributeAllocation] = {};
    SenseTriple sense;
    const long long n = scsi_read_attribute(ctx.get(), id, reply, sizeof reply, &sense);
    // Sense 05/24/00 is read as the attribute being absent from this cartridge; any other failure
    // prints its sense triple. Both cases return 1.
    if (n <= 0) {
        if (sense.key() == 0x05 && sense.asc == 0x24 && sense.ascq == 0x00)
            std::printf("Attribute 0x%04X not present on this medium (SK=0x05 ASC=0x24 ASCQ=0x00)\n", id);
        else
            std::printf("Failed to read attribute (SK=0x%02X ASC=0x%02X ASCQ=0x%02X)\n", sense.key(), sense.asc,
                        sense.ascq);
        return 1;
    }
    hex_dump(nullptr, reply, n);
    if (n > 8) {
        // The reply header: the identifier in bytes 4 and 5, the format in the low two bits of
        // byte 6, the value length in bytes 7 and 8, and the value from byte 9.
        const int attributeId = int(be(reply + 4, 2));
        const int length = int(be(reply + 7, 2));
        const int format = reply[6] & 0x03;
        std::printf("\nAttribute ID: 0x%04X, Length: %d\n", attributeId, length);
        // The drive answers from the first attribute at or above the one asked
        // for: another attribute's value is not shown as this one's.
        if (attributeId == id && length != 0 && n >= length + 9) {
            const std::uint8_t *value = reply + 9;
            // A binary value of up to 8 bytes prints as one unsigned number. Longer binary values
            // and format 3 get only the hex dump above.
            if (format == 0 && length <= 8) {
                std::printf("Value (uint%d):  %llu\n", 8 * length,
                            static_cast<unsigned long long>(be(value, length)));
            } else if (format == 1 || format == 2) {
                // Trailing blanks go first; the text then ends at its first NUL.
                std::string text(reinterpret_cast<const char *>(value),
                                 std::size_t(length < kMaxStringAttribute ? length : kMaxStringAttribute));
                while (!text.empty() && text.back() == ' ')
                    text.pop_back();
                // Control characters are shown escaped: a value can never
                // end this line and forge another one.
                std::printf("Value (string): \"%s\"\n", printable(text.c_str()).c_str());
            }
        }
    }
    return 0;
}

int cmd_readitdvpd(int drive)
{
    DriveHandle ctx = drive_open(drive);
    if (!ctx)
        return 1;
    if (ctx->part_number[0])
        std::printf("drive_pn=%s\n", printable(ctx->part_number).c_str());

    // The part number, known from opening the drive, prints first whether or not the buffer holds
    // any record.
    VpdSlot slots[] = {{"mfg_date", {}}, {"drive_ec", {}}};
    constexpr int kSlots = 2;
    std::uint8_t descriptor[4] = {};
    const long long d = scsi_read_buffer_descriptor(ctx.get(), kVpdBuffer, descriptor, nullptr);
    // The capacity comes from bytes 1 to 3 of the descriptor. A short descriptor or a capacity of
    // zero ends the command with success, with only the part number printed.
    const std::uint32_t capacity = d >= 4 ? std::uint32_t(be(descriptor + 1, 3)) : 0;
    if (capacity == 0)
        return 0;

    std::unique_ptr<std::uint8_t[]> chunk(new (std::nothrow) std::uint8_t[kVpdChunk]);
    std::unique_ptr<std::uint8_t[]> carry(new (std::nothrow) std::uint8_t[kVpdCarry]);
    std::unique_ptr<std::uint8_t[]> work(new (std::nothrow) std::uint8_t[kVpdChunk + kVpdCarry]);
    // If any buffer cannot be allocated, the command returns 0 and prints nothing more.
    if (!chunk || !carry || !work)
        return 0;

    std::uint32_t offset = 0;
    std::size_t carried = 0;
    std::uint64_t skip = 0;  // rest of a record too long to carry over
    int found = 0;
    // The loop stops at the end of the buffer, once both slots are filled, or on a failed or empty
    // read.
    while (offset < capacity && found < kSlots) {
        const std::uint32_t want = capacity - offset < kVpdChunk ? capacity - offset : kVpdChunk;
        std::memset(chunk.get(), 0, kVpdChunk);
        const long long got = scsi_read_buffer_data(ctx.get(), kVpdBuffer, offset, chunk.get(), want, nullptr);
        if (got <= 0)
            break;
        // The work area holds the carried tail of the last chunk followed by this chunk, so a
        // record that crosses the boundary is walked whole.
        std::memcpy(work.get(), carry.get(), carried);
        std::memcpy(work.get() + carried, chunk.get(), std::size_t(got));
        const std::size_t size = carried + std::size_t(got);
        carried = 0;
        std::size_t at = 0;
        // The rest of an oversized record is passed over first. If it covers the whole chunk,
        // nothing in this chunk is walked.
        if (skip >= size) {
            skip -= size;
            at = size;
        } else {
            at = std::size_t(skip);
            skip = 0;
        }
        bool walking = true;
        while (at + 8 <= size) {
            const std::uint64_t length = be(work.get() + at, 4);
            // A length field outside 16 to 8192 bytes is taken as the end of the records in this
            // chunk, and nothing is carried.
            if (length < kMinRecord || length > kMaxRecord) {
                walking = false;
                break;
            }
            // The length counts the bytes that follow its own four.
            const std::uint64_t end = at + length + 4;
            if (end > size) {
                // A record that runs into the next chunk is completed from the
                // carry; one too long for it is passed over.
                if (size - at <= kVpdCarry) {
                    // Example: with a size of 65536, a record at 65400 of length 300 ends at
                    // 65704, so its 136 bytes are carried. A record at 60000 of length 8000 ends
                    // at 68004; its 5536 bytes are too many to carry, so the first 2468 bytes of
                    // the next read are skipped.
                    carried = size - at;
                    std::memcpy(carry.get(), work.get() + at, carried);
                } else {
                    skip = end - size;
                }
                break;
            }
            // match_record adds 1 only when it fills an empty slot, so found counts distinct names
            // and never exceeds kSlots.
            found += match_record(work.get() + at, std::size_t(length + 4), slots, kSlots);
            at = std::size_t(end);
            if (found >= kSlots)
                break;
        }
        // Fewer bytes than a record header left: they start the next record.
        if (walking && carried == 0 && at < size && size - at < 8) {
            carried = size - at;
            std::memcpy(carry.get(), work.get() + at, carried);
        }
        // The offset advances by the bytes actually read, so a short read is followed by a request
        // for the rest.
        offset += std::uint32_t(got);
    }
    // The drive handle is dropped before the values are printed.
    ctx.reset();
    for (const VpdSlot &slot : slots)
        if (slot.value[0])
            std::printf("%s=%s\n", slot.name, printable(slot.value).c_str());
    return 0;
}

}  // namespace ltocheck

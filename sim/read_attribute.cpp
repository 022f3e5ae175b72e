// READ ATTRIBUTE (8Ch): the cartridge memory of the loaded or seated cartridge.
#include "mam.h"

namespace korvane::sim {
namespace {

void readAttribute(CommandContext &ctx, CommandOutcome &out)
{
    const DriveState &d = ctx.drive;
    // An empty slot gives a check condition before any attribute is built.
    if (d.cartridgeState == "none" || !d.cartridge) {
        out.checkCondition(0x02, 0x3A, 0x00);
        return;
    }
    const std::uint8_t serviceAction = ctx.byte(1) & 0x1F;
    // Identifiers below this one are skipped; the map hands them out in ascending order.
    const std::uint16_t first = std::uint16_t(ctx.be(8, 2));
    const auto attributes = cartridgeAttributes(d);
    Bytes b(4, 0);
    bool any = false;
    switch (serviceAction) {
    case 0x00:  // attribute values, from the first identifier upward
        for (const auto &[id, a] : attributes) {
            if (id < first)
                continue;
            any = true;
            const std::size_t at = b.size();
            putBE(b, at, id, 2);
            // Flags byte: read-only in the top bit and the format in the low two bits; the
            // two-byte length and the value follow.
            b.push_back(std::uint8_t((a.readOnly ? 0x80 : 0x00) | (a.format & 0x03)));
            putBE(b, b.size(), a.value.size(), 2);
            b.insert(b.end(), a.value.begin(), a.value.end());
        }
        // A value request that matches nothing is refused, while the list form below returns an
        // empty list.
        if (!any) {
            out.illegalRequest();
            return;
        }
        break;
    case 0x01:  // attribute list
        for (const auto &kv : attributes)
            if (kv.first >= first)
                putBE(b, b.size(), kv.first, 2);
        break;
    default:
        out.illegalRequest();
        return;
    }
    // The first four bytes hold the length of everything after them.
    putBE(b, 0, b.size() - 4, 4);
    out.dataIn = b;
}

}  // namespace

void registerAttributeCommands(CommandTable &t)
{
    t.add(0x8C, readAttribute);
}

}  // namespace korvane::sim

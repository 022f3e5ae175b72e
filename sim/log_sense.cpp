// LOG SENSE (4Dh): supported pages, supported subpages and the registered pages.
#include <algorithm>
#include <cstdio>

#include "log_pages.h"

namespace korvane::sim {

// Clamps the value to the largest number that `width` bytes hold before writing it big-endian, so
// 300 in one byte becomes FFh rather than wrapping; a width of 8 skips the clamp because every
// 64-bit value fits and the shift would be too wide.
LogParameter counterParameter(std::uint16_t code, std::uint64_t value, std::size_t width)
{
    LogParameter p;
    p.code = code;
    p.control = 0x00;
    if (width < 8) {
        const std::uint64_t max = (std::uint64_t(1) << (8 * width)) - 1;
        value = std::min(value, max);
    }
    putBE(p.value, 0, value, width);
    return p;
}

LogParameter asciiParameter(std::uint16_t code, const std::string &text, std::size_t width)
{
    LogParameter p;
    p.code = code;
    p.control = 0x01;
    putText(p.value, 0, text, width);
    return p;
}

void LogPageTable::add(std::uint8_t page, std::uint8_t subpage, LogPageBuilder builder, LogPageSupport supported)
{
    // Registering the same page and subpage again replaces the earlier builder and support test.
    builders_[{page, subpage}] = {std::move(builder), std::move(supported)};
}

const LogPageBuilder *LogPageTable::find(const DriveState &d, std::uint8_t page, std::uint8_t subpage) const
{
    auto it = builders_.find({page, subpage});
    // An entry without a support test is served to every drive.
    if (it == builders_.end() || (it->second.supported && !it->second.supported(d)))
        return nullptr;
    return &it->second.builder;
}

std::vector<std::pair<std::uint8_t, std::uint8_t>> LogPageTable::pages(const DriveState &d) const
{
    std::vector<std::pair<std::uint8_t, std::uint8_t>> out;
    for (const auto &[key, entry] : builders_)
        if (!entry.supported || entry.supported(d))
            out.push_back(key);
    return out;
}

const LogPageTable &logPageTable()
{
    // Built once, on the first call, from both families; every later call returns this same table.
    static const LogPageTable table = [] {
        LogPageTable t;
        registerHealthLogPages(t);
        registerDiagnosticLogPages(t);
        return t;
    }();
    return table;
}

std::uint64_t counter(const DriveState &d, std::uint8_t page, std::uint16_t param, std::uint64_t fallback)
{
    char key[16];
    // The key matches the "PP.CCCC" form of the unit's counters: page 37h, parameter 1020h gives
    // "37.1020".
    std::snprintf(key, sizeof key, "%02X.%04X", page, param);
    auto it = d.counters.find(key);
    return it == d.counters.end() ? fallback : it->second;
}

namespace {

Bytes pageBytes(std::uint8_t page, std::uint8_t subpage, const std::vector<LogParameter> &params)
{
    Bytes b(4, 0);
    // The SPF bit (40h) is set only for a nonzero subpage, so subpage 00h pages keep the plain
    // form.
    b[0] = std::uint8_t((page & 0x3F) | (subpage ? 0x40 : 0));
    b[1] = subpage;
    for (const auto &p : params) {
        const std::size_t at = b.size();
        putBE(b, at, p.code, 2);
        b.push_back(p.control);
        b.push_back(std::uint8_t(p.value.size()));
        b.insert(b.end(), p.value.begin(), p.value.end());
    }
    // The page length counts only the parameters, not the four header bytes.
    putBE(b, 2, b.size() - 4, 2);
    return b;
}

void logSense(CommandContext &ctx, CommandOutcome &out)
{
    const std::uint8_t page = ctx.byte(2) & 0x3F;
    const std::uint8_t subpage = ctx.byte(3);
    const std::uint8_t pc = (ctx.byte(2) >> 6) & 0x03;
    if (ctx.byte(1) & 0x01) {  // SP (save parameters) is not supported
        out.illegalRequest();
        return;
    }
    const auto &table = logPageTable();
    // Page 00h is answered here, not from the table: subpage 00h lists page codes, subpage FFh
    // lists page and subpage pairs, each headed by the list pages themselves.
    if (page == 0x00 && (subpage == 0x00 || subpage == 0xFF)) {
        Bytes b(4, 0);
        b[0] = subpage ? 0x40 : 0x00;
        b[1] = subpage;
        std::vector<std::pair<std::uint8_t, std::uint8_t>> pages = table.pages(ctx.drive);
        pages.insert(pages.begin(), {0x00, 0x00});
        if (subpage == 0xFF)
            pages.insert(pages.begin() + 1, {0x00, 0xFF});
        for (const auto &[p, s] : pages) {
            // Only subpage 00h entries appear in the plain list, so a page registered only under
            // nonzero subpages shows up just in the FFh list.
            if (subpage == 0x00) {
                if (s == 0x00)
                    b.push_back(p);
            } else {
                b.push_back(p);
                b.push_back(s);
            }
        }
        putBE(b, 2, b.size() - 4, 2);
        out.dataIn = b;
        return;
    }
    const LogPageBuilder *builder = table.find(ctx.drive, page, subpage);
    if (!builder) {
        out.illegalRequest();
        return;
    }
    // Threshold and default values (PC 00b, 10b) are not kept: zeros.
    std::vector<LogParameter> params = (*builder)(ctx.drive, out);
    // A builder that refused the read leaves its CHECK CONDITION in `out` and no data is returned.
    if (out.status != kGood)
        return;
    // Zeroing keeps each value's length, so the page layout matches the current values.
    if (pc == 0 || pc == 2)
        for (auto &p : params)
            std::fill(p.value.begin(), p.value.end(), 0);
    // The parameter pointer (bytes 5-6) starts the list at that code.
    const std::uint16_t from = std::uint16_t(ctx.be(5, 2));
    // Codes below the pointer are dropped: pointer 0003h on page 02h keeps codes 0003h to 0006h.
    params.erase(std::remove_if(params.begin(), params.end(),
                                [&](const LogParameter &p) { return p.code < from; }),
                 params.end());
    out.dataIn = pageBytes(page, subpage, params);
}

}  // namespace

void registerLogCommands(CommandTable &t)
{
    t.add(0x4D, logSense);
}

}  // namespace korvane::sim

// TEST UNIT READY, INQUIRY with its VPD pages, REQUEST SENSE and LOAD/UNLOAD.
#include "drive.h"
#include "media.h"

#include <algorithm>

namespace korvane::sim {
namespace {

Bytes standardInquiry(const DriveState &d)
{
    Bytes b(96, 0);
    b[0] = std::uint8_t(d.peripheralType & 0x1F);
    b[1] = 0x80;  // removable medium
    b[2] = 0x06;  // SPC-4
    b[3] = 0x12;  // HiSup, response data format 2
    b[4] = 96 - 5;
    b[6] = 0x10;  // MultiP: dual-ported SAS
    putText(b, 8, d.vendor, 8);
    putText(b, 16, d.omitProductIdentification ? std::string() : d.product, 16);
    putText(b, 32, d.revision, 4);
    // Bytes 36-47 are vendor specific and left blank: the serial number is
    // read from VPD page 80h. Bytes 48-55 carry the FRU part number.
    putText(b, 36, "", 12);
    putText(b, 48, d.partNumber, 8);
    return b;
}

Bytes vpdPage(const DriveState &d, std::uint8_t page, bool &supported)
{
    supported = true;
    Bytes b(4, 0);
    b[0] = std::uint8_t(d.peripheralType & 0x1F);
    b[1] = page;
    switch (page) {
    case 0x00:
        for (std::uint8_t p : {0x00, 0x80, 0x83})
            b.push_back(p);
        break;
    case 0x80:
        putText(b, 4, d.serial, d.serial.size());
        break;
    case 0x83: {
        // T10 vendor identification: vendor (8), product (16), serial number.
        Bytes t10(4, 0);
        t10[0] = 0x02;  // ASCII
        t10[1] = 0x01;  // associated with the logical unit, type 1
        putText(t10, 4, d.vendor, 8);
        putText(t10, 12, d.product, 16);
        putText(t10, 28, d.serial, d.serial.size());
        t10[3] = std::uint8_t(t10.size() - 4);
        b.insert(b.end(), t10.begin(), t10.end());
        const Bytes wwn = hexBytes(d.wwn);
        if (wwn.size() == 8) {
            Bytes naa = {0x01, 0x03, 0x00, 0x08};  // binary, LU, NAA
            naa.insert(naa.end(), wwn.begin(), wwn.end());
            b.insert(b.end(), naa.begin(), naa.end());
        }
        const Bytes sas = hexBytes(d.sasAddress);
        if (sas.size() == 8) {
            // SAS target port: PIV, target port association, NAA.
            Bytes port = {0x61, 0x93, 0x00, 0x08};
            port.insert(port.end(), sas.begin(), sas.end());
            b.insert(b.end(), port.begin(), port.end());
        }
        break;
    }
    default:
        supported = false;
        return {};
    }
    putBE(b, 2, b.size() - 4, 2);
    return b;
}

void testUnitReady(CommandContext &ctx, CommandOutcome &out)
{
    requireReady(ctx.drive, out);
}

void inquiry(CommandContext &ctx, CommandOutcome &out)
{
    const bool evpd = ctx.byte(1) & 0x01;
    const std::uint8_t page = ctx.byte(2);
    if (!evpd) {
        if (page != 0) {
            out.illegalRequest();
            return;
        }
        out.dataIn = standardInquiry(ctx.drive);
        return;
    }
    bool supported = false;
    out.dataIn = vpdPage(ctx.drive, page, supported);
    if (!supported)
        out.illegalRequest();
}

void requestSense(CommandContext &ctx, CommandOutcome &out)
{
    const DriveState &d = ctx.drive;
    if (d.lastSense.size() >= 18) {
        out.dataIn = d.lastSense;
        return;
    }
    CommandOutcome probe;
    if (!requireReady(d, probe)) {
        out.dataIn = probe.sense;  // the drive's current not-ready state
        return;
    }
    out.dataIn.assign(18, 0);
    out.dataIn[0] = 0x70;
    out.dataIn[7] = 10;
}

void loadUnload(CommandContext &ctx, CommandOutcome &out)
{
    DriveState &d = ctx.drive;
    const bool immediate = ctx.byte(1) & 0x01;
    const bool load = ctx.byte(4) & 0x01;
    const bool hold = ctx.byte(4) & 0x08;
    if (!d.cartridge) {
        out.checkCondition(0x02, 0x3A, 0x00);
        return;
    }
    // An ejected cartridge still sits in the drive's mouth: a LOAD pulls it
    // back in, and another UNLOAD has nothing left to do.
    const bool ejected = d.cartridgeState == "none";
    if (d.activity == "formatting" || d.activity == "calibrating") {
        out.checkCondition(0x02, 0x04, d.activity == "formatting" ? 0x04 : 0x01);
        return;
    }
    if (load) {
        if (ejected)
            d.cartridgeState = "seated";
        if (d.cartridgeState == "loaded") {
            // A LOAD of a loaded tape rewinds it; one still loading waits.
            Cartridge &c = *d.cartridge;
            c.blockPosition = c.positionBytes = c.positionFilemarks = 0;
            if (d.activity == "loading" && !immediate)
                out.holdMs = std::max<std::int64_t>(0, d.activityUntilMs - nowMs());
            return;
        }
        if (hold)
            return;  // seated on request
        const std::int64_t loadMs = ctx.chassis.scaled(kLoadMs);
        threadCartridge(d, loadMs, false);
        if (!immediate)
            out.holdMs = loadMs;
        return;
    }
    const std::int64_t unloadMs = ejected ? 0 : ctx.chassis.scaled(kUnloadMs);
    if (!ejected)
        unthreadCartridge(d, hold ? "seated" : "none");
    if (!hold) {
        // Every eject request runs the drive's power-on self-test (POST A).
        d.diagnosticResults = "post";
        d.diagnosticUntilMs = nowMs() + unloadMs + ctx.chassis.scaled(kPostMs);
    }
    if (!immediate)
        out.holdMs = unloadMs;
}

}  // namespace

void registerCoreCommands(CommandTable &t)
{
    t.add(0x00, testUnitReady);
    t.add(0x12, inquiry);
    t.add(0x03, requestSense);
    t.add(0x1B, loadUnload);
}

}  // namespace korvane::sim

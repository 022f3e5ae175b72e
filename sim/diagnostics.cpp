// SEND DIAGNOSTIC (1Dh) and RECEIVE DIAGNOSTIC RESULTS (1Ch): the drive's
// self-test, the vendor page 80h requests (thermal reading, dump capture)
// and the result of the power-on self-test that an eject starts.
#include <algorithm>

#include "drive.h"

namespace korvane::sim {
namespace {

// Unscaled drive times.
constexpr std::int64_t kSelfTestMs = 60'000;
constexpr std::int64_t kDumpCaptureMs = 10'000;
// The highest temperature the thermal sensor reading allows, in °C.
constexpr std::uint8_t kThermalMaxC = 70;

constexpr std::uint8_t kVendorPage = 0x80;
constexpr std::uint16_t kThermalRequest = 0x1002;
constexpr std::uint16_t kDumpCaptureRequest = 0x0160;

void sendDiagnostic(CommandContext &ctx, CommandOutcome &out)
{
    DriveState &d = ctx.drive;
    const bool selfTest = ctx.byte(1) & 0x04;
    const bool pf = ctx.byte(1) & 0x10;
    const std::uint8_t code = ctx.byte(1) >> 5;
    const std::size_t length = ctx.be(3, 2);
    if (selfTest || code != 0) {
        if (length != 0 || (selfTest && code != 0)) {
            out.illegalRequest();
            return;
        }
        d.diagnosticResults = "selftest";
        const bool background = code == 1 || code == 2;
        if (!background)
            out.holdMs = ctx.chassis.scaled(kSelfTestMs);
        return;
    }
    if (length == 0)
        return;
    const Bytes &data = ctx.dataOut;
    if (!pf || length < 4 || data.size() < length) {
        out.illegalRequest(length < 4 || data.size() < length ? 0x1A : 0x24, 0x00);
        return;
    }
    const std::uint8_t page = data[0];
    const std::size_t pageLength = (std::size_t(data[2]) << 8) | data[3];
    if (4 + pageLength > length) {
        out.illegalRequest(0x1A, 0x00);  // parameter list length error
        return;
    }
    if (page == 0x00) {
        d.diagnosticResults.clear();
        return;
    }
    if (page != kVendorPage || pageLength < 2) {
        out.illegalRequest(0x26, 0x00);  // invalid field in parameter list
        return;
    }
    switch ((std::uint16_t(data[4]) << 8) | data[5]) {
    case kThermalRequest:
        d.diagnosticResults = "thermal";
        break;
    case kDumpCaptureRequest:
        d.dumpCaptures += 1;
        d.diagnosticResults = "capture";
        out.holdMs = ctx.chassis.scaled(kDumpCaptureMs);
        break;
    default:
        out.illegalRequest(0x26, 0x00);
        break;
    }
}

void receiveDiagnosticResults(CommandContext &ctx, CommandOutcome &out)
{
    const DriveState &d = ctx.drive;
    const bool pcv = ctx.byte(1) & 0x01;
    const std::uint8_t page = ctx.byte(2);
    if (pcv && page != 0x00 && page != kVendorPage) {
        out.illegalRequest();
        return;
    }
    std::string results = d.diagnosticResults;
    if (pcv && page == 0x00)
        results.clear();
    else if (pcv && (results.empty() || results == "selftest"))
        results = "none";
    if (results == "thermal") {
        const auto temperature = std::uint8_t(std::clamp(d.temperatureC, 0.0, 255.0));
        out.dataIn = {kVendorPage, 0, 0, 12, 0x10, 0x02, 0, 0, 0, 0, temperature, 0, kThermalMaxC, 0, 0, 0};
    } else if (results == "capture") {
        out.dataIn = {kVendorPage, 0, 0, 4, 0x01, 0x60, 0, 0};
    } else if (results == "post") {
        // While the self-test runs, or service messages wait, the page is not empty.
        const bool busy = nowMs() < d.diagnosticUntilMs || d.simMimPending;
        if (busy)
            out.dataIn = {kVendorPage, 0, 0, 4, 0x02, 0, 0, std::uint8_t(d.simMimPending ? 1 : 0)};
        else
            out.dataIn = {kVendorPage, 0, 0, 0};
    } else if (results == "none") {
        out.dataIn = {kVendorPage, 0, 0, 0};
    } else {
        out.dataIn = {0x00, 0, 0, 2, 0x00, kVendorPage};  // supported diagnostic pages
    }
}

}  // namespace

void registerDiagnosticCommands(CommandTable &t)
{
    t.add(0x1D, sendDiagnostic);
    t.add(0x1C, receiveDiagnosticResults);
}

}  // namespace korvane::sim

/*
 * Turns an AppState into the one-line status shown to the user, builds the quit guard's warning
 * from that same line, and forms the displayed version string. statusText picks a sentence by
 * kind, numbers drives from 1 and gives formatting and firmware progress as a whole percentage.
 * quitWarningText reuses that sentence, so the status and the warning agree.
 */
#include "app_state.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>

#include "tools/text_format.h"

namespace {

// A progress clamped to 0...1 (not a number gives 0), cut toward zero to a
// whole percentage.
int percent(double progress)
{
    // The NaN test is needed because std::clamp returns NaN unchanged. Examples: 0.379 gives 37,
    // 1.7 gives 100, and -0.2 gives 0.
    const double clamped = std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
    return int(std::trunc(clamped * 100.0));
}

}  // namespace

QString AppState::statusText() const
{
    switch (kind) {
    case Kind::loading: return cFormat("Loading tape on Drive %d...", driveIndex + 1);
    case Kind::readingMAM: return cFormat("Reading tape info on Drive %d...", driveIndex + 1);
    case Kind::mounting: return cFormat("Mounting LTFS on Drive %d...", driveIndex + 1);
    case Kind::unmounting: return cFormat("Unmounting LTFS on Drive %d...", driveIndex + 1);
    case Kind::ejecting: return cFormat("Ejecting tape on Drive %d...", driveIndex + 1);
    // Because the percentage is cut, not rounded, a progress of 0.999 shows 99%.
    case Kind::formatting: return cFormat("Formatting tape... %d%%", percent(progress));
    case Kind::retrievingLog: return QStringLiteral("Retrieving drive log...");
    case Kind::runningTest: return QStringLiteral("Running diagnostic test...");
    case Kind::upgradingFirmware: return cFormat("Upgrading firmware... %d%%", percent(progress));
    case Kind::checkingTape: return QStringLiteral("Checking tape...");
    case Kind::error: return QStringLiteral("Error: ") + message;
    case Kind::idle: return QStringLiteral("Ready");
    case Kind::scanning: return QStringLiteral("Scanning for drives...");
    }
    // Each of the thirteen kinds returns above, so this line is reached only for a value outside
    // the enum.
    return {};
}

std::optional<QString> quitWarningText(const AppState &state)
{
    if (state.isIdleOrError())
        return std::nullopt;
    return state.statusText()
           + QStringLiteral("\n\nQuitting now may leave the drive in an undefined state. Are you sure you want to quit?");
}

QString displayVersion(const QString &applicationVersion)
{
    // An empty version falls back to 2.0.0, and the suffix is added in both cases: "2.1.0" gives
    // "2.1.0-beta4".
    return (applicationVersion.isEmpty() ? QStringLiteral("2.0.0") : applicationVersion) + QStringLiteral("-beta4");
}

QString displayVersion()
{
    return displayVersion(QCoreApplication::applicationVersion());
}

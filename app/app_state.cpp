#include "app_state.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

QString withDrive(const char *format, int driveIndex)
{
    char text[128];
    std::snprintf(text, sizeof text, format, driveIndex + 1);
    return QString::fromUtf8(text);
}

QString withPercent(const char *format, double progress)
{
    const double clamped = std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
    char text[128];
    std::snprintf(text, sizeof text, format, int(std::trunc(clamped * 100.0)));
    return QString::fromUtf8(text);
}

}  // namespace

QString AppState::statusText() const
{
    switch (kind) {
    case Kind::loading: return withDrive("Loading tape on Drive %d...", driveIndex);
    case Kind::readingMAM: return withDrive("Reading tape info on Drive %d...", driveIndex);
    case Kind::mounting: return withDrive("Mounting LTFS on Drive %d...", driveIndex);
    case Kind::unmounting: return withDrive("Unmounting LTFS on Drive %d...", driveIndex);
    case Kind::ejecting: return withDrive("Ejecting tape on Drive %d...", driveIndex);
    case Kind::formatting: return withPercent("Formatting tape... %d%%", progress);
    case Kind::retrievingLog: return QStringLiteral("Retrieving drive log...");
    case Kind::runningTest: return QStringLiteral("Running diagnostic test...");
    case Kind::upgradingFirmware: return withPercent("Upgrading firmware... %d%%", progress);
    case Kind::checkingTape: return QStringLiteral("Checking tape...");
    case Kind::error: return QStringLiteral("Error: ") + message;
    case Kind::idle: return QStringLiteral("Ready");
    case Kind::scanning: return QStringLiteral("Scanning for drives...");
    }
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
    return (applicationVersion.isEmpty() ? QStringLiteral("2.0.0") : applicationVersion) + QStringLiteral("-beta4");
}

QString displayVersion()
{
    return displayVersion(QCoreApplication::applicationVersion());
}

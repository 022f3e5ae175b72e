// Topology probes: the SAS topology and Thunderbolt listings, the iSCSI
// bridge's address and login, and two small look-ups beside them. The runs
// block until the child ends or its time-out has passed: never call them on
// the main thread.
#include <QFileInfo>
#include <climits>
#include <QRegularExpression>
#include <QStringDecoder>

#include "app/timing.h"
#include "device/logging.h"
#include "device/text.h"
#include "drive_manager.h"
#include "platform/paths.h"
#include "tools/child_process.h"
#include "tools/text_format.h"

namespace {

struct ProbeRun {
    bool ran = false;  // started and ended by itself before its time-out
    int exitCode = -1;
    QByteArray output;
};

ProbeRun runProbe(const QString &program, const QStringList &arguments, std::chrono::milliseconds timeout)
{
    ChildProcess::Spec spec{program, arguments};
    spec.inheritEnvironment = true;
    const Timing &t = timing();
    const SupervisedOutcome o = superviseRun(spec, {timeout, t.probePoll, t.probeGrace}, false);
    ProbeRun run;
    if (!o.launched) {
        qCWarning(lcDriveManager, "%s could not be started: %s", qUtf8Printable(program),
                  qUtf8Printable(o.launchError));
        return run;
    }
    if (o.timedOut) {
        qCWarning(lcDriveManager, "%s did not end within %lld ms and was stopped", qUtf8Printable(program),
                  static_cast<long long>(timeout.count()));
        return run;
    }
    run.ran = true;
    run.exitCode = o.exitCode;
    run.output = o.standardOutput;
    return run;
}

QString afterPrefix(const QString &line, QLatin1String prefix) { return trimBlanks(line.mid(prefix.size())); }

}  // namespace

QString DriveManager::systemProfilerPath()
{
    const QString macPath = QString::fromStdString(korvane::platform::toolPath("/usr/sbin/system_profiler"));
    if (QFileInfo(macPath).isFile())
        return macPath;
    return QString::fromStdString(korvane::platform::executableDir()) + QStringLiteral("/korvane-system-profiler");
}

std::optional<QString> DriveManager::readSASTopology()
{
    const ProbeRun run = runProbe(systemProfilerPath(), {QStringLiteral("SPSASDataType")},
                                  timing().systemProfilerTimeout);
    if (!run.ran)
        return std::nullopt;
    return strictUtf8(run.output);
}

DriveManager::SASAddressMap DriveManager::parseSASTopology(const QString &listing)
{
    static const QLatin1String domainPrefix("SAS Domain "), targetPrefix("SCSI Target Device @"),
        productPrefix("Product:"), addressPrefix("SAS Address:");
    SASAddressMap map;
    std::optional<int> domain;
    QString product, adapterAddress, targetAddress;
    bool inTarget = false;
    for (const QString &raw : listing.split(u'\n')) {
        const QString line = trimBlanks(raw);
        if (line.startsWith(domainPrefix) && line.endsWith(u':')) {
            product.clear();
            adapterAddress.clear();
            targetAddress.clear();
            inTarget = false;
            const QString number = line.mid(domainPrefix.size(), line.size() - domainPrefix.size() - 1);
            const auto n = readInteger(number);
            domain = n && *n >= INT_MIN && *n <= INT_MAX ? std::optional<int>(int(*n)) : std::nullopt;
            continue;
        }
        if (!domain)
            continue;
        if (line.startsWith(targetPrefix)) {
            inTarget = true;
            targetAddress.clear();
            continue;
        }
        if (!inTarget) {
            if (line.startsWith(productPrefix))
                product = afterPrefix(line, productPrefix);
            else if (line.startsWith(addressPrefix) && adapterAddress.isEmpty())
                adapterAddress = afterPrefix(line, addressPrefix);
            continue;
        }
        if (!line.startsWith(addressPrefix) || !targetAddress.isEmpty())
            continue;
        targetAddress = afterPrefix(line, addressPrefix);
        const QString key = QString(targetAddress).remove(u':').toUpper();
        if (key.size() != 16)
            continue;
        SASConnectivityInfo info;
        info.sasDomain = *domain;
        info.hbaProduct = product;
        QString shortName = product;
        for (const QLatin1String prefix : {QLatin1String("ATTO ExpressSAS "), QLatin1String("ATTO ")})
            if (shortName.startsWith(prefix)) {
                shortName = shortName.mid(prefix.size());
                break;
            }
        info.hbaShortName = trimBlanks(shortName.replace(QLatin1String(" GT"), QLatin1String("-GT")));
        info.hbaSASAddress = adapterAddress;
        info.driveSASAddress = targetAddress;
        map.insert(key, info);
    }
    return map;
}

bool DriveManager::detectThunderboltBridge()
{
    const ProbeRun run = runProbe(systemProfilerPath(), {QStringLiteral("SPThunderboltDataType")},
                                  timing().systemProfilerTimeout);
    if (!run.ran || run.exitCode != 0)
        return false;
    const std::optional<QString> text = strictUtf8(run.output);
    if (!text)
        return false;
    for (const char *model : {"KorvaneFIELDDECK", "KorvaneBAYDECK", "KorvaneBAYMINI", "KorvaneBAYMAX", "KorvaneDECK"})
        if (text->contains(QLatin1String(model)))
            return true;
    return false;
}

std::optional<QString> DriveManager::readISCSIBridgeAddress(const QString &toolPath)
{
    const ProbeRun run = runProbe(toolPath, {QStringLiteral("listTargetsStatus"), QStringLiteral("All")},
                                  timing().xtendsancliTimeout);
    if (!run.ran)
        return std::nullopt;
    static const QRegularExpression address(QStringLiteral("(\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3})"));
    const QString text = strictUtf8(run.output).value_or(QString());
    for (const QString &line : text.split(u'\n')) {
        if (!line.toLower().contains(QLatin1String("address")))
            continue;
        const QRegularExpressionMatch m = address.match(line);
        if (m.hasMatch())
            return m.captured(1);
    }
    return std::nullopt;
}

bool DriveManager::iscsiLoginTargets(const QString &toolPath, const QString &address)
{
    // The address is one argument, whatever the tool's output made of it.
    const ProbeRun run = runProbe(
        toolPath, {QStringLiteral("loginTargets"), QStringLiteral("-address"), address, QStringLiteral("All")},
        timing().xtendsancliTimeout);
    return run.ran && run.exitCode == 0;
}

std::optional<QString> DriveManager::ltfsTapeAttribute(const QString &name, const QString &text)
{
    const QString needle = QStringLiteral("Tape attribute: ") + name + QStringLiteral(" = ");
    for (QString line : text.split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype at = line.indexOf(needle);
        if (at < 0)
            continue;
        if (line.endsWith(u'\r'))
            line.chop(1);
        QString value = trimBlanks(line.mid(at + needle.size()));
        if (value.endsWith(u'.'))
            value = trimBlanks(value.chopped(1));
        if (value.isEmpty())
            return std::nullopt;
        // Written onto the tape by whoever wrote it: control characters
        // never reach the drive record, the log or a report.
        return replaceControlCharacters(value);
    }
    return std::nullopt;
}

TapeDriveRef DriveManager::firstDrive(const TapeDrive &withSerialOf, const TapeDriveList &list)
{
    // A drive without a serial number cannot be told apart from another one.
    if (withSerialOf.serialNumber().isEmpty())
        return {};
    for (const TapeDriveRef &d : list)
        if (d->serialNumber() == withSerialOf.serialNumber())
            return d;
    return {};
}

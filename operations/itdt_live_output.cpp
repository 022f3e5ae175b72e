// ITDT's output lines while a test runs: into the session file as trace
// lines and into the visible log, throughput table rows reformatted and
// collected. Main thread only.
#include "app/drive_manager.h"
#include "device/text.h"
#include "tools/itdt_command_runner.h"
#include "tools/text_format.h"

void DriveManager::handleITDTOutputLine(const QString &line)
{
    log().scsi(QStringLiteral("itdt: ") + line);
    const QString trimmed = trimBlanks(line);
    if (!trimmed.isEmpty())
        log().log(QStringLiteral("  itdt: ") + trimmed);
}

void DriveManager::handleThroughputLine(const QString &line, SendableAccumulator &accumulator)
{
    log().scsi(QStringLiteral("itdt: ") + line);
    const QString trimmed = trimBlanks(line);
    if (const auto row = ITDTCommandRunner::parseThroughputRow(trimmed)) {
        accumulator.rows.append(*row);
        log().log(cFormat("  #%-2lld  %s  %4lld KiB  %6.0f MB  %7.3f s  %7.3f MB/s", static_cast<long long>(row->runNumber),
                          row->compressible ? "yes" : "no ", static_cast<long long>(row->blockSizeKiB), row->dataSizeMB,
                          row->elapsedSeconds, row->dataRateMBs));
        return;
    }
    const QString lower = line.toLower();
    if (lower.contains(QLatin1String("compres")) || lower.contains(QLatin1String("transfer size"))
        || lower.contains(QLatin1String("data size"))
        || (lower.contains(QLatin1String("elapsed")) && lower.contains(QLatin1String("rate"))))
        return;
    if (!trimmed.isEmpty())
        log().log(QStringLiteral("  itdt: ") + trimmed);
}

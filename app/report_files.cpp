// Report files, their time stamps, the number formats of the report and the
// version and system texts it prints.
#include <sys/utsname.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QSysInfo>
#include <QTimeZone>
#include <charconv>
#include <filesystem>
#include <string>

#include "app/drive_report_generator.h"
#include "app/log_manager.h"
#include "app/report_text.h"
#include "korvane_build_info.h"
#include "platform/paths.h"

namespace {

QString groupedDigits(std::uint64_t value)
{
    const std::string digits = std::to_string(value);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out.push_back(',');
        out.push_back(digits[i]);
    }
    return QString::fromLatin1(out);
}

}  // namespace

QString fixedDecimal(double value, int decimals)
{
    // std::to_chars never looks at the C locale: "1.5" everywhere.
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc())
        return QStringLiteral("0");
    return QString::fromLatin1(buf, int(result.ptr - buf));
}

std::optional<QString> writeFileReplacing(const QString &path, const QByteArray &bytes)
{
    // Unbuffered: every write reaches the file system at once and its failure
    // is seen here. A buffered QSaveFile writes its last piece while
    // committing and does not notice when that fails (a full disk), so a
    // file that is empty or cut would replace the target.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return file.errorString();
    // A short write is followed by another for the rest, which tells why.
    qint64 written = 0;
    while (written < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + written, bytes.size() - written);
        if (n <= 0)
            break;
        written += n;
    }
    if (written != bytes.size() || file.error() != QFileDevice::NoError) {
        const QString error = file.error() != QFileDevice::NoError
                                  ? file.errorString()
                                  : QStringLiteral("only %1 of %2 bytes were written").arg(written).arg(bytes.size());
        file.cancelWriting();
        return error;
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

QString DriveReportGenerator::formatMegabytes(std::uint64_t n)
{
    if (n < 1000)
        return QString::number(n) + QStringLiteral(" MB");
    if (n < 1000000)
        return fixedDecimal(double(n) / 1000.0, 1) + QStringLiteral(" GB");
    return fixedDecimal(double(n) / 1000000.0, 2) + QStringLiteral(" TB");
}

QString DriveReportGenerator::formatMebibytes(std::uint64_t n)
{
    if (n < 1000)
        return QString::number(n) + QStringLiteral(" MB");
    if (n < 1000000)
        return fixedDecimal(double(n) / 1024.0, 0) + QStringLiteral(" GB");
    return fixedDecimal(double(n) / 1048576.0, 1) + QStringLiteral(" TB");
}

QString DriveReportGenerator::formatCount(std::uint32_t count)
{
    return groupedDigits(count);
}

QString DriveReportGenerator::formatCount64(std::uint64_t count)
{
    return groupedDigits(count);
}

QString DriveReportGenerator::formatPowerOnHours(std::uint32_t h)
{
    if (h < 24)
        return QString::number(h) + u'h';
    return QString::number(h / 24) + QStringLiteral("d ") + QString::number(h % 24) + QStringLiteral("h (")
           + formatCount(h) + QStringLiteral("h total)");
}

QString DriveReportGenerator::fileTimestamp(const QDateTime &moment)
{
    return moment.toTimeZone(QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
}

std::optional<QString> DriveReportGenerator::reportsFolder()
{
    const std::string folder = korvane::platform::logsRoot() + "/DriveReports";
    if (!korvane::platform::makeFolders(folder))
        return std::nullopt;
    return QString::fromStdString(folder);
}

std::optional<QString> DriveReportGenerator::save(const QString &report, const QString &serialNumber)
{
    return save(report, serialNumber, QDateTime::currentDateTimeUtc());
}

std::optional<QString> DriveReportGenerator::save(const QString &report, const QString &serialNumber,
                                                  const QDateTime &now)
{
    SavedReport saved = saveReport(report, serialNumber, now);
    if (saved.failure)
        return std::nullopt;
    return saved.path;
}

DriveReportGenerator::SavedReport DriveReportGenerator::saveReport(const QString &report, const QString &serialNumber,
                                                                   const QDateTime &now)
{
    const std::string folderPath = korvane::platform::logsRoot() + "/DriveReports";
    std::error_code ec;
    std::filesystem::create_directories(folderPath, ec);
    if (!std::filesystem::is_directory(folderPath)) {
        const QString reason = ec ? QString::fromLocal8Bit(ec.message().c_str()) : QStringLiteral("not a folder");
        return {QString::fromStdString(folderPath), QStringLiteral("the folder cannot be made: ") + reason};
    }
    // The serial number comes from the drive: it names the file only through
    // the sanitising helper. An empty one keeps the name starting with "_".
    const QString serial = serialNumber.isEmpty()
                               ? QString()
                               : QString::fromStdString(korvane::platform::sanitizeFileComponent(serialNumber.toStdString()));
    const QString path =
        QString::fromStdString(folderPath) + u'/' + serial + u'_' + fileTimestamp(now) + QStringLiteral(".md");
    return {path, writeFileReplacing(path, report.toUtf8())};
}

void DriveReportGenerator::logSaved(LogManager &log, const SavedReport &saved, const QString &serialNumber)
{
    if (!saved.failure) {
        log.log(QStringLiteral("DriveReport: ") + QFileInfo(saved.path).fileName(), LogLevel::info);
        return;
    }
    // The entry names the drive (a folder that cannot be made fails every
    // drive alike); the trace keeps where and why.
    log.log(QStringLiteral("DriveReport: failed to write report for S/N:") + serialNumber, LogLevel::error);
    log.scsi(QStringLiteral("DriveReport: ") + saved.path + QStringLiteral(": ") + *saved.failure);
}

std::optional<QString> applicationShortVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        return std::nullopt;
    return version;
}

std::optional<QString> applicationBuildNumber()
{
    // Only the application itself carries a build number; a test program
    // linking the same library (and giving itself no version) reports none.
    if (!QCoreApplication::applicationVersion().isEmpty())
        return QStringLiteral(KORVANE_BUILD_NUMBER);
    return std::nullopt;
}

QString runningSystemName()
{
    struct utsname u {};
    if (::uname(&u) != 0)
        return QStringLiteral("Linux");
    return QString::fromUtf8(u.sysname);
}

QString runningSystemVersion()
{
    return QSysInfo::prettyProductName();
}

DriveReportGenerator::Context DriveReportGenerator::Context::current()
{
    Context context;
    context.generatedAt = QDateTime::currentDateTimeUtc();
    context.shortVersion = applicationShortVersion().value_or(QStringLiteral("?"));
    context.bundleVersion = applicationBuildNumber().value_or(QStringLiteral("?"));
    context.systemName = runningSystemName();
    context.systemVersion = runningSystemVersion();
    context.hostName = QSysInfo::machineHostName();
    return context;
}

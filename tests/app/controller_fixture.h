// A controller on a private logs root and simulated chassis, with helpers
// that read back what it logged.
#pragma once

#include <QFile>
#include <QSignalSpy>
#include <cstring>
#include <memory>

#include "app/drive_manager.h"
#include "app_test_support.h"

namespace korvane::test {

// A controller on a private logs root, with ITDT and the LTFS tools where the
// test puts them. Its background loops do not run: tests set drives on it
// directly, and the tests of the loops start them with startPolling().
struct Controller {
    test::QtTestEnvironment env;
    QString base = QString::fromStdString(env.root());
    LogManager log{logEnvironment(base)};
    QString itdt = base + QStringLiteral("/itdt");
    QString ltfsFolder = base + QStringLiteral("/ltfs-bin");
    std::unique_ptr<DriveManager> manager;

    explicit Controller(const std::string &preset = "demo")
        : env(preset)
    {
        makeManager();
    }
    void makeManager()
    {
        manager = std::make_unique<DriveManager>(
            log, DriveManager::Environment{itdt, [this] { return ltfsFolder; }});
        test::stopBackgroundLoops(*manager);
    }
    void addTool(const QString &path, bool executable = true)
    {
        test::writeText(path, "#!/bin/sh\n");
        QFile::setPermissions(path, executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                               : QFile::ReadOwner | QFile::WriteOwner);
    }
    TapeDriveRef addDrive(const QString &serial, const QString &product = QStringLiteral("ULTRIUM-HH9"))
    {
        IOKitDeviceDiscovery::RawDriveData raw;
        raw.vendorID = QStringLiteral("IBM");
        raw.productID = product;
        raw.serialNumber = serial;
        raw.scsiTargetID = int(manager->drives().size());
        auto drive = std::make_shared<TapeDrive>(raw);
        auto list = manager->drives();
        list.append(drive);
        manager->setDrives(list);
        return drive;
    }
    QStringList traceLines() const
    {
        QStringList lines;
        for (const QString &line : test::readText(log.logFilePath()).split(u'\n'))
            if (line.contains(QLatin1String("] [SCSI] ")))
                lines << line.section(QStringLiteral("] [SCSI] "), 1);
        return lines;
    }
    QStringList entryTexts() const
    {
        QStringList texts;
        for (const LogEntry &e : log.entries())
            texts << logLevelText(e.level) + u' ' + e.message;
        return texts;
    }
};

inline int changesOf(const QSignalSpy &spy, const char *field)
{
    int n = 0;
    for (const auto &args : spy)
        n += std::strcmp(args.at(0).value<const char *>(), field) == 0;
    return n;
}
}  // namespace korvane::test

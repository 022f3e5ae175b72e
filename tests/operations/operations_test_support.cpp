/*
 * Sets up one simulated tape chassis per test and reads back what the code under test did to it.
 * The SimController constructor shortens every runner poll and builds the log and drive managers.
 * It then gives each tape unit a serial number of this process's own before the first drive
 * discovery. Its destructor empties the simulated mount list, drops the manager, deletes only the
 * mount folders of those serials and restores the default timings. Free helpers replace LTFS tools
 * with shell scripts, run the korvane-sim program, find buttons by text and pre-create result
 * folders. The reader methods parse the session log, its trace file, the tool-call log and the
 * command log, each as a list of lines.
 */
#include "operations_test_support.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <atomic>
#include <unistd.h>

#include "app/timing.h"
#include "device/iokit_device_discovery.h"
#include "device/scsi_task_executor.h"
#include "tools/runner_timings.h"

namespace korvane::test {

void scriptTool(const SimController &c, const QString &name, const QByteArray &script)
{
    // The script lands in the fixed bin folder below the test's tool root, where the LTFS tools
    // are looked up.
    const QString path =
        QString::fromStdString(c.env.toolRoot()) + QStringLiteral("/usr/local/korvaneltfs/bin/") + name;
    QFile::remove(path);  // a link to the shared stand-in program: never write through it
    QFile f(path);
    // ASSERT_TRUE returns from this helper only, so a caller carries on after a failed open unless
    // it checks for a fatal failure.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n" + script);
    f.close();
    // Owner read, write and execute, so the "#!/bin/sh" line lets the file run as a program.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void korvaneSim(const SimController &c, std::vector<std::string> args)
{
    // The order matters: the sim folder goes in after the command before the program is prepended.
    // {"unplug", "drive0"} becomes {korvane-sim, unplug, <simDir>, drive0}, so args[1] below is
    // the command. args needs at least one element.
    args.insert(args.begin() + 1, c.env.simDir());
    args.insert(args.begin(), builtProgram("korvane-sim"));
    const ProcessResult result = runProcess(args);
    ASSERT_EQ(result.exitCode, 0) << args[1] << ": " << result.err;
}

QAbstractButton *buttonTexted(QWidget *root, const QString &text)
{
    if (!root)
        return nullptr;
    // A literal "&" shows as "&&" in a button text, so "Save && Quit" matches "Save & Quit". A
    // single "&" mnemonic is not stripped. The first match in findChildren order wins.
    for (QAbstractButton *b : root->findChildren<QAbstractButton *>())
        if (QString(b->text()).replace(QStringLiteral("&&"), QStringLiteral("&")) == text)
            return b;
    return nullptr;
}

namespace {

RunnerTimings quickTimings()
{
    // The same 20 ms for all four runner polls, so waits in tests end quickly.
    RunnerTimings t;
    t.mountPoll = std::chrono::milliseconds(20);
    t.boundedPoll = std::chrono::milliseconds(20);
    t.formatPoll = std::chrono::milliseconds(20);
    t.itdtTestPoll = std::chrono::milliseconds(20);
    return t;
}

}  // namespace

SimController::SimController(const std::string &preset)
    : env(preset)
    , base(QString::fromStdString(env.root()))
{
    // Timings are set before the managers exist. Serials are made unique before the first
    // refreshDrives, so the published drives carry them.
    setRunnerTimingsForTesting(quickTimings());
    timing().formatReadyPollInterval = std::chrono::milliseconds(10);
    log = std::make_unique<LogManager>(logEnvironment(base));
    manager = std::make_unique<DriveManager>(*log);
    makeSerialsUnique();
    refreshDrives();
}

SimController::~SimController()
{
    // A volume still served by a stand-in ltfs: emptying the mount list ends it.
    QFile mounts(QString::fromStdString(env.simDir()) + QStringLiteral("/mounts.json"));
    // The exists check keeps this from creating a mounts file where none was.
    if (mounts.exists() && mounts.open(QIODevice::WriteOnly | QIODevice::Truncate))
        mounts.write("[]");
    manager.reset();
    removeOwnMountFolders();
    // Both timing settings are process-wide, so the next test starts from the defaults.
    setRunnerTimingsForTesting(RunnerTimings());
    timing() = Timing();
}

void SimController::removeOwnMountFolders() const
{
    const QDir root(QStringLiteral("/tmp/KorvaneZentrel2/mnt"));
    // Two levels are walked: numbered folders, then entries starting "LTFS_<serial>_". Symbolic
    // links are skipped at both levels. The trailing "_" keeps serial KT1X1 from matching folders
    // of KT1X10.
    for (const QString &number : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        const QDir folder(root.filePath(number));
        for (const QString &name : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks))
            for (const QString &serial : serials)
                if (name.startsWith(QStringLiteral("LTFS_") + serial + u'_'))
                    QDir(folder.filePath(name)).removeRecursively();
    }
}

QStringList takeResultFolders(const QString &root, const QString &serial, int seconds)
{
    const QDateTime now = QDateTime::currentDateTime();
    QStringList folders;
    // One folder for each second from now to now+seconds inclusive, so seconds = 2 takes three
    // names, each formatted yyyy-MM-dd_HH-mm-ss.
    for (int s = 0; s <= seconds; ++s) {
        const QString folder =
            root + u'/' + serial + u'_' + now.addSecs(s).toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
        QDir().mkpath(folder);
        QFile marker(folder + QStringLiteral("/taken"));
        if (marker.open(QIODevice::WriteOnly))
            marker.write("an earlier run's file\n");
        folders << folder;
    }
    return folders;
}

bool untouched(const QStringList &folders)
{
    // A folder passes only if "taken" is its single entry; an empty folder or one extra file fails
    // it. An empty list gives true.
    for (const QString &folder : folders)
        if (QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot) != QStringList{QStringLiteral("taken")})
            return false;
    return true;
}

void SimController::makeSerialsUnique()
{
    // Static, so numbers keep rising across controllers in one process. pid % 100000 separates
    // processes: pid 123456 on a third unit gives "KT23456X2".
    static std::atomic<int> counter{0};
    for (const std::string &unit : env.chassis().tapeUnitNames()) {
        const int n = counter++;
        const std::string serial = "KT" + std::to_string(::getpid() % 100000) + "X" + std::to_string(n);
        env.update(unit, [&](sim::DriveState &s) { s.serial = serial; });
        serials << QString::fromStdString(serial);
    }
}

void SimController::refreshDrives()
{
    TapeDriveList list;
    // A fresh list replaces the manager's whole list. Each drive's status comes from a SCSI query
    // keyed by its registry entry ID.
    for (const auto &raw : IOKitDeviceDiscovery::discoverDrives()) {
        auto drive = std::make_shared<TapeDrive>(raw);
        drive->setTapeStatus(SCSITaskExecutor::fetchDriveStatus(drive->registryEntryID()));
        list << drive;
    }
    manager->setDrives(list);
}

QStringList SimController::entries() const
{
    QStringList texts;
    for (const LogEntry &e : log->entries())
        texts << logLevelText(e.level) + u' ' + e.message;
    return texts;
}

QStringList SimController::traceLines() const
{
    QFile file(log->logFilePath());
    QStringList lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n'))
        if (line.contains(QLatin1String("] [SCSI] ")))
            lines << line.section(QStringLiteral("] [SCSI] "), 1);
    return lines;
}

QStringList SimController::toolCalls() const
{
    QFile file(QString::fromStdString(env.simDir()) + QStringLiteral("/tool-calls.log"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // SkipEmptyParts drops the empty piece after the final newline.
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

void SimController::recordCommands() const
{
    // The config is copied, flagged and saved back. The old log is then deleted, so commandsSent
    // starts empty.
    sim::ChassisConfig config = env.chassis().config();
    config.captureCommands = true;
    env.chassis().saveConfig(config);
    QFile::remove(commandLog());
}

QString SimController::commandLog() const
{
    return QString::fromStdString(env.simDir()) + QStringLiteral("/commands.log");
}

QStringList SimController::commandsSent() const
{
    QFile f(commandLog());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

}  // namespace korvane::test

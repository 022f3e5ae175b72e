#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QFileInfo>
#include <thread>
#include <utility>

#include "app/log_manager.h"
#include "app_test_support.h"
#include "platform/diagnostics.h"
#include "support/test_env.h"

using namespace korvane;
using test::readText;
using test::setModified;
using test::writeText;

namespace {

const QDateTime kStart(QDate(2026, 3, 14), QTime(9, 5, 7));

struct SessionFixture {
    test::TestEnvironment env;
    QString root = QString::fromStdString(env.root()) + QStringLiteral("/logs");
    QString osRelease = QString::fromStdString(env.root()) + QStringLiteral("/os-release");
    QDateTime now = kStart;

    SessionFixture()
    {
        writeText(osRelease, "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n");
    }
    LogManager::Environment environment()
    {
        return {root, [this] { return now; }, QLocale(QLocale::English, QLocale::UnitedStates), osRelease};
    }
};

QString machine()
{
    struct utsname u {};
    ::uname(&u);
    return QString::fromUtf8(u.machine);
}

}  // namespace

TEST(SessionLog, FileNameHeaderAndLines)
{
    SessionFixture f;
    test::SystemLogCapture systemLog;
    LogManager log(f.environment());
    const QString expectedPath = f.root + QStringLiteral("/KorvaneZentrel2_2026-03-14_09-05-07.log");
    ASSERT_EQ(log.logFilePath(), expectedPath);

    log.log(QStringLiteral("KorvaneZentrel2 starting..."));
    f.now = kStart.addSecs(3);
    log.log(QStringLiteral("Drive ready"), LogLevel::success, QStringLiteral("LTFS"));
    log.scsi(QStringLiteral("TEST UNIT READY -> GOOD"));
    f.now = kStart.addSecs(3 * 3600);
    log.log(QStringLiteral("Tape missing"), LogLevel::warning);
    log.log(QStringLiteral("Load failed"), LogLevel::error);
    log.log(QStringLiteral("details"), LogLevel::debug);

    const QString expected = QStringLiteral(
                                 "=====================================\n"
                                 "KorvaneZentrel2 Support Log\n"
                                 "Session: 2026-03-14 09:05:07 +0000\n"
                                 "Linux: Debian GNU/Linux 12 (bookworm)\n"
                                 "Architecture: %1\n"
                                 "=====================================\n"
                                 "\n"
                                 "[09:05:07] [INFO] KorvaneZentrel2 starting...\n"
                                 "[09:05:10] [OK] [LTFS] Drive ready\n"
                                 "[9:05:10 AM] [SCSI] TEST UNIT READY -> GOOD\n"
                                 "[12:05:07] [WARN] Tape missing\n"
                                 "[12:05:07] [ERROR] Load failed\n"
                                 "[12:05:07] [DEBUG] details\n")
                                 .arg(machine());
    EXPECT_EQ(readText(expectedPath), expected);

    // The trace line is no visible entry.
    ASSERT_EQ(log.entries().size(), 5);
    EXPECT_EQ(log.entries()[1].message, QStringLiteral("[LTFS] Drive ready"));
    EXPECT_EQ(log.entries()[1].level, LogLevel::success);
    EXPECT_EQ(log.entries()[1].timestamp, kStart.addSecs(3));
    EXPECT_NE(log.entries()[0].id, log.entries()[1].id);
    for (const LogEntry &entry : log.entries())
        EXPECT_FALSE(entry.message.contains(QLatin1String("TEST UNIT READY")));

    // Everything goes to the system log, the trace line at debug level.
    const char *const expectedSystemLog[] = {
        "com.korvane.zentrel2.general|info|KorvaneZentrel2 starting...",
        "com.korvane.zentrel2.general|info|[LTFS] Drive ready",
        "com.korvane.zentrel2.general|debug|TEST UNIT READY -> GOOD",
        "com.korvane.zentrel2.general|warning|Tape missing",
        "com.korvane.zentrel2.general|critical|Load failed",
        "com.korvane.zentrel2.general|debug|details",
    };
    for (const char *line : expectedSystemLog)
        EXPECT_TRUE(systemLog.contains(QString::fromUtf8(line))) << line;

    // Clearing empties the entries only.
    log.clear();
    EXPECT_TRUE(log.entries().isEmpty());
    EXPECT_EQ(readText(expectedPath), expected);
}

TEST(SessionLog, ControlCharactersNeverStartALine)
{
    SessionFixture f;
    LogManager log(f.environment());
    // A cartridge label and a tool's answer that try to forge lines.
    log.log(QStringLiteral("Label: LINE1\nValue (string): \"FAKE\"\r\x1b[2J\tend"), LogLevel::info,
            QStringLiteral("MAM\n"));
    log.scsi(QStringLiteral("READ ATTRIBUTE\n[09:05:07] [ERROR] forged") + QChar(0x9B) + QStringLiteral("2J"));
    const QString fffd(QChar::ReplacementCharacter);
    ASSERT_EQ(log.entries().size(), 1);
    EXPECT_EQ(log.entries()[0].message, QStringLiteral("[MAM") + fffd + QStringLiteral("] Label: LINE1") + fffd
                                            + QStringLiteral("Value (string): \"FAKE\"") + fffd + fffd
                                            + QStringLiteral("[2J\tend"));
    const QStringList lines = readText(log.logFilePath()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[lines.size() - 2], QStringLiteral("[09:05:07] [INFO] ") + log.entries()[0].message);
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("] [SCSI] READ ATTRIBUTE") + fffd
                                      + QStringLiteral("[09:05:07] [ERROR] forged") + fffd + QStringLiteral("2J")))
        << lines.last().toStdString();
}

// A tool's output keeps its lines in the trace: one line per output line,
// each with its control characters replaced.
TEST(SessionLog, ToolOutputKeepsItsLines)
{
    SessionFixture f;
    LogManager log(f.environment());
    log.scsiOutput(QStringLiteral("mkltfs stderr (full):"),
                   QStringLiteral("LTFS15000I Starting mkltfs\r\nLTFS15024I \x1b[31mdone\x07\n\n[09:05:07] [ERROR] forged\n"));
    const QString fffd(QChar::ReplacementCharacter);
    QStringList trace;
    for (const QString &line : readText(log.logFilePath()).split(u'\n'))
        if (line.contains(QLatin1String("] [SCSI] ")))
            trace << line.section(QStringLiteral("] [SCSI] "), 1);
    EXPECT_EQ(trace, (QStringList{QStringLiteral("mkltfs stderr (full):"), QStringLiteral("LTFS15000I Starting mkltfs"),
                                  QStringLiteral("LTFS15024I ") + fffd + QStringLiteral("[31mdone") + fffd, QString(),
                                  QStringLiteral("[09:05:07] [ERROR] forged")}));
    EXPECT_TRUE(log.entries().isEmpty());
}

// What the platform layer notes below the commands (an errno, a transport
// result, a refused open) reaches the session file from any thread, never as
// a visible entry, and stops going there when the session ends.
TEST(SessionLog, PlatformDiagnosticsReachTheSessionFile)
{
    SessionFixture f;
    QString path;
    {
        LogManager log(f.environment());
        path = log.logFilePath();
        std::thread([] { platform::diagnostic("/dev/sg3: command 12h: transport result DID_SOFT_ERROR"); }).join();
        QCoreApplication::processEvents();
        EXPECT_TRUE(readText(path).contains(
            QStringLiteral("] [SCSI] /dev/sg3: command 12h: transport result DID_SOFT_ERROR")));
        EXPECT_TRUE(log.entries().isEmpty());
    }
    platform::diagnostic("after the session");
    QCoreApplication::processEvents();
    EXPECT_FALSE(readText(path).contains(QStringLiteral("after the session")));
}

TEST(SessionLog, TwoStartsInOneSecondKeepBothFiles)
{
    SessionFixture f;
    const QString first = f.root + QStringLiteral("/KorvaneZentrel2_2026-03-14_09-05-07.log");
    QString firstContent;
    {
        LogManager log(f.environment());
        log.log(QStringLiteral("first launch"));
        ASSERT_EQ(log.logFilePath(), first);
        firstContent = readText(first);
    }
    LogManager second(f.environment());
    LogManager third(f.environment());
    EXPECT_EQ(second.logFilePath(), f.root + QStringLiteral("/KorvaneZentrel2_2026-03-14_09-05-07_2.log"));
    EXPECT_EQ(third.logFilePath(), f.root + QStringLiteral("/KorvaneZentrel2_2026-03-14_09-05-07_3.log"));
    EXPECT_EQ(readText(first), firstContent);
    EXPECT_TRUE(firstContent.endsWith(QLatin1String("] [INFO] first launch\n")));
}

TEST(SessionLog, WithoutLogsRootEntriesStillWork)
{
    SessionFixture f;
    writeText(f.root, "a file where the folder belongs");
    test::SystemLogCapture systemLog;
    LogManager log(f.environment());
    EXPECT_TRUE(log.logFilePath().isEmpty());
    log.log(QStringLiteral("still visible"));
    ASSERT_EQ(log.entries().size(), 1);
    EXPECT_TRUE(systemLog.lines().filter(QStringLiteral("|critical|Failed to create log directory: ")).size() == 1)
        << systemLog.text();
}

TEST(SessionLog, OperatingSystemLine)
{
    test::TestEnvironment env;
    struct utsname u {};
    ::uname(&u);
    const QString kernel = QString::fromUtf8(u.sysname);
    const std::pair<const char *, QString> cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", kernel + QStringLiteral(": Debian GNU/Linux 12 (bookworm)")},
        {"PRETTY_NAME='Alpine Linux v3.19'\n", kernel + QStringLiteral(": Alpine Linux v3.19")},
        {"NAME=Fedora\nVERSION=40\n", kernel + QStringLiteral(": Fedora")},
        {"PRETTY_NAME=\"Say \\\"hi\\\"\"\n", kernel + QStringLiteral(": Say \"hi\"")},
        {"ID=unknown\n", kernel + QStringLiteral(": ") + QString::fromUtf8(u.release)},
    };
    const QString path = QString::fromStdString(env.root()) + QStringLiteral("/os-release");
    for (const auto &[content, expected] : cases) {
        writeText(path, content);
        EXPECT_EQ(operatingSystemLine(path), expected) << content;
    }
    EXPECT_EQ(operatingSystemLine(path + QStringLiteral(".missing")),
              kernel + QStringLiteral(": ") + QString::fromUtf8(u.release));
}

TEST(SessionLog, TraceTimeFollowsTheLocale)
{
    const QTime time(7, 14, 41);
    EXPECT_EQ(mediumTimeText(time, QLocale(QLocale::English, QLocale::UnitedStates)), QStringLiteral("7:14:41 AM"));
    EXPECT_EQ(mediumTimeText(time, QLocale(QLocale::German)), QStringLiteral("07:14:41"));
    EXPECT_EQ(mediumTimeText(time, QLocale(QLocale::Finnish)), QStringLiteral("7.14.41"));
}

// Every kind of entry the logs root holds, old and young, with links to a
// folder outside that must survive.
TEST(SessionLog, PruningRemovesOnlyOldEntriesAndNeverFollowsLinks)
{
    test::TestEnvironment env;
    const QString root = QString::fromStdString(env.root()) + QStringLiteral("/logs");
    const QString outside = QString::fromStdString(env.root()) + QStringLiteral("/outside");
    const QDateTime now(QDate(2026, 3, 14), QTime(12, 0, 0));
    const QDateTime old = now.addDays(-31);
    const QDateTime young = now.addDays(-29);
    const QDateTime cutoff = now.addSecs(-2'592'000);

    writeText(outside + QStringLiteral("/keep/data.bin"), "outside data");
    writeText(outside + QStringLiteral("/target.log"), "outside log");
    setModified(outside + QStringLiteral("/keep/data.bin"), old);
    setModified(outside + QStringLiteral("/keep"), old);
    setModified(outside + QStringLiteral("/target.log"), old);

    struct Item {
        QString path;
        enum Kind { file, folder, linkToFolder, linkToFile } kind;
        QDateTime modified;
        bool gone;
    };
    const QList<Item> items = {
        // Result folders: timestamped folders go when old; files and links stay.
        {QStringLiteral("RunTest/young/deep/old.txt"), Item::file, old, false},
        {QStringLiteral("RunTest/young/deep"), Item::folder, old, false},
        {QStringLiteral("RunTest/young"), Item::folder, young, false},
        {QStringLiteral("RunTest/2026-02-01_10-00-00/result.txt"), Item::file, old, true},
        {QStringLiteral("RunTest/2026-02-01_10-00-00"), Item::folder, old, true},
        {QStringLiteral("RunTest/at-cutoff"), Item::folder, cutoff, false},
        {QStringLiteral("RunTest/past-cutoff"), Item::folder, cutoff.addSecs(-1), true},
        {QStringLiteral("RunTest/plain.txt"), Item::file, old.addDays(-100), false},
        {QStringLiteral("RunTest/link"), Item::linkToFolder, old, false},
        {QStringLiteral("RetrieveLog/old"), Item::folder, old, true},
        {QStringLiteral("HeadElementOutputs/archive.zip"), Item::file, old, false},
        {QStringLiteral("HeadElementOutputs/old"), Item::folder, old, true},
        {QStringLiteral("HostValidation/old"), Item::folder, old, true},
        {QStringLiteral("HostValidation/young"), Item::folder, young, false},
        {QStringLiteral("FullWrite/old"), Item::folder, old, true},
        {QStringLiteral("FirmwareUpgrade/old"), Item::folder, old, true},
        {QStringLiteral("DriveReports/old"), Item::folder, old, false},  // not a pruned folder
        // Entry folders: everything old goes, links as links.
        {QStringLiteral("CrashReports/crash_2026-01-01_00-00-00.json"), Item::file, old, true},
        {QStringLiteral("CrashReports/crash_2026-03-01_00-00-00.json"), Item::file, young, false},
        {QStringLiteral("CrashReports/link"), Item::linkToFolder, old, true},
        {QStringLiteral("CheckRepair/old"), Item::folder, old, true},
        {QStringLiteral("CheckRepair/young"), Item::folder, young, false},
        {QStringLiteral("CheckRepair/.hidden"), Item::file, old, false},
        // Session files of the root.
        {QStringLiteral("KorvaneZentrel2_2026-01-01_00-00-00.log"), Item::file, old, true},
        {QStringLiteral("KorvaneZentrel2_2026-03-01_00-00-00.log"), Item::file, young, false},
        {QStringLiteral("KorvaneZentrel2_current.log"), Item::file, old, false},
        {QStringLiteral("UPPER.LOG"), Item::file, old, false},
        {QStringLiteral("notes.txt"), Item::file, old, false},
        {QStringLiteral(".hidden.log"), Item::file, old, false},
        {QStringLiteral("linked.log"), Item::linkToFile, old, true},
    };
    for (const Item &item : items) {
        const QString path = root + u'/' + item.path;
        QDir().mkpath(QFileInfo(path).path());
        switch (item.kind) {
        case Item::file: writeText(path, "x"); break;
        case Item::folder: QDir().mkpath(path); break;
        case Item::linkToFolder: QFile::link(outside + QStringLiteral("/keep"), path); break;
        case Item::linkToFile: QFile::link(outside + QStringLiteral("/target.log"), path); break;
        }
    }
    // A result folder that is itself a link to a folder with old contents.
    QFile::link(outside, root + QStringLiteral("/ResetTDS"));
    // Times last: creating entries changes their folders' times.
    for (const Item &item : items)
        setModified(root + u'/' + item.path, item.modified);

    test::SystemLogCapture systemLog;
    pruneOldLogs(root, root + QStringLiteral("/./KorvaneZentrel2_current.log"), now);

    for (const Item &item : items) {
        const QFileInfo info(root + u'/' + item.path);
        EXPECT_EQ(!info.exists() && !info.isSymLink(), item.gone) << item.path.toStdString();
    }
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/ResetTDS")).isSymLink());
    EXPECT_EQ(readText(outside + QStringLiteral("/keep/data.bin")), QStringLiteral("outside data"));
    EXPECT_EQ(readText(outside + QStringLiteral("/target.log")), QStringLiteral("outside log"));

    // Messages go to the system log only.
    EXPECT_TRUE(systemLog.contains(QStringLiteral(
        "com.korvane.zentrel2.general|info|Log pruning: deleted KorvaneZentrel2_2026-01-01_00-00-00.log "
        "(last modified 2026-02-11 12:00:00 +0000)")))
        << systemLog.text();
    EXPECT_TRUE(systemLog.lines().filter(QStringLiteral("|critical|")).isEmpty())
        << systemLog.text();

    // Another root without any result folder says nothing of them; a file
    // where a result folder belongs cannot be listed and says so.
    const QString bare = QString::fromStdString(env.root()) + QStringLiteral("/bare");
    writeText(bare + QStringLiteral("/RetrieveLog"), "a file");
    test::SystemLogCapture bareLog;
    pruneOldLogs(bare, {}, now);
    EXPECT_EQ(bareLog.lines().filter(QStringLiteral("Log pruning")),
              QStringList({QStringLiteral("com.korvane.zentrel2.general|critical|Log pruning: failed to enumerate "
                                          "RetrieveLog: Not a directory")}));
    EXPECT_TRUE(QFileInfo(bare + QStringLiteral("/RetrieveLog")).isFile());
}

TEST(SessionLog, StartPrunesButKeepsItsOwnFile)
{
    SessionFixture f;
    const QString oldLog = f.root + QStringLiteral("/KorvaneZentrel2_2026-01-01_00-00-00.log");
    writeText(oldLog, "old session");
    setModified(oldLog, kStart.addDays(-40));
    LogManager log(f.environment());
    EXPECT_FALSE(QFileInfo::exists(oldLog));
    EXPECT_TRUE(QFileInfo::exists(log.logFilePath()));
}

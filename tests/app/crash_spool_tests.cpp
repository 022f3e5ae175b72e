#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/crash_spool.h"
#include "app_test_support.h"
#include "platform/paths.h"
#include "support/test_env.h"

using namespace korvane;

namespace {

QStringList spoolRecords()
{
    return QDir(CrashSpool::defaultFolder()).entryList({QStringLiteral("*.rec")}, QDir::Files);
}

}  // namespace

TEST(CrashSpool, ChildKilledBySignalLeavesARecordThatBecomesAReport)
{
    test::TestEnvironment env;
    const QString reports = QString::fromStdString(platform::logsRoot()) + QStringLiteral("/CrashReports");

    const auto segv = test::runProcess({test::builtProgram("korvane-crash-child"), "segv"});
    EXPECT_EQ(segv.exitCode, 128 + SIGSEGV) << segv.err;
    const QStringList records = spoolRecords();
    ASSERT_EQ(records.size(), 1);
    const QString record = test::readText(CrashSpool::defaultFolder() + u'/' + records[0]);
    EXPECT_TRUE(record.startsWith(QStringLiteral("signal=11\ncode=1\naddress=0x0\npid="))) << record.toStdString();
    EXPECT_TRUE(record.contains(QStringLiteral("\nversion=9.9.9-test\nframe=0x")));

    // Keep a copy of the record: delivered again, it must not overwrite.
    const QString copy = CrashSpool::defaultFolder() + QStringLiteral("/again.rec");
    const QByteArray recordBytes = record.toUtf8();

    const QStringList written = CrashSpool::deliver(CrashSpool::defaultFolder(), reports);
    ASSERT_EQ(written.size(), 1);
    EXPECT_TRUE(spoolRecords().isEmpty());
    const qint64 time = record.section(QStringLiteral("time="), 1).section(u'\n', 0, 0).toLongLong();
    EXPECT_EQ(written[0], reports + QStringLiteral("/crash_")
                              + QDateTime::fromSecsSinceEpoch(time).toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"))
                              + QStringLiteral(".json"));
    const QByteArray json = test::readText(written[0]).toUtf8();
    const QJsonObject payload = QJsonDocument::fromJson(json).object();
    const QJsonObject diagnostic = payload[QStringLiteral("crashDiagnostics")].toArray().at(0).toObject();
    const QJsonObject meta = diagnostic[QStringLiteral("diagnosticMetaData")].toObject();
    EXPECT_EQ(meta[QStringLiteral("signal")].toInt(), SIGSEGV);
    EXPECT_EQ(meta[QStringLiteral("signalName")].toString(), QStringLiteral("SIGSEGV"));
    EXPECT_EQ(meta[QStringLiteral("appVersion")].toString(), QStringLiteral("9.9.9-test"));
    EXPECT_EQ(meta[QStringLiteral("faultAddress")].toString(), QStringLiteral("0x0"));
    EXPECT_FALSE(diagnostic[QStringLiteral("callStackTree")][QStringLiteral("callStacks")][0][QStringLiteral("frames")]
                     .toArray()
                     .isEmpty());
    EXPECT_EQ(payload[QStringLiteral("timeStampBegin")].toString(),
              QDateTime::fromSecsSinceEpoch(time, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000")));

    // The same begin second again: the existing report stays as it is and the
    // record is dropped.
    test::writeText(copy, recordBytes);
    EXPECT_TRUE(CrashSpool::deliver(CrashSpool::defaultFolder(), reports).isEmpty());
    EXPECT_EQ(test::readText(written[0]).toUtf8(), json);
    EXPECT_TRUE(spoolRecords().isEmpty());

    // abort() is caught as well.
    const auto abortRun = test::runProcess({test::builtProgram("korvane-crash-child"), "abort"});
    EXPECT_EQ(abortRun.exitCode, 128 + SIGABRT);
    ASSERT_EQ(spoolRecords().size(), 1);
    EXPECT_TRUE(test::readText(CrashSpool::defaultFolder() + u'/' + spoolRecords()[0])
                    .startsWith(QStringLiteral("signal=6\n")));
}

TEST(CrashSpool, RecordsAreDroppedWhenTheReportFolderCannotBeMade)
{
    test::TestEnvironment env;
    const QString reports = QString::fromStdString(env.root()) + QStringLiteral("/not-a-folder");
    test::writeText(reports, "a file");
    test::writeText(CrashSpool::defaultFolder() + QStringLiteral("/one.rec"), "signal=11\ntime=1773478800\n");
    EXPECT_TRUE(CrashSpool::deliver(CrashSpool::defaultFolder(), reports).isEmpty());
    EXPECT_TRUE(spoolRecords().isEmpty());
}

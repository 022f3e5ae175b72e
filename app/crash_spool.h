// Crash reports. A fatal-signal handler writes one small record per crash into
// a spool folder, using async-signal-safe calls only; the next start turns
// each record into a crash report file "crash_yyyy-MM-dd_HH-mm-ss.json" in the
// "CrashReports" folder of the logs root.
#pragma once

#include <QString>
#include <QStringList>

namespace CrashSpool {

// The spool: a hidden folder of the logs root (the log pruning skips it).
QString defaultFolder();

// Installs the handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP and
// SIGSYS. `appVersion` goes into every record. After writing its record the
// handler lets the signal take its default course (the process still dies
// by it). False when the folder cannot be made or a path is too long.
bool install(const QString &spoolFolder, const QString &appVersion);

// Turns every record of the spool into a crash report in `reportsFolder`
// (created when missing) and removes the record. A report whose file exists
// already is not written again; a record that cannot be written is dropped.
// Returns the paths of the reports written.
QStringList deliver(const QString &spoolFolder, const QString &reportsFolder);

}  // namespace CrashSpool

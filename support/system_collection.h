// The System folder of a support bundle: the full system report, streamed
// into an .spx file under a watchdog, and the network state snapshots. Both
// are best effort: a failure leaves a file out (system report) or becomes a
// warning text (network state); neither throws nor logs. Blocking: run them
// off the main thread.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>

#include "support/support_request.h"

// One row of the network state table: the file it fills, the command as the
// system names it, and the Linux commands that stand in when that executable
// does not exist (tried in order; the first that exists runs).
struct NetworkStateCommand {
    QString fileName;
    QString program;
    QStringList arguments;
    QList<std::pair<QString, QStringList>> linuxCommands;
    // The program of that path on Linux does not take these arguments (net-tools'
    // route has no "get"): only the Linux commands run.
    bool linuxOnly = false;
};
const QList<NetworkStateCommand> &networkStateCommands();
// The keys of sysctl_focus.txt, each read with `sysctl KEY`.
const QStringList &networkFocusKeys();
// The executable a row runs and its arguments, looked up below the tool root.
std::pair<QString, QStringList> resolveNetworkCommand(const NetworkStateCommand &command);

// The program of the full system report: the tool root's system_profiler when
// present, else korvane-system-profiler beside the application.
QString systemReportProgram();

// Writes the system report to folder/fileName; removes the file again when
// the program cannot run, fails, is stopped at its limit (the whole run, not
// a pause in its output) or when `stopRequested` says so (asked about every
// 200 ms). True when the report is there.
bool collectSystemReport(const QString &folder, const QString &fileName,
                         const std::function<bool()> &stopRequested = {});

// Runs a command with an argument list and the application's environment,
// bounded by the network command limit; both outputs, or `commandFailed`
// (exit status other than 0, or stopped at the limit) or the launch error.
using DiagnosticOutput = std::pair<QByteArray, QByteArray>;
SupportOutcome<DiagnosticOutput> runDiagnosticCommand(const QString &program, const QStringList &arguments);

// Fills the NetworkState folder; the warnings, in the order they arose.
QStringList collectNetworkState(const QString &folder);

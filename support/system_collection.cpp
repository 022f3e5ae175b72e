#include "support/system_collection.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <chrono>

#include "app/report_text.h"
#include "app/timing.h"
#include "platform/paths.h"
#include "tools/child_process.h"

namespace {

using namespace std::chrono_literals;

// Between the terminate request at a limit and SIGKILL.
constexpr auto kStopGrace = 2000ms;
// The system report's output is looked at this often; after the program has
// ended (or was stopped) what is still in the pipe is read for this long.
constexpr auto kReadPoll = 200ms;
constexpr auto kDrainTime = 1000ms;

QString tool(const QString &fixedPath)
{
    return QString::fromStdString(korvane::platform::toolPath(fixedPath.toStdString()));
}

bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

const QString kIp = QStringLiteral("/usr/bin/ip");

}  // namespace

const QList<NetworkStateCommand> &networkStateCommands()
{
    static const QList<NetworkStateCommand> table = {
        {QStringLiteral("sysctl_all.txt"), QStringLiteral("/usr/sbin/sysctl"), {QStringLiteral("-a")},
         {{QStringLiteral("/sbin/sysctl"), {QStringLiteral("-a")}}}},
        {QStringLiteral("ifconfig.txt"), QStringLiteral("/sbin/ifconfig"), {QStringLiteral("-a")},
         {{kIp, {QStringLiteral("-s"), QStringLiteral("addr")}}}},
        {QStringLiteral("netstat_rn.txt"), QStringLiteral("/usr/sbin/netstat"), {QStringLiteral("-rn")},
         {{kIp, {QStringLiteral("route"), QStringLiteral("show"), QStringLiteral("table"), QStringLiteral("all")}}}},
        {QStringLiteral("route_default.txt"), QStringLiteral("/sbin/route"),
         {QStringLiteral("-n"), QStringLiteral("get"), QStringLiteral("default")},
         {{kIp, {QStringLiteral("route"), QStringLiteral("show"), QStringLiteral("default")}}},
         true},
        {QStringLiteral("networksetup_hardwareports.txt"), QStringLiteral("/usr/sbin/networksetup"),
         {QStringLiteral("-listallhardwareports")},
         {{kIp, {QStringLiteral("-br"), QStringLiteral("link")}}}},
        {QStringLiteral("networksetup_services.txt"), QStringLiteral("/usr/sbin/networksetup"),
         {QStringLiteral("-listallnetworkservices")},
         {{QStringLiteral("/usr/bin/networkctl"), {QStringLiteral("list")}},
          {QStringLiteral("/usr/bin/nmcli"), {QStringLiteral("device")}}}},
        {QStringLiteral("scutil_nwi.txt"), QStringLiteral("/usr/sbin/scutil"), {QStringLiteral("--nwi")},
         {{kIp, {QStringLiteral("-j"), QStringLiteral("addr")}}}},
        {QStringLiteral("mount.txt"), QStringLiteral("/sbin/mount"), {}, {{QStringLiteral("/usr/bin/mount"), {}}}},
    };
    return table;
}

const QStringList &networkFocusKeys()
{
    static const QStringList keys = {
        QStringLiteral("net.core.rmem_max"),        QStringLiteral("net.core.wmem_max"),
        QStringLiteral("net.ipv4.tcp_rmem"),        QStringLiteral("net.ipv4.tcp_wmem"),
        QStringLiteral("net.ipv4.tcp_sack"),        QStringLiteral("net.ipv4.tcp_timestamps"),
        QStringLiteral("net.ipv4.tcp_window_scaling"),
    };
    return keys;
}

std::pair<QString, QStringList> resolveNetworkCommand(const NetworkStateCommand &command)
{
    if (!command.linuxOnly && isExecutableFile(tool(command.program)))
        return {tool(command.program), command.arguments};
    for (const auto &[program, arguments] : command.linuxCommands)
        if (isExecutableFile(tool(program)))
            return {tool(program), arguments};
    // Nothing to run: the launch of the first stand-in gives the warning.
    const auto &first = command.linuxCommands.isEmpty() ? std::pair{command.program, command.arguments}
                                                        : command.linuxCommands.first();
    return {tool(first.first), first.second};
}

QString systemReportProgram()
{
    const QString standIn = tool(QStringLiteral("/usr/sbin/system_profiler"));
    if (isExecutableFile(standIn))
        return standIn;
    return QString::fromStdString(korvane::platform::executableDir()) + QStringLiteral("/korvane-system-profiler");
}

bool collectSystemReport(const QString &folder, const QString &fileName, const std::function<bool()> &stopRequested)
{
    const QString path = folder + u'/' + fileName;
    const int out = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        return false;
    const auto discard = [&] {
        ::close(out);
        QFile::remove(path);
    };

    ChildProcess::Spec spec(systemReportProgram(),
                            {QStringLiteral("-detailLevel"), QStringLiteral("full"), QStringLiteral("-xml")});
    spec.inheritEnvironment = true;
    spec.standardError = ChildProcess::Output::Null;
    ChildProcess child;
    QString launchError;
    if (!child.start(spec, &launchError)) {
        discard();
        return false;
    }
    // Stream the output into the file as it arrives. The limit holds for the
    // whole run, whether or not the program prints: at the limit, or when the
    // bundle is cancelled, ask the program to stop (then kill its group) and
    // keep reading only for a short drain.
    const int pipe = child.takeStandardOutput();
    const auto deadline = std::chrono::steady_clock::now() + timing().systemReportLimit;
    bool stopped = false;
    std::optional<std::chrono::steady_clock::time_point> drainUntil;
    char buf[64 * 1024];
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (!stopped && (now >= deadline || (stopRequested && stopRequested()))) {
            stopped = true;
            child.stop(kStopGrace);
        }
        // A grandchild may keep the pipe open after the program has ended.
        if (!drainUntil && (stopped || !child.running()))
            drainUntil = std::chrono::steady_clock::now() + kDrainTime;
        if (drainUntil && std::chrono::steady_clock::now() > *drainUntil)
            break;
        pollfd p{pipe, POLLIN, 0};
        if (::poll(&p, 1, int(kReadPoll.count())) <= 0)
            continue;
        const ssize_t n = ::read(pipe, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            break;
        if (n > 0 && ::write(out, buf, std::size_t(n)) < 0) {
            // A failed write is ignored; the exit status decides.
        }
    }
    ::close(pipe);
    if (!stopped) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!child.waitFor(std::max(left, std::chrono::milliseconds(0)))) {
            stopped = true;
            child.stop(kStopGrace);
        }
    }
    const bool success = !stopped && !child.running() && child.exitCode(true) == 0;
    if (!success) {
        if (child.running())
            child.stop(kStopGrace);
        discard();
        return false;
    }
    return ::close(out) == 0;
}

SupportOutcome<DiagnosticOutput> runDiagnosticCommand(const QString &program, const QStringList &arguments)
{
    ChildProcess::Spec spec(program, arguments);
    spec.inheritEnvironment = true;
    const RunBounds bounds{timing().networkCommandLimit, std::chrono::milliseconds(100), kStopGrace};
    const SupervisedOutcome o = superviseRun(spec, bounds, true);
    if (!o.launched)
        return SupportSubmissionError::platformError(program + QStringLiteral(": ") + o.launchError);
    if (o.timedOut)
        return SupportSubmissionError::make(
            SupportSubmissionError::Kind::commandFailed,
            QStringLiteral("%1 did not finish within %2 s and was stopped")
                .arg(QFileInfo(program).fileName())
                .arg(timing().networkCommandLimit.count() / 1000.0));
    if (o.exitCode != 0) {
        const auto text = strictUtf8(o.errorOutput);
        return SupportSubmissionError::make(SupportSubmissionError::Kind::commandFailed,
                                            text ? *text : QStringLiteral("exit ") + QString::number(o.exitCode));
    }
    return DiagnosticOutput{o.standardOutput, o.errorOutput};
}

QStringList collectNetworkState(const QString &folder)
{
    QStringList warnings;
    const auto warn = [&](const QString &fileName, const QString &description) {
        warnings << fileName + QStringLiteral(": ") + description;
    };
    for (const NetworkStateCommand &command : networkStateCommands()) {
        const auto [program, arguments] = resolveNetworkCommand(command);
        const auto result = runDiagnosticCommand(program, arguments);
        if (!result) {
            warn(command.fileName, result.error().errorDescription());
            continue;
        }
        QByteArray content = result->first;
        if (!result->second.isEmpty())
            content += QByteArrayLiteral("\n\n[stderr]\n") + result->second;
        if (const auto error = writeFileReplacing(folder + u'/' + command.fileName, content))
            warn(command.fileName, *error);
    }

    QStringList elements;
    const QString sysctl = resolveNetworkCommand(networkStateCommands().first()).first;
    for (const QString &key : networkFocusKeys()) {
        const auto result = runDiagnosticCommand(sysctl, {key});
        const auto text = result ? strictUtf8(result->first) : std::nullopt;
        const QString value = text ? text->trimmed() : QString();
        elements << (value.isEmpty() ? key + QStringLiteral(": <unavailable>") : value);
    }
    elements << QString();
    // The SMB client settings of the running system; read as the system names them.
    const QString nsmb = tool(QStringLiteral("/etc/nsmb.conf"));
    QFile conf(nsmb);
    std::optional<QString> confText;
    if (conf.open(QIODevice::ReadOnly))
        confText = strictUtf8(conf.readAll());
    if (confText)
        elements << QStringLiteral("/etc/nsmb.conf") << QStringLiteral("----------------") << *confText;
    else
        elements << QStringLiteral("/etc/nsmb.conf not present");
    if (const auto error = writeFileReplacing(folder + QStringLiteral("/sysctl_focus.txt"), elements.join(u'\n').toUtf8()))
        warn(QStringLiteral("sysctl_focus.txt"), *error);
    return warnings;
}

// SHIM until issue 9 lands
#include "app/drive_manager.h"
#include "tools/child_process.h"
bool DriveManager::iscsiLoginTargets(const QString &toolPath, const QString &address)
{
    ChildProcess::Spec spec{toolPath, {QStringLiteral("loginTargets"), QStringLiteral("-address"), address, QStringLiteral("All")}};
    spec.inheritEnvironment = true;
    const auto o = superviseRun(spec, {std::chrono::milliseconds(30000), std::chrono::milliseconds(100), std::chrono::milliseconds(2000)}, false);
    return o.launched && o.exitCode == 0;
}

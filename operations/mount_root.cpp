#include "mount_root.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include "app/drive_manager.h"
#include "platform/paths.h"
#include "tools/ltfs_command_runner.h"

namespace {

// The folder of this application below /tmp; the mount root lies in it.
constexpr const char *kPrivateRoot = "/tmp/KorvaneZentrel2";

QString safeComponent(const QString &text)
{
    return QString::fromStdString(korvane::platform::sanitizeFileComponent(text.toStdString()));
}

bool usable(const std::optional<QString> &name)
{
    return name && !name->isEmpty() && !name->contains(u'/') && !name->contains(u',')
           && !name->endsWith(u'\\');
}

// The private root: made with mode 0700, else it must be this user's folder
// (not a link); a looser mode is tightened.
QString securePrivateRoot()
{
    const QByteArray root(kPrivateRoot);
    if (::mkdir(root.constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("cannot create ") + QLatin1String(kPrivateRoot) + QStringLiteral(": ")
               + QString::fromLocal8Bit(std::strerror(errno));
    struct stat st {};
    if (::lstat(root.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return QLatin1String(kPrivateRoot) + QStringLiteral(" is not a folder of this user");
    if ((st.st_mode & 077) != 0 && ::chmod(root.constData(), 0700) != 0)
        return QStringLiteral("cannot restrict ") + QLatin1String(kPrivateRoot) + QStringLiteral(": ")
               + QString::fromLocal8Bit(std::strerror(errno));
    return {};
}

}  // namespace

MountVolumeName chooseMountVolumeName(const std::optional<QString> &ltfsVolumeName,
                                      const std::optional<QString> &volumeLabel, int deviceIndex)
{
    const QString fallback = QStringLiteral("TAPE") + QString::number(deviceIndex);
    if (ltfsVolumeName && !ltfsVolumeName->isEmpty())
        return usable(ltfsVolumeName) ? MountVolumeName{*ltfsVolumeName, MountVolumeName::Source::volumeName}
                                      : MountVolumeName{fallback, MountVolumeName::Source::fallback};
    if (volumeLabel && !volumeLabel->isEmpty())
        return usable(volumeLabel) ? MountVolumeName{*volumeLabel, MountVolumeName::Source::barcode}
                                   : MountVolumeName{fallback, MountVolumeName::Source::fallback};
    return {fallback, MountVolumeName::Source::fallback};
}

QString mountPointPath(int deviceIndex, const QString &serialNumber, const QString &volumeName)
{
    return QLatin1String(LTFSCommandRunner::kMountRoot) + QString::number(deviceIndex) + u'/'
           + safeComponent(QStringLiteral("LTFS_") + serialNumber + u'_' + volumeName);
}

PreparedMountPoint prepareMountPoint(const QString &path)
{
    if (const QString problem = securePrivateRoot(); !problem.isEmpty())
        return {std::nullopt, problem};
    const CommandResult made = LTFSCommandRunner::createMountPoint(path);
    if (made.exitCode != 0 || made.timedOut)
        return {std::nullopt, made.errorOutput};
    const QString resolved = QFileInfo(path).canonicalFilePath();
    const QString root = QFileInfo(QLatin1String(kPrivateRoot)).canonicalFilePath();
    if (resolved.isEmpty() || root.isEmpty() || !resolved.startsWith(root + u'/'))
        return {std::nullopt, path + QStringLiteral(" resolves outside ") + QLatin1String(kPrivateRoot)};
    struct stat st {};
    if (::stat(QFile::encodeName(resolved).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return {std::nullopt, resolved + QStringLiteral(" is not a folder of this user")};
    return {resolved, {}};
}

std::optional<QString> ltfsTapeAttribute(const QString &name, const QString &text)
{
    return DriveManager::ltfsTapeAttribute(name, text);
}

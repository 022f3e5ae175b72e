#include "app/folders.h"

#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

QString createFolder(const QString &path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path folder(QFile::encodeName(path).toStdString());
    fs::create_directories(folder, ec);
    if (!ec && !fs::is_directory(folder, ec) && !ec)
        ec = std::make_error_code(std::errc::not_a_directory);
    return ec ? QString::fromStdString(ec.message()) : QString();
}

std::optional<QString> makeNewFolder(const QString &base, QString *error)
{
    namespace fs = std::filesystem;
    const QString parentError = createFolder(QFileInfo(base).path());
    if (!parentError.isEmpty()) {
        if (error)
            *error = parentError;
        return std::nullopt;
    }
    std::error_code ec;
    for (int n = 1;; ++n) {
        const QString folder = n == 1 ? base : base + u'_' + QString::number(n);
        // create_directory reports whether it made the folder: an existing
        // one belongs to another run.
        const bool made = fs::create_directory(fs::path(QFile::encodeName(folder).toStdString()), ec);
        if (ec) {
            if (error)
                *error = QString::fromStdString(ec.message());
            return std::nullopt;
        }
        if (made)
            return folder;
    }
}

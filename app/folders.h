// Making folders with the platform's reason when that fails: the result
// folders of the drive tests and the logs, the support bundle's staging folder.
#pragma once

#include <QString>
#include <optional>

// Makes the folder `base` with its missing parents, or, when a folder of
// that name exists already, the first free one of base "_2", "_3", ...; the
// path made, or none with the platform's reason in `error`.
std::optional<QString> makeNewFolder(const QString &base, QString *error);

// Makes a folder with its missing parents: "" when it is there, else the
// system's description of why not ("Not a directory", "Permission denied").
QString createFolder(const QString &path);

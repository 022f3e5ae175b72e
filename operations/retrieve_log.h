// Where Retrieve Log puts a drive's dump.
#pragma once

#include <QDateTime>
#include <QString>

// <logs root>/RetrieveLog/<serial>_<yyyy-MM-dd_HH-mm-ss>, made safe as a file
// name; a folder that exists already (a second retrieval within the same
// second) gets "_2", "_3", … so that a run never reports another's files.
QString retrieveLogFolder(const QString &serialNumber, const QDateTime &now);

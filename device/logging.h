// The system log channels: bundle identifier "com.korvane.zentrel2" plus the
// area's category.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcGeneral)
Q_DECLARE_LOGGING_CATEGORY(lcDriveManager)
Q_DECLARE_LOGGING_CATEGORY(lcScsi)
Q_DECLARE_LOGGING_CATEGORY(lcLogSense)
Q_DECLARE_LOGGING_CATEGORY(lcDiscovery)
Q_DECLARE_LOGGING_CATEGORY(lcLtfs)
Q_DECLARE_LOGGING_CATEGORY(lcItdt)

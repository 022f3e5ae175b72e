/*
 * Defines the categories declared in logging.h. Each category name is the bundle identifier
 * followed by a dot and the area name.
 */
#include "logging.h"

Q_LOGGING_CATEGORY(lcGeneral, "com.korvane.zentrel2.general")
Q_LOGGING_CATEGORY(lcDriveManager, "com.korvane.zentrel2.driveManager")
Q_LOGGING_CATEGORY(lcScsi, "com.korvane.zentrel2.scsi")
Q_LOGGING_CATEGORY(lcLogSense, "com.korvane.zentrel2.logsense")
Q_LOGGING_CATEGORY(lcDiscovery, "com.korvane.zentrel2.discovery")
Q_LOGGING_CATEGORY(lcLtfs, "com.korvane.zentrel2.ltfs")
Q_LOGGING_CATEGORY(lcItdt, "com.korvane.zentrel2.itdt")

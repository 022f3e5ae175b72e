// The user's settings: organisation "Korvane", application "KorvaneZentrel2".
#pragma once

#include <QSettings>

QSettings userSettings();

// The user's settings: organisation "Korvane", application "KorvaneZentrel2".
#pragma once

#include <QSettings>

QSettings userSettings();

// The maker's support e-mail address: the setting "supportEmailAddress". A
// value stored under "SupportEmailAddress" (the key earlier versions of the
// window read) is still taken when the first is absent or empty.
QString supportEmailAddress();

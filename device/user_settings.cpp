#include "user_settings.h"

QSettings userSettings()
{
    return QSettings(QStringLiteral("Korvane"), QStringLiteral("KorvaneZentrel2"));
}

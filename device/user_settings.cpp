/*
 * Opens the application's settings store and reads the support address from it.
 */
#include "user_settings.h"

QSettings userSettings()
{
    return QSettings(QStringLiteral("Korvane"), QStringLiteral("KorvaneZentrel2"));
}

QString supportEmailAddress()
{
    const QSettings settings = userSettings();
    // An empty stored value counts as unset, so the built-in address is used only when both keys
    // give nothing.
    for (const char *key : {"supportEmailAddress", "SupportEmailAddress"})
        if (const QString value = settings.value(QLatin1String(key)).toString(); !value.isEmpty())
            return value;
    return QStringLiteral("support@korvane.com");
}

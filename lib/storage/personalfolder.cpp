#include "storage/personalfolder.h"

#include "config/settings.h"

#include <QCoreApplication>
#include <QStandardPaths>

QString PersonalFolder::fromSettings()
{
    const Settings& settings = Settings::instance();
    const QString dynamic = settings.dynamicDbPath();
    if (dynamic != QLatin1String("-1"))
        return dynamic;
    QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString own = QCoreApplication::applicationName();
    // Without an application name of our own there is nothing to cut; keep a separator.
    if (!own.isEmpty() && base.endsWith(own))
        base.chop(own.size());
    else
        base += QLatin1Char('/');
    return base + settings.applicationName();
}

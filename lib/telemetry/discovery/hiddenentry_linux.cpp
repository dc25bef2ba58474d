/*
 * Counts an entry as hidden when its name starts with a dot.
 */
#include "telemetry/discovery/hiddenentry.h"

#include <QFileInfo>

bool HiddenEntry::isHidden(const QFileInfo& entry)
{
    return entry.fileName().startsWith(QLatin1Char('.'));
}

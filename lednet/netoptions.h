#pragma once

#include "lednet/netsettings.h"

#include <QString>
#include <QStringList>

// The options only a network panel takes, as name=value in its --output.
class NetOptions
{
public:
    static const QStringList &names();
    // Sets one option of names(); where names it for a message ("fps in --output '...'"). Why
    // it is refused, in one line, or nothing (also for a name that is not one of these).
    static QString set(
        NetSettings &settings, const QString &name, const QString &value, const QString &where);
};

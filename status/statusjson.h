#pragma once

#include "status/relaysnapshot.h"

#include <QByteArray>

// The snapshot as JSON, the schema the manual page lists: counts and times as numbers, absent
// values as null, one object per output.
namespace StatusJson {

QByteArray render(const RelaySnapshot &snapshot, RelaySnapshot::Clock::time_point now);

} // namespace StatusJson

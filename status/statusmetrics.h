#pragma once

#include "status/relaysnapshot.h"

#include <QByteArray>
#include <QString>

// The snapshot in Prometheus's text exposition format 0.0.4: one HELP and one TYPE line per
// metric, then its samples, label values escaped.
namespace StatusMetrics {

QByteArray render(const RelaySnapshot &snapshot, RelaySnapshot::Clock::time_point now);

// A label value with backslash, double quote and line feed escaped.
QString escapeLabel(const QString &value);

} // namespace StatusMetrics

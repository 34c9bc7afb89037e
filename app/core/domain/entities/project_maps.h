#pragma once

#include <QMap>
#include <QString>

namespace tovrin {

// Per-project values that devices announce and exchange: counts and indices, pins, vector clocks.
using ProjectCounts = QMap<QString, qint64>;
using ProjectPins = QMap<QString, QString>;
using ProjectVectorClocks = QMap<QString, QMap<QString, qint64>>;

} // namespace tovrin

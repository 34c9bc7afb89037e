#pragma once

#include "core/util/json_fwd.h"

#include <QString>

namespace tovrin {

// The plain text form of log data for people: maps as {key: value, key: value}, lists as [a, b], texts
// without quotes, numbers, booleans and null as JSON writes them.
QString logDataText(const Json& value);

} // namespace tovrin

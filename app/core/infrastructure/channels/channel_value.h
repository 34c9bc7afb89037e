#pragma once

#include "core/util/json_fwd.h"

#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace tovrin {

// Reading channel values (null, booleans, numbers, text, lists and maps of them) into our own types.

// The JSON form of a channel value: maps become objects with their keys as text, lists become arrays.
// Values of other types become their text form, or null when they have none. Nesting deeper than a
// sane limit is cut off with null rather than exhausting the stack.
Json channelValueToJson(const QVariant& value);

// A map with text keys, keys of other types turned into their text form; nullopt when value is not a map.
std::optional<QVariantMap> channelValueAsTextKeyedMap(const QVariant& value);

// The text form of a map key.
QString channelKeyToText(const QVariant& key);

} // namespace tovrin

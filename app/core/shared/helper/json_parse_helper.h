#pragma once

#include "core/util/json_fwd.h"

#include <QString>
#include <QtGlobal>

#include <optional>

namespace tovrin {

// Readers of one field of a JSON object that arrived from another device (QR offers, sync batches).
// A missing key and a JSON null both mean "no value". Every rejection throws FormatException with a
// message naming the key, which the callers log before dropping the input; so does an `object`
// that is not a JSON object at all.

// The <type> of the messages below: "String", "int", "double", "bool", "List<dynamic>",
// "Map<String, dynamic>", "Null".
QString jsonKindName(const Json& value);

// Throws "Missing required field '<key>'" or "Field '<key>' must be String, got <type>".
QString requireString(const Json& object, const QString& key);

// Whole numbers only: 3.0 is a real and is refused. Throws "Missing required field '<key>'",
// "Field '<key>' must be int, got <type>", or an out-of-range error for integers beyond qint64.
qint64 requireInt(const Json& object, const QString& key);

// No value gives nothing; a real (3.0) is not an int.
std::optional<qint64> optionalInt(const Json& object, const QString& key);
// No value gives nothing; only numbers written with a fraction or exponent are doubles (0.0, not 0).
std::optional<double> optionalDouble(const Json& object, const QString& key);
std::optional<bool> optionalBool(const Json& object, const QString& key);
// No value gives nothing. Throws "Field '<key>' must be List<dynamic>, got <type>".
std::optional<Json> optionalList(const Json& object, const QString& key);

// No value gives `defaultValue`. Throws "Field '<key>' must be String, got <type>".
std::optional<QString> optionalString(const Json& object, const QString& key,
                                      std::optional<QString> defaultValue = std::nullopt);

// No value gives nothing; an array is not a map. Throws "Field '<key>' must be Map<String, dynamic>,
// got <type>".
std::optional<Json> optionalMap(const Json& object, const QString& key);

} // namespace tovrin

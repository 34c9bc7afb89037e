#pragma once

// The JSON library in full, for code that builds or reads values, and JSON text in and out. The type
// itself is named in json_fwd.h.

#include "core/error/exceptions.h"
#include "core/util/json_fwd.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace tovrin {

// Parses UTF-8 JSON text; bad text raises FormatException with the parser's reason.
Json parseJson(const QByteArray& utf8);
Json parseJson(const QString& text);

// The value, or JSON null when there is none.
template <typename T>
Json jsonOrNull(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// Compact UTF-8 text of a value (no spaces). Invalid code units are replaced, never thrown.
QByteArray toJsonBytes(const Json& value, int indent = -1);
QString toJsonText(const Json& value, int indent = -1);

} // namespace tovrin

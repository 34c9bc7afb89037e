#pragma once

// One JSON type for the whole program: insertion order of keys is kept, and integers and reals stay
// apart, so what we write is byte-for-byte what peers and files expect.

#include "core/error/exceptions.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace tovrin {

using Json = nlohmann::ordered_json;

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

namespace nlohmann {

template <>
struct adl_serializer<QString> {
    template <typename BasicJsonType>
    static void to_json(BasicJsonType& json, const QString& text) {
        json = text.toStdString();
    }

    template <typename BasicJsonType>
    static void from_json(const BasicJsonType& json, QString& text) {
        text = QString::fromStdString(json.template get<std::string>());
    }
};

} // namespace nlohmann

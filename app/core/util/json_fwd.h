#pragma once

// One JSON type for the whole program: insertion order of keys is kept, and integers and reals stay
// apart, so what we write is byte-for-byte what peers and files expect.
//
// Named here without the library, for headers that only pass values along; code that builds or reads
// values includes core/util/json.h.

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace tovrin {

using Json = nlohmann::ordered_json;

} // namespace tovrin

namespace nlohmann {

// Here rather than in json.h: a specialization must be declared before its first use, and every
// header that names Json includes this one.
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

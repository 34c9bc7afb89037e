/*
 * Reads single fields out of a JSON object with strict type checks and no conversion between
 * kinds. The readers go through fieldValue(), which turns both a missing key and a null into
 * nullptr; the require functions answer that with a throw, the optional ones with nullopt or the
 * default. A value that is present but of the wrong kind throws in either case, with typeName()
 * naming the kind found.
 */
#include "core/shared/helper/json_parse_helper.h"

#include "core/error/exceptions.h"
#include "core/util/json.h"

#include <limits>
#include <string>

namespace tovrin {

namespace {

// Names for the <type> part of the messages; callers only log them.
const QString kMapTypeName = QStringLiteral("Map<String, dynamic>");

// Signed and unsigned integers share one name, so 5 and -5 are both reported as "int" although the
// library stores them differently.
QString typeName(const Json& value) {
    switch (value.type()) {
    case Json::value_t::string:
        return QStringLiteral("String");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return QStringLiteral("int");
    case Json::value_t::number_float:
        return QStringLiteral("double");
    case Json::value_t::boolean:
        return QStringLiteral("bool");
    case Json::value_t::array:
        return QStringLiteral("List<dynamic>");
    case Json::value_t::object:
        return kMapTypeName;
    case Json::value_t::null:
    case Json::value_t::discarded:
        return QStringLiteral("Null");
    case Json::value_t::binary:
        return QStringLiteral("List<int>");
    }
    // Reached only by a value outside the enum. The switch has no default label, so a compiler can
    // warn when a kind is not handled.
    return QStringLiteral("Object");
}

// The field's value, or nullptr when the key is missing or holds null.
const Json* fieldValue(const Json& object, const QString& key) {
    // find() on a non-object returns end(), so without this test an array or a number would pass
    // for an object that lacks the key, and the optional readers would quietly return nothing.
    if (!object.is_object()) {
        throw FormatException(
            QStringLiteral("Cannot read field '%1': expected %2, got %3").arg(key, kMapTypeName, typeName(object)));
    }
    const auto it = object.find(key.toStdString());
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    // Points into `object` and is valid only while that lives unchanged; the readers copy the
    // value out before they return.
    return &*it;
}

} // namespace

QString jsonKindName(const Json& value) {
    return typeName(value);
}

namespace {

[[noreturn]] void throwMissing(const QString& key) {
    throw FormatException(QStringLiteral("Missing required field '%1'").arg(key));
}

// intOrThrow() ends in this call with no return after it; [[noreturn]] tells the compiler that the
// path does not fall through.
[[noreturn]] void throwWrongType(const QString& key, const QString& expected, const Json& value) {
    throw FormatException(QStringLiteral("Field '%1' must be %2, got %3").arg(key, expected, typeName(value)));
}

QString stringOrThrow(const Json& value, const QString& key) {
    if (!value.is_string()) {
        throwWrongType(key, QStringLiteral("String"), value);
    }
    // get_ref throws the library's own type error on anything but a string, so the check above has
    // to come first for callers to see a FormatException.
    return QString::fromStdString(value.get_ref<const std::string&>());
}

} // namespace

QString requireString(const Json& object, const QString& key) {
    const Json* value = fieldValue(object, key);
    // Only a missing key or a null counts as missing: an empty string passes and is returned as it
    // is.
    if (value == nullptr) {
        throwMissing(key);
    }
    return stringOrThrow(*value, key);
}

// `value` must not be null; both callers deal with that case first.
static qint64 intOrThrow(const Json* value, const QString& key) {
    // This test must come before is_number_integer(), which is true for unsigned values as well.
    // In the other order 9223372036854775808, one above the largest qint64, would skip the range
    // check and turn into a negative number.
    if (value->is_number_unsigned()) {
        // The parser stores every non-negative integer as unsigned; only those beyond qint64 are refused.
        const auto number = value->get<quint64>();
        if (number > static_cast<quint64>(std::numeric_limits<qint64>::max())) {
            throw FormatException(QStringLiteral("Field '%1' is out of range for int, got %2").arg(key).arg(number));
        }
        return static_cast<qint64>(number);
    }
    // Only signed values get this far, such as -7, and they need no range check.
    if (value->is_number_integer()) {
        return value->get<qint64>();
    }
    throwWrongType(key, QStringLiteral("int"), *value);
}

qint64 requireInt(const Json& object, const QString& key) {
    const Json* value = fieldValue(object, key);
    if (value == nullptr) {
        throwMissing(key);
    }
    return intOrThrow(value, key);
}

std::optional<qint64> optionalInt(const Json& object, const QString& key) {
    const Json* value = fieldValue(object, key);
    return value == nullptr ? std::nullopt : std::optional<qint64>(intOrThrow(value, key));
}

std::optional<double> optionalDouble(const Json& object, const QString& key) {
    const Json* value = fieldValue(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_number_float()) {
        throwWrongType(key, QStringLiteral("double"), *value);
    }
    return value->get<double>();
}

std::optional<bool> optionalBool(const Json& object, const QString& key) {
    const Json* value = fieldValue(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_boolean()) {
        throwWrongType(key, QStringLiteral("bool"), *value);
    }
    return value->get<bool>();
}

std::optional<Json> optionalList(const Json& object, const QString& key) {
    const Json* value = fieldValue(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_array()) {
        throwWrongType(key, QStringLiteral("List<dynamic>"), *value);
    }
    // Copies the whole array, so the result stays valid after `object` is gone. An empty array
    // comes back as an empty list, not as nullopt.
    return *value;
}

std::optional<QString> optionalString(const Json& object, const QString& key, std::optional<QString> defaultValue) {
    const Json* value = fieldValue(object, key);
    if (value == nullptr) {
        // The default stands in for a missing key or a null only; a present empty string wins over
        // it, and a value of another kind still throws.
        return defaultValue;
    }
    return stringOrThrow(*value, key);
}

std::optional<Json> optionalMap(const Json& object, const QString& key) {
    const Json* value = fieldValue(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_object()) {
        throwWrongType(key, kMapTypeName, *value);
    }
    return *value;
}

} // namespace tovrin

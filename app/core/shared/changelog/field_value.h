#pragma once

#include "core/util/date_time.h"

#include <QString>

#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace tovrin {

// One field of a row as the change recorders hand it over: text, whole number, real, boolean, time or null.
class FieldValue {
public:
    using Variant = std::variant<std::monostate, QString, qint64, double, bool, DateTime>;

    FieldValue() = default; // null
    FieldValue(std::nullptr_t) {}
    FieldValue(QString value) : m_value(std::move(value)) {}
    FieldValue(const char* value) : m_value(QString::fromUtf8(value)) {}
    FieldValue(qint64 value) : m_value(value) {}
    FieldValue(int value) : m_value(static_cast<qint64>(value)) {}
    FieldValue(double value) : m_value(value) {}
    FieldValue(bool value) : m_value(value) {}
    FieldValue(DateTime value) : m_value(value) {}
    template <typename T>
    FieldValue(const std::optional<T>& value) {
        if (value) {
            *this = FieldValue(*value);
        }
    }

    bool isNull() const { return std::holds_alternative<std::monostate>(m_value); }
    const Variant& variant() const { return m_value; }

    // The text stored in a change record: null stays null; a time is written in UTC with "Z" and
    // milliseconds (microseconds when present); numbers and booleans in their usual text form.
    std::optional<QString> toRecordText() const;

    // Values are equal as values: texts by characters, numbers by value (1 equals 1.0), times by instant
    // and by being UTC or local.
    bool operator==(const FieldValue& other) const;

private:
    Variant m_value;
};

// The fields of a row, in the order the recorder lists them.
using FieldMap = std::vector<std::pair<QString, FieldValue>>;

// The value under key, or nullptr.
const FieldValue* findField(const FieldMap& fields, const QString& key);

} // namespace tovrin

/*
 * Moves field values between their C++ types and SQL columns, text and JSON. The macros in
 * schema_macros.h call the same function name whatever the column's type, and overload resolution
 * picks the conversion; the optional versions handle null and pass the rest to the plain ones.
 * Supporting another field type means adding an overload to each group.
 */
#pragma once

// Per-type helpers the generated row and record code calls; overloads pick the field's type.

#include "core/infrastructure/database/database_exception.h"
#include "core/infrastructure/database/sql_value.h"
#include "core/infrastructure/database/value.h"
#include "core/util/date_time.h"
#include "core/util/json.h"

#include <optional>

namespace tovrin::db::detail {

inline void appendRowColumn(SqlColumns& columns, const char* name, const QString& value) {
    columns.emplace_back(QString::fromLatin1(name), SqlValue(value));
}
inline void appendRowColumn(SqlColumns& columns, const char* name, qint64 value) {
    columns.emplace_back(QString::fromLatin1(name), SqlValue(value));
}
inline void appendRowColumn(SqlColumns& columns, const char* name, const DateTime& value) {
    columns.emplace_back(QString::fromLatin1(name), SqlValue(value));
}
// Null adds nothing, so the column is absent from the result instead of NULL. The plain overloads
// have to stand above this template, which would not find ones declared later in this namespace.
template <typename T>
void appendRowColumn(SqlColumns& columns, const char* name, const std::optional<T>& value) {
    if (value) {
        appendRowColumn(columns, name, *value);
    }
}

// Only absence skips the column: a present slot holding null is still added, so an update can set
// NULL.
template <typename T>
void appendRecordColumn(SqlColumns& columns, const char* name, const Value<T>& slot) {
    if (slot.present()) {
        columns.emplace_back(QString::fromLatin1(name), SqlValue(slot.value()));
    }
}

// A time prints as its date and time of day in its own zone: 2024-03-05 14:07:09.000, Z for UTC.
inline QString fieldText(const QString& value) {
    return value;
}
inline QString fieldText(qint64 value) {
    return QString::number(value);
}
inline QString fieldText(const DateTime& value) {
    return value.toString();
}
template <typename T>
QString fieldText(const std::optional<T>& value) {
    return value ? fieldText(*value) : QStringLiteral("null");
}

// Keeps three states apart: "Value.absent()", "Value(null)" and, for a 5, "Value(5)".
template <typename T>
QString slotText(const Value<T>& slot) {
    return slot.present() ? QStringLiteral("Value(") + fieldText(slot.value()) + QLatin1Char(')')
                          : QStringLiteral("Value.absent()");
}

inline Json fieldJson(const QString& value) {
    return Json(value);
}
inline Json fieldJson(qint64 value) {
    return Json(value);
}
inline Json fieldJson(const DateTime& value) {
    return Json(value.millisecondsSinceEpoch());
}
template <typename T>
Json fieldJson(const std::optional<T>& value) {
    return value ? fieldJson(*value) : Json(nullptr);
}

// A null pointer from here counts as a missing column in readField.
const SqlValue* lookUp(const SqlRow& row, const QString& prefix, const QString& column);
[[noreturn]] void throwMissing(const QString& prefix, const QString& column);

inline void convert(const SqlValue& value, QString& out) {
    out = value.toText();
}
inline void convert(const SqlValue& value, qint64& out) {
    out = value.toInteger();
}
inline void convert(const SqlValue& value, DateTime& out) {
    out = value.toTime();
}

template <typename T>
void readField(const SqlRow& row, const QString& prefix, const QString& column, T& out) {
    const SqlValue* value = lookUp(row, prefix, column);
    if (value == nullptr || value->isNull()) {
        throwMissing(prefix, column);
    }
    convert(*value, out);
}

// Overload resolution prefers this one for an optional field; a missing column and a NULL both
// give an empty optional.
template <typename T>
void readField(const SqlRow& row, const QString& prefix, const QString& column, std::optional<T>& out) {
    const SqlValue* value = lookUp(row, prefix, column);
    if (value == nullptr || value->isNull()) {
        out.reset();
        return;
    }
    // Converted apart first, so that out keeps its old value when the conversion throws.
    T converted{};
    convert(*value, converted);
    out = std::move(converted);
}

} // namespace tovrin::db::detail

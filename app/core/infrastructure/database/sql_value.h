#pragma once

#include "core/util/date_time.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace tovrin::db {

// One SQLite value as bound to or read from a statement. The schema uses only NULL, INTEGER and
// TEXT; reals and blobs appear only in custom selects (averages, sizes).
class SqlValue {
public:
    using Variant = std::variant<std::monostate, qint64, double, QString, QByteArray>;

    SqlValue() = default; // NULL
    SqlValue(std::nullptr_t) {}
    SqlValue(qint64 value) : m_value(value) {}
    SqlValue(int value) : m_value(static_cast<qint64>(value)) {}
    SqlValue(bool value) : m_value(static_cast<qint64>(value ? 1 : 0)) {}
    SqlValue(double value) : m_value(value) {}
    SqlValue(QString value) : m_value(std::move(value)) {}
    SqlValue(const char* value) : m_value(QString::fromUtf8(value)) {}
    SqlValue(QByteArray value) : m_value(std::move(value)) {}
    // Times are stored as whole Unix seconds; everything below the second is dropped.
    SqlValue(const DateTime& value) : m_value(value.secondsSinceEpoch()) {}
    template <typename T>
    SqlValue(const std::optional<T>& value) {
        if (value) {
            *this = SqlValue(*value);
        }
    }

    bool isNull() const { return std::holds_alternative<std::monostate>(m_value); }
    bool isInteger() const { return std::holds_alternative<qint64>(m_value); }
    bool isReal() const { return std::holds_alternative<double>(m_value); }
    bool isText() const { return std::holds_alternative<QString>(m_value); }
    bool isBlob() const { return std::holds_alternative<QByteArray>(m_value); }

    // Conversions of a value read back; a NULL or another type raises DatabaseException.
    qint64 toInteger() const;
    double toReal() const;
    QString toText() const;
    QByteArray toBlob() const;
    DateTime toTime() const; // local time from Unix seconds

    const Variant& variant() const { return m_value; }
    // For messages: NULL, 12, 'text'.
    QString toDebugString() const;

    bool operator==(const SqlValue&) const = default;

private:
    Variant m_value;
};

using SqlParams = std::vector<SqlValue>;

// A result row: column names in result order with their values.
class SqlRow {
public:
    void append(QString column, SqlValue value) { m_entries.emplace_back(std::move(column), std::move(value)); }
    void reserve(int columns) { m_entries.reserve(static_cast<std::size_t>(columns)); }

    bool contains(const QString& column) const { return find(column) != nullptr; }
    // The value under the column name; NULL when the row has no such column.
    const SqlValue& value(const QString& column) const;
    const SqlValue* find(const QString& column) const;
    const std::vector<std::pair<QString, SqlValue>>& entries() const { return m_entries; }
    int size() const { return static_cast<int>(m_entries.size()); }

private:
    std::vector<std::pair<QString, SqlValue>> m_entries;
};

// An ordered map from column name to the value to write.
using SqlColumns = std::vector<std::pair<QString, SqlValue>>;

} // namespace tovrin::db

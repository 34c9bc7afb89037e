#pragma once

#include "core/infrastructure/database/sql_value.h"

#include <QString>
#include <QStringList>

namespace tovrin::db {

// A WHERE condition with its parameters. Column names are written by the program (string
// literals), never taken from input; values always travel as parameters.
struct Where {
    QString sql; // empty: every row
    SqlParams params;

    static Where all() { return {}; }
    static Where eq(const char* column, SqlValue value) {
        return {QString::fromLatin1(column) + QStringLiteral(" = ?"), {std::move(value)}};
    }
    static Where isNull(const char* column) { return {QString::fromLatin1(column) + QStringLiteral(" IS NULL"), {}}; }
    // column IN (?, ?, …); an empty list matches nothing.
    static Where isIn(const char* column, const SqlParams& values) {
        if (values.empty()) {
            return {QStringLiteral("0"), {}};
        }
        QStringList marks;
        for (std::size_t i = 0; i < values.size(); ++i) {
            marks << QStringLiteral("?");
        }
        return {QString::fromLatin1(column) + QStringLiteral(" IN (") + marks.join(QStringLiteral(", ")) +
                    QLatin1Char(')'),
                values};
    }
    static Where raw(QString sql, SqlParams params = {}) { return {std::move(sql), std::move(params)}; }

    Where operator&&(const Where& other) const {
        if (sql.isEmpty()) {
            return other;
        }
        if (other.sql.isEmpty()) {
            return *this;
        }
        Where combined{QLatin1Char('(') + sql + QStringLiteral(") AND (") + other.sql + QLatin1Char(')'), params};
        combined.params.insert(combined.params.end(), other.params.begin(), other.params.end());
        return combined;
    }
};

} // namespace tovrin::db

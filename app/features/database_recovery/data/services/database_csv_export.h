#pragma once

#include <QString>

struct sqlite3_stmt;

namespace tovrin {

namespace db {
class NativeConnection;
}

// The whole database as one CSV text: for each table its title line "=== TABLE: <name> ===", the
// header of its column names, one line per row and an empty line. A value's field tells its kind: NULL
// is an empty unquoted field, text (and a blob, as its bytes "[1, 2]") is always quoted, a number never.
class DatabaseCsvExport {
public:
    static QString build(const db::NativeConnection& connection);

    // One value of a row, as above.
    static QString valueField(sqlite3_stmt* row, int column);
    // A header field: enclosed in double quotes (inner ones doubled) when it holds a comma, a double
    // quote, a line feed or a carriage return.
    static QString escapeField(const QString& value);
    // Enclosed in double quotes, inner ones doubled.
    static QString quoteField(const QString& value);
};

} // namespace tovrin

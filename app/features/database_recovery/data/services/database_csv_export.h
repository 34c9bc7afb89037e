#pragma once

#include <QString>

namespace tovrin {

namespace db {
class NativeConnection;
}

// The whole database as one CSV text: for each table its title line "=== TABLE: <name> ===", the
// header of its column names, one line per row and an empty line. NULL is written as null.
class DatabaseCsvExport {
public:
    static QString build(const db::NativeConnection& connection);

    // One field: enclosed in double quotes (inner ones doubled) when it holds a comma, a double quote,
    // a line feed or a carriage return.
    static QString escapeField(const QString& value);
};

} // namespace tovrin

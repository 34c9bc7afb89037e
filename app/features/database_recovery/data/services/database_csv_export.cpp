/*
 * Turns an SQLite database into one CSV text held in memory. build() first collects the table
 * names, then reads the column names and the rows of each table, with stepAll() driving each
 * statement and handing its rows to a lambda. columnText() gives the plain text of a value and
 * valueField() adds quotes according to its type, while column names go through escapeField(). A
 * failing step surfaces as a DatabaseException that leaves build(), so no partial text is
 * returned.
 */
#include "features/database_recovery/data/services/database_csv_export.h"

#include "core/infrastructure/database/database_exception.h"
#include "core/infrastructure/database/native_sqlite.h"

#include <QStringList>

#include <sqlite3.h>

#include <cmath>
#include <functional>

namespace tovrin {
namespace {

QString columnText(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL:
        return QString();
    case SQLITE_INTEGER:
        return QString::number(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT: {
        const double value = sqlite3_column_double(statement, column);
        // This is the shortest form that still reads back as the same double: 0.1 stays 0.1. The
        // value 2.0 comes out as 2 and gets its .0 below, 1e+20 already shows an exponent, and
        // infinity is left as it is.
        QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
        // A whole number still reads as a real ("2.0"), as the column holds one.
        if (std::isfinite(value) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) {
            text += QStringLiteral(".0");
        }
        return text;
    }
    case SQLITE_BLOB: {
        // An empty blob comes back as a null pointer with size 0; the loop then does not touch it
        // and the result is [].
        const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
        const int size = sqlite3_column_bytes(statement, column);
        QStringList values;
        for (int i = 0; i < size; ++i) {
            values << QString::number(bytes[i]);
        }
        return QStringLiteral("[") + values.join(QStringLiteral(", ")) + QStringLiteral("]");
    }
    default:
        // The byte count is passed along so that text with an embedded zero character is not cut
        // short.
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                                 sqlite3_column_bytes(statement, column));
    }
}

// Runs the statement to its end. onRow must take what it needs before it returns, as the next step
// invalidates the row's values; sql serves only the error report.
void stepAll(const db::NativeConnection& connection, const db::NativeStatement& statement, const QString& sql,
             const std::function<void(sqlite3_stmt*)>& onRow) {
    while (true) {
        const int code = sqlite3_step(statement.handle());
        if (code == SQLITE_DONE) {
            return;
        }
        if (code != SQLITE_ROW) {
            throw db::DatabaseException(connection.lastError(), sql, {}, code);
        }
        onRow(statement.handle());
    }
}

// SQL quoting for a name: a"b becomes "a""b", so a quote inside cannot end the identifier early.
QString quotedIdentifier(const QString& name) {
    return QStringLiteral("\"") + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QStringLiteral("\"");
}

} // namespace

QString DatabaseCsvExport::quoteField(const QString& value) {
    return QStringLiteral("\"") + QString(value).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QStringLiteral("\"");
}

QString DatabaseCsvExport::valueField(sqlite3_stmt* row, int column) {
    // The type is that of this one value, not the declared type of the column, so fields of one
    // column may differ: the integer 5 gives 5, the text 5 gives "5".
    switch (sqlite3_column_type(row, column)) {
    case SQLITE_NULL:
        return QString();
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
        return columnText(row, column);
    default:
        // Text and blobs: quoted even when empty, so that neither reads back as NULL or as a number.
        return quoteField(columnText(row, column));
    }
}

QString DatabaseCsvExport::escapeField(const QString& value) {
    if (value.contains(QLatin1Char(',')) || value.contains(QLatin1Char('"')) || value.contains(QLatin1Char('\n')) ||
        value.contains(QLatin1Char('\r'))) {
        return quoteField(value);
    }
    return value;
}

QString DatabaseCsvExport::build(const db::NativeConnection& connection) {
    // Views are left out by the type, SQLite's own tables such as sqlite_sequence by the name.
    const QString tablesSql =
        QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'");
    QStringList tables;
    {
        const QByteArray sql = tablesSql.toUtf8();
        const db::NativeStatement statement(connection, sql.constData());
        stepAll(connection, statement, tablesSql, [&](sqlite3_stmt* row) { tables << columnText(row, 0); });
    }

    QString text;
    for (const QString& table : tables) {
        text += QStringLiteral("=== TABLE: ") + table + QStringLiteral(" ===\n");
        // Table names come from the file itself, so they are quoted as identifiers, never spliced raw.
        const QString infoSql = QStringLiteral("PRAGMA table_info(%1)").arg(quotedIdentifier(table));
        QStringList columns;
        {
            const QByteArray sql = infoSql.toUtf8();
            const db::NativeStatement statement(connection, sql.constData());
            // The position is looked up by title rather than assumed; -1 means not found and must
            // not reach the column functions, for which it is out of range.
            int nameColumn = -1;
            for (int i = 0; i < sqlite3_column_count(statement.handle()); ++i) {
                if (qstrcmp(sqlite3_column_name(statement.handle(), i), "name") == 0) {
                    nameColumn = i;
                }
            }
            if (nameColumn < 0) {
                throw db::DatabaseException(QStringLiteral("No name column"), infoSql);
            }
            stepAll(connection, statement, infoSql, [&](sqlite3_stmt* row) { columns << columnText(row, nameColumn); });
        }
        QStringList header;
        for (const QString& column : columns) {
            header << escapeField(column);
        }
        text += header.join(QLatin1Char(',')) + QLatin1Char('\n');

        const QString rowsSql = QStringLiteral("SELECT * FROM %1").arg(quotedIdentifier(table));
        const QByteArray sql = rowsSql.toUtf8();
        const db::NativeStatement statement(connection, sql.constData());
        // A row of 7, NULL and the text a"b becomes 7,,"a""b".
        stepAll(connection, statement, rowsSql, [&](sqlite3_stmt* row) {
            QStringList fields;
            for (int i = 0; i < sqlite3_column_count(row); ++i) {
                fields << valueField(row, i);
            }
            text += fields.join(QLatin1Char(',')) + QLatin1Char('\n');
        });
        text += QLatin1Char('\n');
    }
    return text;
}

} // namespace tovrin

/*
 * Turns SQLite values back into typed C++ values and sorts database failures into a few kinds a
 * user can be told about. A read goes from a column name through the row's lookup to a typed
 * conversion, which throws when the stored type does not fit. The exceptions keep their details as
 * fields beside the readable text. A failure's result code is reduced to a problem, and the
 * problem then selects the sentence for the user or a short name.
 */
#include "core/infrastructure/database/sql_value.h"

#include "core/infrastructure/database/database_exception.h"

#include <sqlite3.h>

namespace tovrin::db {

namespace {
[[noreturn]] void throwWrongSqlType(const SqlValue& value, const char* expected) {
    throw DatabaseException(
        QStringLiteral("Expected %1, got %2").arg(QString::fromLatin1(expected), value.toDebugString()));
}
} // namespace

qint64 SqlValue::toInteger() const {
    if (const auto* v = std::get_if<qint64>(&m_value)) {
        return *v;
    }
    throwWrongSqlType(*this, "an integer");
}

double SqlValue::toReal() const {
    if (const auto* v = std::get_if<double>(&m_value)) {
        return *v;
    }
    // An integer is widened, so a stored 3 reads as 3.0; beyond 2^53 the result may be rounded.
    // The reverse is refused: toInteger throws on 3.0.
    if (const auto* v = std::get_if<qint64>(&m_value)) {
        return static_cast<double>(*v);
    }
    throwWrongSqlType(*this, "a real");
}

QString SqlValue::toText() const {
    if (const auto* v = std::get_if<QString>(&m_value)) {
        return *v;
    }
    throwWrongSqlType(*this, "a text");
}

QByteArray SqlValue::toBlob() const {
    if (const auto* v = std::get_if<QByteArray>(&m_value)) {
        return *v;
    }
    throwWrongSqlType(*this, "a blob");
}

DateTime SqlValue::toTime() const {
    return DateTime::fromSecondsSinceEpoch(toInteger(), false);
}

QString SqlValue::toDebugString() const {
    return std::visit(
        [](const auto& v) -> QString {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>) {
                return QStringLiteral("NULL");
            } else if constexpr (std::is_same_v<V, qint64>) {
                return QString::number(v);
            } else if constexpr (std::is_same_v<V, double>) {
                // 17 significant digits tell any two doubles apart, at the price of 0.1 showing as
                // 0.10000000000000001.
                return QString::number(v, 'g', 17);
            } else if constexpr (std::is_same_v<V, QString>) {
                return QLatin1Char('\'') + v + QLatin1Char('\'');
            } else {
                return QStringLiteral("<blob of %1 bytes>").arg(v.size());
            }
        },
        m_value);
}

// Scans in result order and compares case-sensitively; when two columns share a name, the first
// wins. The pointer goes into the row's own storage, so appending to the row or destroying it may
// leave it dangling.
const SqlValue* SqlRow::find(const QString& column) const {
    for (const auto& [name, value] : m_entries) {
        if (name == column) {
            return &value;
        }
    }
    return nullptr;
}

const SqlValue& SqlRow::value(const QString& column) const {
    // Shared by all rows, so that a reference can be returned for a missing column. A missing
    // column and a stored NULL look alike here; only find tells them apart.
    static const SqlValue null;
    const SqlValue* found = find(column);
    return found != nullptr ? *found : null;
}

// The base is built before the members, so the message still reads the arguments that the later
// initializers move away. With SQL "BEGIN" and code 5 it reads "database is locked (code 5) in:
// BEGIN".
DatabaseException::DatabaseException(QString engineMessage, QString sql, SqlParams params, int extendedCode)
    : TovrinException(sql.isEmpty()
                          ? engineMessage
                          : QStringLiteral("%1 (code %2) in: %3").arg(engineMessage).arg(extendedCode).arg(sql)),
      m_engineMessage(std::move(engineMessage)), m_sql(std::move(sql)), m_params(std::move(params)),
      m_extendedCode(extendedCode) {}

DatabaseException::Problem DatabaseException::problem() const {
    switch (primaryCode()) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return Problem::busy;
    case SQLITE_READONLY:
        return Problem::readOnly;
    case SQLITE_FULL:
        return Problem::diskFull;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return Problem::corrupt;
    case SQLITE_CANTOPEN:
        return Problem::cannotOpen;
    default:
        return Problem::other;
    }
}

QString DatabaseException::userMessage(Problem problem) {
    switch (problem) {
    case Problem::busy:
        return QStringLiteral("The database is in use by another program. Close that program and try again.");
    case Problem::readOnly:
        return QStringLiteral("The database cannot be changed: its file or folder is read-only.");
    case Problem::diskFull:
        return QStringLiteral("The disk is full. Free some space and try again.");
    case Problem::corrupt:
        return QStringLiteral("The database file is damaged.");
    case Problem::cannotOpen:
        return QStringLiteral("The database file cannot be opened or created: check that the data folder exists and "
                              "can be written to.");
    case Problem::other:
        break;
    }
    // Empty for a problem without a sentence of its own, so the caller needs a fallback text.
    return {};
}

QString DatabaseException::problemName(Problem problem) {
    switch (problem) {
    case Problem::busy:
        return QStringLiteral("busy");
    case Problem::readOnly:
        return QStringLiteral("readOnly");
    case Problem::diskFull:
        return QStringLiteral("diskFull");
    case Problem::corrupt:
        return QStringLiteral("corrupt");
    case Problem::cannotOpen:
        return QStringLiteral("cannotOpen");
    case Problem::other:
        break;
    }
    return QStringLiteral("other");
}

DatabaseException::Problem databaseProblemOf(std::exception_ptr error) {
    // Rethrowing a null exception_ptr is undefined, so it is answered first.
    if (!error) {
        return DatabaseException::Problem::other;
    }
    try {
        std::rethrow_exception(error);
    } catch (const DatabaseException& database) {
        return database.problem();
    } catch (...) {
        return DatabaseException::Problem::other;
    }
}

// The list is joined for the message before it is moved into the field, which keeps the problems
// separate.
InvalidDataException::InvalidDataException(const QString& recordName, QStringList problems)
    : TovrinException(QStringLiteral("Invalid data in %1:\n%2").arg(recordName, problems.join(QLatin1Char('\n')))),
      m_problems(std::move(problems)) {}

} // namespace tovrin::db

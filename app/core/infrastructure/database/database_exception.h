#pragma once

#include "core/error/exceptions.h"
#include "core/infrastructure/database/sql_value.h"

#include <exception>

namespace tovrin::db {

// A statement failed in SQLite: carries the engine's message, the SQL, its parameters and the
// extended result code.
class DatabaseException : public TovrinException {
public:
    DatabaseException(QString engineMessage, QString sql = {}, SqlParams params = {}, int extendedCode = 0);

    const QString& engineMessage() const { return m_engineMessage; }
    const QString& sql() const { return m_sql; }
    const SqlParams& params() const { return m_params; }
    int extendedCode() const { return m_extendedCode; }
    // The primary result code (the low byte of the extended code), e.g. SQLITE_CONSTRAINT.
    int primaryCode() const { return m_extendedCode & 0xFF; }

    // What the user can do something about.
    enum class Problem { busy, readOnly, diskFull, corrupt, cannotOpen, other };
    Problem problem() const;
    // The message for the user when the problem is one of the named ones, else empty.
    static QString userMessage(Problem problem);
    // "busy", "readOnly", "diskFull", "corrupt", "cannotOpen" or "other", for the log.
    static QString problemName(Problem problem);

private:
    QString m_engineMessage;
    QString m_sql;
    SqlParams m_params;
    int m_extendedCode;
};

// A record broke the column rules of its table; nothing was written. One line per invalid column.
class InvalidDataException : public TovrinException {
public:
    InvalidDataException(const QString& recordName, QStringList problems);

    const QStringList& problems() const { return m_problems; }

private:
    QStringList m_problems;
};

// The named problem of a database error (`other` for anything else, including non-database errors).
DatabaseException::Problem databaseProblemOf(std::exception_ptr error);

} // namespace tovrin::db

#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace tovrin {

enum class QueryKind { select, insert, update, deletion, custom };

// "select", "insert", "update", "delete", "custom": the kind as it appears in log data.
inline QString queryKindName(QueryKind kind) {
    switch (kind) {
    case QueryKind::select:
        return QStringLiteral("select");
    case QueryKind::insert:
        return QStringLiteral("insert");
    case QueryKind::update:
        return QStringLiteral("update");
    case QueryKind::deletion:
        return QStringLiteral("delete");
    case QueryKind::custom:
        break;
    }
    return QStringLiteral("custom");
}

// Wraps every statement the database layer runs. An implementation runs the given function exactly
// once; the caller keeps the real result through its own capture. A failure of the function reaches
// the caller unchanged.
class QueryInterceptor {
public:
    virtual ~QueryInterceptor() = default;

    // `statement` runs the real statement and returns its "rows" figure: the row count of a select,
    // the integer result of an insert, update or delete, none for a custom statement.
    virtual void runStatement(QueryKind kind, const QString& sql,
                              const std::function<std::optional<qint64>()>& statement) = 0;
    // `distinctStatementCount` counts the different SQL texts of the batch, not its executions.
    virtual void runBatched(int distinctStatementCount, const std::function<void()>& batch) = 0;
};

} // namespace tovrin

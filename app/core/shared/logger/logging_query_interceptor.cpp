/*
 * Wraps the running of SQL statements and batches with a stopwatch and logs what stands out. The
 * work runs exactly once; if it throws, a noexcept reporter logs the failure and the same
 * exception goes on to the caller. If it succeeds, the elapsed time decides whether an entry is
 * made and, for batches, at which level.
 */
#include "core/shared/logger/logging_query_interceptor.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "core/util/uncaught_error.h"

namespace tovrin {

namespace {

// Cancellation is recognised by the error's text alone, in either spelling and any letter case.
// Other wordings count as ordinary failures.
bool isCancellation(const QString& errorText) {
    const QString lower = errorText.toLower();
    return lower.contains(QStringLiteral("operation was cancelled")) ||
           lower.contains(QStringLiteral("operation was canceled"));
}

Json statementData(QueryKind kind, qint64 elapsedMs, const QString& sql) {
    Json data = Json::object();
    data["kind"] = queryKindName(kind);
    data["duration_ms"] = elapsedMs;
    data["sql"] = sql;
    return data;
}

} // namespace

LoggingQueryInterceptor::LoggingQueryInterceptor(std::shared_ptr<const MonotonicClock> clock, qint64 slowThresholdMs)
    : m_clock(std::move(clock)), m_slowThresholdMs(slowThresholdMs), m_log(AppLogger::db()) {}

void LoggingQueryInterceptor::runStatement(QueryKind kind, const QString& sql,
                                           const std::function<std::optional<qint64>()>& statement) {
    const qint64 start = m_clock->elapsedMicroseconds();
    std::optional<qint64> rows;
    try {
        rows = statement();
    } catch (...) {
        reportFailure(kind, sql, elapsedMsSince(start), std::current_exception());
        throw;
    }
    const qint64 elapsedMs = elapsedMsSince(start);
    // The limit itself counts as slow: with the default of 100, a statement of 99 ms leaves no
    // entry and one of 100 ms does.
    if (elapsedMs < m_slowThresholdMs) {
        return;
    }
    Json data = statementData(kind, elapsedMs, sql);
    // The key is left out when the statement reports no count, which keeps that case apart from 0
    // rows.
    if (rows) {
        data["rows"] = *rows;
    }
    // Concatenated rather than arg()-formatted: the SQL text may itself contain "%1".
    m_log->w(QStringLiteral("Slow SQL: ") + summarize(sql) + QStringLiteral(" (") + QString::number(elapsedMs) +
                 QStringLiteral("ms)"),
             data, {}, tagName());
}

void LoggingQueryInterceptor::runBatched(int distinctStatementCount, const std::function<void()>& batch) {
    const qint64 start = m_clock->elapsedMicroseconds();
    try {
        batch();
    } catch (...) {
        reportBatchFailure(elapsedMsSince(start), std::current_exception());
        throw;
    }
    const qint64 elapsedMs = elapsedMsSince(start);
    // Verbose lies below the logger's minimum, so only slow batches leave an entry.
    const LogLevel level = elapsedMs >= kSlowBatchMs ? LogLevel::debug : LogLevel::verbose;
    // Asked before the data is built, so a batch whose entry would be dropped costs no JSON or
    // text.
    if (!m_log->isEnabled(level)) {
        return;
    }
    Json data = Json::object();
    data["duration_ms"] = elapsedMs;
    data["statement_count"] = distinctStatementCount;
    const QString message = QStringLiteral("batched (%1 statements): %2ms").arg(distinctStatementCount).arg(elapsedMs);
    m_log->log(level, message, data, {}, tagName());
}

QString LoggingQueryInterceptor::summarize(const QString& sql) {
    const QString oneLine = sql.simplified();
    if (oneLine.size() <= kSummaryLength) {
        return oneLine;
    }
    // The dots count towards the limit: a text of 200 characters becomes its first 77 plus three
    // dots, 80 in all.
    return oneLine.left(kSummaryLength - 3) + QStringLiteral("...");
}

qint64 LoggingQueryInterceptor::elapsedMsSince(qint64 startMicros) const {
    // Whole milliseconds, with the rest cut off: 49,999 microseconds give 49, which is still below
    // the 50 of a slow batch.
    return (m_clock->elapsedMicroseconds() - startMicros) / 1000;
}

// Runs inside the caller's catch block and is noexcept, so an exception leaving it would end the
// program; the empty catch prevents that at the price of a lost entry.
void LoggingQueryInterceptor::reportFailure(QueryKind kind, const QString& sql, qint64 elapsedMs,
                                            std::exception_ptr error) const noexcept {
    // Whatever happens here, the caller must get the original failure back.
    try {
        const QString errorText = describeException(error);
        Json data = statementData(kind, elapsedMs, sql);
        const QString kindName = queryKindName(kind);
        // A cancelled statement is logged at debug level with a reason and no error object, which
        // keeps it out of the error entries.
        if (isCancellation(errorText)) {
            data["reason"] = "cancelled";
            m_log->d(kindName + QStringLiteral(" cancelled: ") + summarize(sql), data, tagName());
            return;
        }
        m_log->e(kindName + QStringLiteral(" failed: ") + summarize(sql), data, LogError(error), tagName());
    } catch (...) {
    }
}

void LoggingQueryInterceptor::reportBatchFailure(qint64 elapsedMs, std::exception_ptr error) const noexcept {
    try {
        Json data = Json::object();
        data["duration_ms"] = elapsedMs;
        m_log->e(QStringLiteral("batched failed"), data, LogError(error), tagName());
    } catch (...) {
    }
}

} // namespace tovrin

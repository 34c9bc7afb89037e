#pragma once

#include "core/shared/logger/categorized_logger.h"
#include "core/shared/logger/query_interceptor.h"
#include "core/util/monotonic_clock.h"

#include <exception>
#include <memory>

namespace tovrin {

// Reports slow statements, failed statements and batches on the database category. Fast statements
// cost one stopwatch reading and one comparison; failures are logged and rethrown as they came.
class LoggingQueryInterceptor final : public QueryInterceptor {
public:
    static constexpr qint64 kDefaultSlowThresholdMs = 100;
    static constexpr qint64 kSlowBatchMs = 50;
    static constexpr int kSummaryLength = 80;

    // The tag of every entry: names the typed SQL layer the statements come from.
    static QString tagName() { return QStringLiteral("SqlQueryLayer"); }

    explicit LoggingQueryInterceptor(std::shared_ptr<const MonotonicClock> clock,
                                     qint64 slowThresholdMs = kDefaultSlowThresholdMs);

    void runStatement(QueryKind kind, const QString& sql,
                      const std::function<std::optional<qint64>()>& statement) override;
    void runBatched(int distinctStatementCount, const std::function<void()>& batch) override;

    qint64 slowThresholdMs() const { return m_slowThresholdMs; }

    // One line of at most kSummaryLength characters: white-space runs become one space, the ends are
    // trimmed, and a longer text is cut to end in "...".
    static QString summarize(const QString& sql);

private:
    qint64 elapsedMsSince(qint64 startMicros) const;
    void reportFailure(QueryKind kind, const QString& sql, qint64 elapsedMs, std::exception_ptr error) const noexcept;
    void reportBatchFailure(qint64 elapsedMs, std::exception_ptr error) const noexcept;

    std::shared_ptr<const MonotonicClock> m_clock;
    qint64 m_slowThresholdMs;
    std::shared_ptr<CategorizedLogger> m_log;
};

} // namespace tovrin

#include "features/diagnostic_logs/presentation/state/session_comparison_cubit.h"

#include "core/util/translations.h"
#include "core/util/uncaught_error.h"
#include "features/diagnostic_logs/presentation/state/diagnostic_log_loading.h"

namespace tovrin {

SessionComparisonCubit::SessionComparisonCubit(Dependencies dependencies)
    : BaseCubitImpl(SessionComparisonInitial{}), m_deps(std::move(dependencies)) {}

void SessionComparisonCubit::emitCurrentState() {
    if (m_left.analysis && m_left.entries && m_right.analysis && m_right.entries) {
        safeEmit(SessionComparisonLoaded{m_deps.compareLogSessions->call(*m_left.analysis, *m_right.analysis),
                                         *m_left.entries, *m_right.entries});
    } else if (m_left.analysis && m_left.entries) {
        safeEmit(SessionComparisonLeftLoaded{*m_left.analysis, *m_left.entries});
    } else {
        safeEmit(SessionComparisonInitial{});
    }
}

void SessionComparisonCubit::swapSessions() {
    std::swap(m_left, m_right);
    emitCurrentState();
}

QCoro::Task<void> SessionComparisonCubit::analyseAndStore(Side side, quint64 load, QList<LogEntry> entries,
                                                          QString label) {
    const QPointer<CubitBase> guard(this);
    const std::shared_ptr<AnalyzeLogEntries> analyze = m_deps.analyzeLogEntries;
    std::optional<LogAnalytics> analytics;
    QString error;
    try {
        auto analysis = analyze->call(entries, std::move(label));
        analytics = co_await std::move(analysis);
    } catch (...) {
        error = describeException(std::current_exception());
    }
    if (guard.isNull() || load != loadNumber(side)) {
        co_return;
    }
    if (!analytics) {
        safeEmit(SessionComparisonError{error});
        co_return;
    }
    Slot& target = slot(side);
    target.analysis = std::move(*analytics);
    target.entries = std::move(entries);
    emitCurrentState();
}

QCoro::Task<void> SessionComparisonCubit::loadFile(Side side, QString path) {
    const QPointer<CubitBase> guard(this);
    safeEmit(SessionComparisonLoading{});
    const quint64 load = ++loadNumber(side);
    const std::shared_ptr<ParseLogFile> parse = m_deps.parseLogFile;
    auto parsing = parse->call(path);
    const FailureOr<QList<LogEntry>> parsed = co_await std::move(parsing);
    if (guard.isNull() || load != loadNumber(side)) {
        co_return;
    }
    if (parsed.isLeft()) {
        safeEmit(SessionComparisonError{parsed.left().errorMessage()});
        co_return;
    }
    auto storing = analyseAndStore(side, load, parsed.right(), logSourceLabelForPath(path));
    co_await std::move(storing);
}

QCoro::Task<void> SessionComparisonCubit::loadCurrentFile(Side side) {
    const QPointer<CubitBase> guard(this);
    const quint64 load = ++loadNumber(side);
    const std::shared_ptr<GetCurrentSessionFile> current = m_deps.getCurrentSessionFile;
    auto finding = current->call();
    const FailureOr<QString> path = co_await std::move(finding);
    if (guard.isNull() || load != loadNumber(side)) {
        co_return;
    }
    if (path.isLeft()) {
        safeEmit(SessionComparisonError{path.left().errorMessage()});
        co_return;
    }
    auto loading = loadFile(side, path.right());
    co_await std::move(loading);
}

QCoro::Task<void> SessionComparisonCubit::loadMemory(Side side) {
    safeEmit(SessionComparisonLoading{});
    const quint64 load = ++loadNumber(side);
    QList<LogEntry> entries;
    QString error;
    try {
        const QList<HistoryLogRecord> records = m_deps.history ? m_deps.history->records() : QList<HistoryLogRecord>();
        entries = m_deps.convertHistoryLogs->call(records);
    } catch (...) {
        error = describeException(std::current_exception());
    }
    if (!error.isEmpty()) {
        safeEmit(SessionComparisonError{error});
        co_return;
    }
    if (entries.isEmpty()) {
        safeEmit(SessionComparisonError{tovrin::tr(QStringLiteral("diagnosticLogs.noLogsInCurrentSession"))});
        co_return;
    }
    auto storing = analyseAndStore(side, load, std::move(entries), kCurrentSessionInMemoryLabel);
    co_await std::move(storing);
}

QCoro::Task<void> SessionComparisonCubit::importSide(Side side) {
    const QPointer<CubitBase> guard(this);
    const std::shared_ptr<ImportExternalLogFile> import = m_deps.importExternalLogFile;
    auto picking = import->call();
    const FailureOr<QString> path = co_await std::move(picking);
    if (guard.isNull() || path.isLeft()) {
        co_return;
    }
    auto loading = loadFile(side, path.right());
    co_await std::move(loading);
}

} // namespace tovrin

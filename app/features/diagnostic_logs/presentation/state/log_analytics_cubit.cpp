/*
 * Loads log entries from the in-app history or from a file, has them analysed and emits the
 * outcome as a state. Each load has a number, and one that finds after a wait that its number is
 * no longer current ends without emitting. The methods that first look for a path continue in
 * loadFromFile(), and entries from either source end up in analyse(). The read progress is kept
 * beside the state and announced by its own signal.
 */
#include "features/diagnostic_logs/presentation/state/log_analytics_cubit.h"

#include "core/util/translations.h"
#include "core/util/uncaught_error.h"
#include "features/diagnostic_logs/presentation/state/diagnostic_log_loading.h"

namespace tovrin {

LogAnalyticsCubit::LogAnalyticsCubit(Dependencies dependencies)
    : BaseCubitImpl(LogAnalyticsInitial{}), m_deps(std::move(dependencies)) {}

LogAnalyticsCubit::~LogAnalyticsCubit() {
    // Asks a running parse to stop, since its result has no receiver any more.
    if (m_parseCancellation) {
        m_parseCancellation->cancel();
    }
}

void LogAnalyticsCubit::cancelLoad() {
    if (!state().is<LogAnalyticsLoading>()) {
        return;
    }
    // The number has to change before the old state returns, otherwise the cancelled load could
    // still replace it with its own result.
    supersede();
    if (m_readProgress) {
        m_readProgress.reset();
        Q_EMIT readProgressChanged();
    }
    safeEmit(m_beforeLoad);
}

// Stops a running parse and makes the load that started it outdated. If load 4 is running, the
// counter goes to 5 and load 4 fails its next isCurrent() check.
quint64 LogAnalyticsCubit::supersede() {
    if (m_parseCancellation) {
        m_parseCancellation->cancel();
        m_parseCancellation.reset();
    }
    return ++m_load;
}

quint64 LogAnalyticsCubit::beginLoad() {
    // Saved only when no load is running, so that a cancel never restores a loading state: after a
    // loaded state, two loads in a row and a cancel, the loaded state comes back.
    if (!state().is<LogAnalyticsLoading>()) {
        m_beforeLoad = state();
    }
    if (m_readProgress) {
        m_readProgress.reset();
        Q_EMIT readProgressChanged();
    }
    safeEmit(LogAnalyticsLoading{});
    return supersede();
}

QCoro::Task<void> LogAnalyticsCubit::analyse(quint64 load, QList<LogEntry> entries, QString label) {
    const QPointer<CubitBase> guard(this);
    // This local pointer keeps the use case alive during the wait, even if the cubit goes away.
    const std::shared_ptr<AnalyzeLogEntries> analyze = m_deps.analyzeLogEntries;
    std::optional<LogAnalytics> analytics;
    QString error;
    try {
        // The entries and the label are passed as copies because the loaded state needs both
        // afterwards.
        auto analysis = analyze->call(entries, label);
        analytics = co_await std::move(analysis);
    } catch (...) {
        error = describeException(std::current_exception());
    }
    if (guard.isNull() || !isCurrent(load)) {
        co_return;
    }
    // Empty exactly when the analysis threw, so this test does not depend on the error having a
    // text.
    if (!analytics) {
        safeEmit(LogAnalyticsError{error});
        co_return;
    }
    safeEmit(LogAnalyticsLoaded{std::move(*analytics), std::move(entries), std::move(label)});
}

QCoro::Task<void> LogAnalyticsCubit::loadFromCurrentSession() {
    const quint64 load = beginLoad();
    QList<LogEntry> entries;
    QString error;
    try {
        // A missing history is treated like an empty one and ends in the error for no logs below.
        const QList<HistoryLogRecord> records = m_deps.history ? m_deps.history->records() : QList<HistoryLogRecord>();
        entries = m_deps.convertHistoryLogs->call(records);
    } catch (...) {
        error = describeException(std::current_exception());
    }
    if (!error.isEmpty()) {
        safeEmit(LogAnalyticsError{error});
        co_return;
    }
    // Only the in-app history treats no entries as an error; an empty file goes on to analyse()
    // and gets the empty result.
    if (entries.isEmpty()) {
        safeEmit(LogAnalyticsError{tovrin::tr(QStringLiteral("diagnosticLogs.noLogsInCurrentSession"))});
        co_return;
    }
    auto analysis = analyse(load, std::move(entries), kCurrentSessionInMemoryLabel);
    co_await std::move(analysis);
}

QCoro::Task<void> LogAnalyticsCubit::loadFromFile(QString path) {
    const QPointer<CubitBase> guard(this);
    const quint64 load = beginLoad();
    auto cancellation = std::make_shared<LogParseCancellation>();
    // Set after beginLoad(), which cancels and drops the previous token. The cubit and the
    // observer share this one, so supersede() can reach the running parser.
    m_parseCancellation = cancellation;
    const std::shared_ptr<ParseLogFile> parse = m_deps.parseLogFile;
    LogParseObserver observer;
    observer.cancellation = cancellation;
    m_readProgress = LogReadProgress{logSourceLabelForPath(path), {}, {}};
    Q_EMIT readProgressChanged();
    const QPointer<LogAnalyticsCubit> self(this);
    // A callback can still arrive after the cubit is gone or another load has begun. Without these
    // checks, an old file's progress would show up under the new file's name.
    observer.onProgress = [self, load](LogParseProgress progress) {
        if (!self.isNull() && self->isCurrent(load) && self->m_readProgress) {
            self->m_readProgress->progress = progress;
            Q_EMIT self->readProgressChanged();
        }
    };
    observer.onFirstEntries = [self, load](QList<LogEntry> entries) {
        if (!self.isNull() && self->isCurrent(load) && self->m_readProgress) {
            self->m_readProgress->firstEntries = std::move(entries);
            Q_EMIT self->readProgressChanged();
        }
    };
    auto parsing = parse->call(path, std::move(observer));
    const FailureOr<QList<LogEntry>> parsed = co_await std::move(parsing);
    // The guard comes first because isCurrent() needs a living cubit.
    if (guard.isNull() || !isCurrent(load)) {
        co_return;
    }
    if (m_parseCancellation == cancellation) {
        m_parseCancellation.reset();
    }
    if (m_readProgress) {
        m_readProgress.reset();
        Q_EMIT readProgressChanged();
    }
    if (parsed.isLeft()) {
        safeEmit(LogAnalyticsError{parsed.left().errorMessage()});
        co_return;
    }
    // No parse is left to stop from here on, so a cancel during the analysis works through the
    // load number alone.
    auto analysis = analyse(load, parsed.right(), logSourceLabelForPath(path));
    co_await std::move(analysis);
}

QCoro::Task<void> LogAnalyticsCubit::loadFromCurrentSessionFile() {
    const QPointer<CubitBase> guard(this);
    const quint64 load = beginLoad();
    const std::shared_ptr<GetCurrentSessionFile> current = m_deps.getCurrentSessionFile;
    auto finding = current->call();
    const FailureOr<QString> path = co_await std::move(finding);
    if (guard.isNull() || !isCurrent(load)) {
        co_return;
    }
    if (path.isLeft()) {
        safeEmit(LogAnalyticsError{path.left().errorMessage()});
        co_return;
    }
    // loadFromFile() begins a load of its own with a new number. The state is already loading, so
    // the state saved for a cancel stays the one from before this call.
    auto loading = loadFromFile(path.right());
    co_await std::move(loading);
}

QCoro::Task<void> LogAnalyticsCubit::importExternal() {
    const QPointer<CubitBase> guard(this);
    const std::shared_ptr<ImportExternalLogFile> import = m_deps.importExternalLogFile;
    // No load begins while the dialog is open, so a running load goes on and a cancelled dialog
    // changes nothing.
    auto picking = import->call();
    const FailureOr<QString> path = co_await std::move(picking);
    if (guard.isNull()) {
        co_return;
    }
    if (path.isLeft()) {
        const QString& message = path.left().errorMessage();
        if (!message.contains(QStringLiteral("cancelled"))) {
            // Outdates a load that is still running, whose result would otherwise replace this
            // error.
            supersede();
            safeEmit(LogAnalyticsError{message});
        }
        co_return;
    }
    auto loading = loadFromFile(path.right());
    co_await std::move(loading);
}

} // namespace tovrin

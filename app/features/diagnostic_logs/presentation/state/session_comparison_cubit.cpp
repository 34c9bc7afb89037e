/*
 * Loads up to two log sessions and compares them once both are there. A file load parses the file
 * and hands the entries to analyseAndStore, where a memory load joins it with converted history;
 * import and current-file loads first find a path and then go through loadFile. Results land in
 * the side's slot, and emitCurrentState derives the state from both slots. A load takes its number
 * from beginSide and compares it after a wait, which is how an older one learns that it must drop
 * its result.
 */
#include "features/diagnostic_logs/presentation/state/session_comparison_cubit.h"

#include "core/util/translations.h"
#include "core/util/uncaught_error.h"
#include "features/diagnostic_logs/presentation/state/diagnostic_log_loading.h"

namespace tovrin {

SessionComparisonCubit::SessionComparisonCubit(Dependencies dependencies)
    : BaseCubitImpl(SessionComparisonInitial{}), m_deps(std::move(dependencies)) {}

// This only asks the parses to stop. Coroutines that resume later find their guard null and return
// without touching the cubit.
SessionComparisonCubit::~SessionComparisonCubit() {
    for (const std::shared_ptr<LogParseCancellation>& parse : {m_leftParse, m_rightParse}) {
        if (parse) {
            parse->cancel();
        }
    }
}

// Numbers count per side, so a new left load leaves the right one running. If load 3 waits and
// this returns 4, load 3 finds 3 != 4 on waking and drops its result.
quint64 SessionComparisonCubit::beginSide(Side side) {
    std::shared_ptr<LogParseCancellation>& parse = parseCancellation(side);
    if (parse) {
        parse->cancel();
        parse.reset();
    }
    if (m_readProgress && m_readSide == side) {
        setReadProgress(std::nullopt);
    }
    return ++loadNumber(side);
}

void SessionComparisonCubit::setReadProgress(std::optional<LogReadProgress> progress) {
    m_readProgress = std::move(progress);
    Q_EMIT readProgressChanged();
}

void SessionComparisonCubit::cancelLoad() {
    if (!state().is<SessionComparisonLoading>()) {
        return;
    }
    // The new numbers are given to no load, so whatever runs on either side is stale from here on.
    beginSide(Side::left);
    beginSide(Side::right);
    if (m_readProgress) {
        setReadProgress(std::nullopt);
    }
    emitCurrentState();
}

// A right side that is filled alone shows as the initial state; its slot is kept, so a later left
// load completes the comparison.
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

// Only the slots change places; load numbers and parses stay with their side. With the left alone
// filled, a swap moves it to the right and shows the initial state.
void SessionComparisonCubit::swapSessions() {
    std::swap(m_left, m_right);
    emitCurrentState();
}

QCoro::Task<void> SessionComparisonCubit::analyseAndStore(Side side, quint64 load, QList<LogEntry> entries,
                                                          QString label) {
    const QPointer<CubitBase> guard(this);
    // This pointer keeps the use case alive during the wait, even if the cubit is destroyed.
    const std::shared_ptr<AnalyzeLogEntries> analyze = m_deps.analyzeLogEntries;
    std::optional<LogAnalytics> analytics;
    QString error;
    try {
        auto analysis = analyze->call(entries, std::move(label));
        analytics = co_await std::move(analysis);
    } catch (...) {
        error = describeException(std::current_exception());
    }
    // The guard comes first, since loadNumber reads a member. A stale load drops its error as well
    // as its result.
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
    const quint64 load = beginSide(side);
    auto cancellation = std::make_shared<LogParseCancellation>();
    parseCancellation(side) = cancellation;
    // The newest file load takes over the progress view: when a right read starts during a left
    // one, the left goes on parsing but its progress is no longer shown.
    m_readSide = side;
    m_readLoad = load;
    setReadProgress(LogReadProgress{logSourceLabelForPath(path), {}, {}});
    const QPointer<SessionComparisonCubit> self(this);
    // Only the shown read of the side's newest load moves the view.
    const auto shown = [self, side, load]() -> LogReadProgress* {
        if (self.isNull() || !self->isCurrent(side, load) || !self->m_readProgress || self->m_readSide != side ||
            self->m_readLoad != load) {
            return nullptr;
        }
        return &*self->m_readProgress;
    };
    LogParseObserver observer;
    observer.cancellation = cancellation;
    observer.onProgress = [self, shown](LogParseProgress progress) {
        if (LogReadProgress* read = shown()) {
            read->progress = progress;
            Q_EMIT self->readProgressChanged();
        }
    };
    observer.onFirstEntries = [self, shown](QList<LogEntry> entries) {
        if (LogReadProgress* read = shown()) {
            read->firstEntries = std::move(entries);
            Q_EMIT self->readProgressChanged();
        }
    };
    const std::shared_ptr<ParseLogFile> parse = m_deps.parseLogFile;
    auto parsing = parse->call(path, std::move(observer));
    const FailureOr<QList<LogEntry>> parsed = co_await std::move(parsing);
    if (guard.isNull() || !isCurrent(side, load)) {
        co_return;
    }
    if (parseCancellation(side) == cancellation) {
        parseCancellation(side).reset();
    }
    // The view may have moved to the other side's read meanwhile, and that one must stay.
    if (m_readProgress && m_readSide == side && m_readLoad == load) {
        setReadProgress(std::nullopt);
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
    // Makes older loads of the side stale while the path is looked up. loadFile then takes a
    // second number, so this one counts only until the path is known.
    const quint64 load = beginSide(side);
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
    const quint64 load = beginSide(side);
    QList<LogEntry> entries;
    QString error;
    try {
        // An absent history is treated as an empty one.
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
    // No number is taken before the dialog ends, so a running load goes on while it is open and
    // survives a cancelled dialog.
    auto picking = import->call();
    const FailureOr<QString> path = co_await std::move(picking);
    if (guard.isNull() || path.isLeft()) {
        co_return;
    }
    auto loading = loadFile(side, path.right());
    co_await std::move(loading);
}

} // namespace tovrin

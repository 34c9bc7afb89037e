#pragma once

#include "core/presentation/state/base_cubit_impl.h"
#include "core/shared/logger/outputs/log_history.h"
#include "features/diagnostic_logs/domain/usecases/analyze_log_entries.h"
#include "features/diagnostic_logs/domain/usecases/log_file_usecases.h"
#include "features/diagnostic_logs/domain/usecases/log_history_usecases.h"
#include "features/diagnostic_logs/presentation/state/diagnostic_log_loading.h"
#include "features/diagnostic_logs/presentation/state/log_analytics_state.h"

#include <memory>

namespace tovrin {

// The analytics screen's state holder: analyses one source at a time. Every load carries a number and
// only the newest load publishes; starting a load cancels the parse of the one before. An error raised
// by parsing or analysis ends in the error state with its text. A running load can be cancelled, which
// brings back what was shown before it; the holder's end cancels a running parse.
class LogAnalyticsCubit final : public BaseCubitImpl<LogAnalyticsState> {
    Q_OBJECT

public:
    struct Dependencies {
        std::shared_ptr<ParseLogFile> parseLogFile;
        std::shared_ptr<ImportExternalLogFile> importExternalLogFile;
        std::shared_ptr<GetCurrentSessionFile> getCurrentSessionFile;
        std::shared_ptr<ConvertHistoryLogs> convertHistoryLogs;
        std::shared_ptr<AnalyzeLogEntries> analyzeLogEntries;
        std::shared_ptr<LogHistory> history;
    };

    explicit LogAnalyticsCubit(Dependencies dependencies);
    ~LogAnalyticsCubit() override;

    QCoro::Task<void> loadFromCurrentSession();
    QCoro::Task<void> loadFromCurrentSessionFile();
    QCoro::Task<void> loadFromFile(QString path);
    // A cancelled dialog changes nothing.
    QCoro::Task<void> importExternal();

    // The read of the file being loaded; none unless a file is being read.
    const std::optional<LogReadProgress>& readProgress() const { return m_readProgress; }
    // Stops the running load, if any: its parse stops, nothing of it is published, and the state shown
    // before it comes back (the initial state when there was none).
    void cancelLoad();

Q_SIGNALS:
    // The read progress changed (started, advanced, first entries, ended).
    void readProgressChanged();

private:
    // Makes every running load stale (and stops its parse); the new load's number.
    quint64 supersede();
    quint64 beginLoad();
    bool isCurrent(quint64 load) const { return load == m_load; }
    QCoro::Task<void> analyse(quint64 load, QList<LogEntry> entries, QString label);

    Dependencies m_deps;
    quint64 m_load = 0;
    std::shared_ptr<LogParseCancellation> m_parseCancellation;
    std::optional<LogReadProgress> m_readProgress;
    // What showed before the running load began.
    LogAnalyticsState m_beforeLoad = LogAnalyticsInitial{};
};

} // namespace tovrin
